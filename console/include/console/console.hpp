// The standard streams and the command line as the operating system hands
// them over: the few calls that differ between POSIX systems and Windows, one
// file per platform (console_linux.cpp, console_windows.cpp), so that the
// logger and the tool above them are the same code everywhere.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace vorl::console {

// Once, first thing in main: occupy_closed_standard_streams, then writes
// made to behave alike everywhere: a reader that went away shows as a failed
// write instead of a signal that kills the process; on Windows the bytes go
// out unchanged ("\n" stays "\n", never "\r\n").
void prepare_standard_streams();

// Puts the null device in place of a standard stream (0, 1 or 2) that is not
// open. Otherwise the next file the tool opens, a hidraw node among them,
// could take that number, and output meant for the console would be written
// to the device; on Windows a missing stream would make every write fail.
void occupy_closed_standard_streams();

// Whether `fd` is an interactive console (not a file, a pipe or the null
// device).
bool is_terminal(int fd);

// Whether `fd` is a console that shows ANSI colour sequences. A Windows
// console shows them only once asked to (virtual terminal processing), which
// this does; one that refuses (before Windows 10) counts as no.
bool enable_colour(int fd);

// Writes all of `bytes` to `fd`, retrying interrupted and short writes. A
// reader that went away (a closed pipe) fails with std::errc::broken_pipe on
// every platform; other failures keep the system's error. Text for a Windows
// console is UTF-8 and shown as such, whatever the console's code page.
std::expected<void, std::error_code> write_all(int fd, std::string_view bytes);

// The program's arguments as UTF-8, the program's name first: argv itself on
// POSIX systems, the UTF-16 command line converted on Windows (argv there is
// in the ANSI code page and loses what it cannot show). An unpaired surrogate
// there reaches the command line's check as bytes that are not UTF-8
// (shared::utf8_from_utf16), which refuses the argument.
std::vector<std::string> command_line(int argc, const char* const* argv);

// This machine's name as the system gives it (the host name; on Windows the
// computer's DNS host name), UTF-8; empty when the system gives none.
std::string host_name();

}  // namespace vorl::console
