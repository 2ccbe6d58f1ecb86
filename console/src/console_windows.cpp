#include <console/console.hpp>

// <windows.h> before every other Windows header: they build on its macros.
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <algorithm>
#include <cstddef>
#include <string_view>

#include <shared/utf8.hpp>

namespace vorl::console {

namespace {

HANDLE handle_of(int fd) { return reinterpret_cast<HANDLE>(::_get_osfhandle(fd)); }

// The C runtime gives -2 for a standard stream the process was started
// without, INVALID_HANDLE_VALUE for a number that is not open.
bool is_open(HANDLE handle) {
    return handle != INVALID_HANDLE_VALUE && handle != nullptr && handle != reinterpret_cast<HANDLE>(-2);
}

bool console_mode(HANDLE handle, DWORD& mode) { return is_open(handle) && ::GetConsoleMode(handle, &mode) != 0; }

std::error_code error_of(DWORD code) {
    switch (code) {
    // The reader closed its end of the pipe: ERROR_NO_DATA for a pipe
    // being closed, ERROR_BROKEN_PIPE once it is, ERROR_PIPE_NOT_CONNECTED
    // for a named pipe whose client has gone.
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
    case ERROR_PIPE_NOT_CONNECTED: return std::make_error_code(std::errc::broken_pipe);
    // The errors Linux reports for the same situations, so that the final
    // error line reads the same.
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return std::make_error_code(std::errc::no_space_on_device);
    case ERROR_ACCESS_DENIED:  // a handle not open for writing
    case ERROR_INVALID_HANDLE: return std::make_error_code(std::errc::bad_file_descriptor);
    default: return {static_cast<int>(code), std::system_category()};
    }
}

// A console takes text, not bytes: UTF-8 goes in as UTF-16, so that it shows
// correctly whatever code page the console is in, and the user's console is
// left in the code page it had. Invalid sequences show as U+FFFD.
std::expected<void, std::error_code> write_console(HANDLE console, std::string_view bytes) {
    if (bytes.empty()) return {};
    const int size = static_cast<int>(std::min<std::size_t>(bytes.size(), 1 << 30));
    std::wstring text(static_cast<std::size_t>(::MultiByteToWideChar(CP_UTF8, 0, bytes.data(), size, nullptr, 0)),
                      L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, bytes.data(), size, text.data(), static_cast<int>(text.size()));
    std::wstring_view rest = text;
    while (!rest.empty()) {
        // Older consoles refuse very large writes; 8K characters is safe everywhere.
        const auto chunk = static_cast<DWORD>(std::min<std::size_t>(rest.size(), 8192));
        DWORD written = 0;
        if (!::WriteConsoleW(console, rest.data(), chunk, &written, nullptr)) {
            return std::unexpected(error_of(::GetLastError()));
        }
        if (written == 0) return std::unexpected(std::make_error_code(std::errc::io_error));
        rest.remove_prefix(written);
    }
    return {};
}

}  // namespace

void occupy_closed_standard_streams() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (is_open(handle_of(fd))) continue;
        const int null_device = ::_open("NUL", _O_RDWR | _O_BINARY);
        if (null_device < 0 || null_device == fd) continue;
        ::_dup2(null_device, fd);
        ::_close(null_device);
    }
}

void prepare_standard_streams() {
    occupy_closed_standard_streams();
    // Text mode would turn each "\n" the C library writes (help and version
    // texts) into "\r\n"; the tool's output is the same bytes everywhere.
    for (int fd = 0; fd <= 2; ++fd) ::_setmode(fd, _O_BINARY);
}

bool is_terminal(int fd) {
    // Not _isatty: it also says yes for the null device, which is a
    // character device too.
    DWORD mode = 0;
    return console_mode(handle_of(fd), mode);
}

bool enable_colour(int fd) {
    const HANDLE handle = handle_of(fd);
    DWORD mode = 0;
    if (!console_mode(handle, mode)) return false;
    if ((mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0) return true;
    return ::SetConsoleMode(handle, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

std::expected<void, std::error_code> write_all(int fd, std::string_view bytes) {
    const HANDLE handle = handle_of(fd);
    if (!is_open(handle)) return std::unexpected(std::make_error_code(std::errc::bad_file_descriptor));
    DWORD mode = 0;
    if (::GetConsoleMode(handle, &mode)) return write_console(handle, bytes);
    // Straight to the handle: the C library's text mode plays no part.
    while (!bytes.empty()) {
        const auto chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1 << 30));
        DWORD written = 0;
        if (!::WriteFile(handle, bytes.data(), chunk, &written, nullptr)) {
            return std::unexpected(error_of(::GetLastError()));
        }
        if (written == 0) return std::unexpected(std::make_error_code(std::errc::io_error));
        bytes.remove_prefix(written);
    }
    return {};
}

std::vector<std::string> command_line(int argc, const char* const* argv) {
    int count = 0;
    wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    std::vector<std::string> arguments;
    if (wide == nullptr) {
        // Out of memory this early: the C library's conversion is all there is.
        for (int i = 0; i < argc && argv != nullptr; ++i) arguments.emplace_back(argv[i]);
        return arguments;
    }
    for (int i = 0; i < count; ++i) {
        const std::wstring_view argument(wide[i]);
        arguments.push_back(shared::utf8_from_utf16(std::u16string(argument.begin(), argument.end())));
    }
    ::LocalFree(wide);
    return arguments;
}

std::string host_name() {
    wchar_t name[256] = {};
    DWORD size = sizeof name / sizeof name[0];
    if (!GetComputerNameExW(ComputerNameDnsHostname, name, &size)) return {};
    return shared::utf8_from_utf16(std::u16string(name, name + size));
}

}  // namespace vorl::console
