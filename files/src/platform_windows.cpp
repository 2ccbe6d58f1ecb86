#include "platform.hpp"

#include <algorithm>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// After windows.h, which it needs.
#include <bcrypt.h>

namespace vorl::files::platform {
namespace {

std::error_code last_error() {
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS)
        return std::make_error_code(std::errc::file_exists);
    return {static_cast<int>(error), std::system_category()};
}

HANDLE native(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

// Only a file on a disk is a regular file: a name such as NUL or COM1 is a
// device, and a named pipe is not a file to replace either.
bool is_disk_file(const std::filesystem::path& path) {
    const HANDLE probe =
        ::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                      FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (probe == INVALID_HANDLE_VALUE) return true;  // held by another: the replace will tell
    const bool disk = ::GetFileType(probe) == FILE_TYPE_DISK;
    ::CloseHandle(probe);
    return disk;
}

}  // namespace

std::expected<Kind, std::error_code> kind_of(const std::filesystem::path& path) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return Kind::missing;
        // A file another process is replacing at this moment can be
        // unreadable for a moment: a file all the same, whose replace (tried
        // again) tells. Nothing here waits on what is there.
        return Kind::regular;
    }
    // A symbolic link or a junction: a reparse point, whatever it points to.
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return Kind::link;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return Kind::folder;
    return is_disk_file(path) ? Kind::regular : Kind::other;
}

std::expected<std::intptr_t, std::error_code> create_new(const std::filesystem::path& path) {
    // CREATE_NEW: nothing may be at the name; a reparse point there is not
    // followed. The file gets its folder's inherited permissions.
    const HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) return std::unexpected(last_error());
    return reinterpret_cast<std::intptr_t>(file);
}

std::error_code write_all(std::intptr_t handle, const std::uint8_t* data, std::size_t size, std::size_t& written) {
    written = 0;
    while (written < size) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size - written, 1u << 30));
        DWORD n = 0;
        if (!::WriteFile(native(handle), data + written, chunk, &n, nullptr)) return last_error();
        if (n == 0) return std::make_error_code(std::errc::io_error);
        written += n;
    }
    return {};
}

std::error_code cut_to(std::intptr_t handle, std::uint64_t size) {
    LARGE_INTEGER position{};
    position.QuadPart = static_cast<LONGLONG>(size);
    if (!::SetFilePointerEx(native(handle), position, nullptr, FILE_BEGIN) || !::SetEndOfFile(native(handle))) {
        return last_error();
    }
    return {};
}

std::error_code flush(std::intptr_t handle) {
    if (!::FlushFileBuffers(native(handle))) return last_error();
    return {};
}

void close(std::intptr_t handle) { ::CloseHandle(native(handle)); }

std::error_code replace(const std::filesystem::path& from, const std::filesystem::path& to) {
    // A link at `to` is replaced as a name, as any file there.
    if (!::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return last_error();
    }
    return {};
}

void remove_file(const std::filesystem::path& path) { ::DeleteFileW(path.c_str()); }

std::error_code make_folder(const std::filesystem::path& path) {
    if (!::CreateDirectoryW(path.c_str(), nullptr)) return last_error();
    return {};
}

std::error_code fill_unpredictably(std::span<std::uint8_t> bytes) {
    const NTSTATUS status =
        ::BCryptGenRandom(nullptr, bytes.data(), static_cast<ULONG>(bytes.size()), BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (status < 0) return std::make_error_code(std::errc::io_error);
    return {};
}

}  // namespace vorl::files::platform
