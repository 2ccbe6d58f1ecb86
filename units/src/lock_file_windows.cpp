#include "lock_file.hpp"

#include <cstdlib>

#include <windows.h>

namespace vorl::units::lock_file {

namespace {

// The byte locked lies past the record, which Windows' locks (which keep
// others from reading what they cover) leave readable.
constexpr DWORD locked_offset = 1U << 30;

HANDLE as_handle(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

bool lock_range(HANDLE file, DWORD flags) {
    OVERLAPPED at{};
    at.Offset = locked_offset;
    return LockFileEx(file, flags | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at) != 0;
}

}  // namespace

std::filesystem::path shared_folder() {
    const char* data = std::getenv("ProgramData");
    const std::filesystem::path base = data != nullptr && *data != '\0' ? data : "C:\\ProgramData";
    std::error_code ignored;
    std::filesystem::create_directories(base / "vorl" / "locks", ignored);
    return base / "vorl" / "locks";
}

std::expected<std::intptr_t, std::string> open(const std::filesystem::path& file) {
    // The link itself, never what it points to; then refused below.
    HANDLE handle = CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return std::unexpected("cannot be opened (error " + std::to_string(GetLastError()) + ")");
    BY_HANDLE_FILE_INFORMATION facts{};
    if (GetFileInformationByHandle(handle, &facts) == 0 ||
        (facts.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0 ||
        facts.nNumberOfLinks != 1) {
        CloseHandle(handle);
        return std::unexpected(std::string("not a lock file of its own (a link or no regular file)"));
    }
    return reinterpret_cast<std::intptr_t>(handle);
}

void close(std::intptr_t handle) { CloseHandle(as_handle(handle)); }

bool try_lock(std::intptr_t handle) { return lock_range(as_handle(handle), LOCKFILE_EXCLUSIVE_LOCK); }

bool held_by_other(std::intptr_t handle) {
    if (!lock_range(as_handle(handle), 0)) return true;
    OVERLAPPED at{};
    at.Offset = locked_offset;
    UnlockFileEx(as_handle(handle), 0, 1, 0, &at);
    return false;
}

void write_record(std::intptr_t handle, const std::string& record) {
    OVERLAPPED at{};
    DWORD written = 0;
    (void)WriteFile(as_handle(handle), record.data(), static_cast<DWORD>(record.size()), &written, &at);
}

std::string read_record(std::intptr_t handle) {
    std::string record(256, '\0');
    OVERLAPPED at{};
    DWORD got = 0;
    if (ReadFile(as_handle(handle), record.data(), static_cast<DWORD>(record.size()), &got, &at) == 0) got = 0;
    record.resize(got);
    return record;
}

std::int64_t process_id() { return static_cast<std::int64_t>(GetCurrentProcessId()); }

}  // namespace vorl::units::lock_file
