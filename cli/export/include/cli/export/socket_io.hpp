// The socket calls of the metrics server, one file per platform
// (socket_io_linux.cpp, socket_io_windows.cpp): every socket is
// non-blocking, and one poll waits for all of them.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace vorl::cli::socket_io {

// A file descriptor on Linux, a SOCKET on Windows.
#ifdef _WIN32
using Socket = std::uintptr_t;
inline constexpr Socket invalid_socket = ~Socket{0};
#else
using Socket = int;
inline constexpr Socket invalid_socket = -1;
#endif

// Whether `host` is an address in the forms inet_pton reads: IPv4 in four
// decimal numbers, IPv6 in its text forms. No other form (no octal, no
// shortened IPv4, no name) is ever bound.
bool is_numeric_address(const std::string& host);
// A non-blocking socket listening on such an address (an IPv6 one takes
// IPv4 too), with a queue of waiting connections as long as the system
// allows. The address may be reused after a restart, but never shared with
// another process that listens on it at the same time. Fails with the
// system's words.
std::expected<Socket, std::string> listen_on(const std::string& host, std::uint16_t port);
// The port a listening socket got (the one chosen when port 0 was asked for).
std::uint16_t local_port(Socket listener);
// The address it is bound to, as the system has it: "127.0.0.1:9457",
// "[::1]:9457".
std::string local_address(Socket listener);

enum class Accepted { connection, none, failed };
// One waiting connection, non-blocking, or none waiting, or a failure (out of
// file descriptors, say).
Accepted accept_one(Socket listener, Socket& connection);

// What receive and send_some return besides a count: nothing can move now, or
// the connection failed. receive returns 0 at the end of the stream.
inline constexpr long would_block = -1;
inline constexpr long failed = -2;
long receive(Socket sock, char* data, std::size_t size);
long send_some(Socket sock, const char* data, std::size_t size);

struct PollEntry {
    Socket socket = invalid_socket;
    bool want_write = false;  // else it waits to read
    bool ready = false;       // set by poll: readable, writable, closed or failed
};
// Waits until one of the sockets is ready or the time-out passes; the number
// ready, or -1 when the wait itself failed.
int poll(std::span<PollEntry> entries, std::chrono::milliseconds timeout);

void close(Socket sock);

}  // namespace vorl::cli::socket_io
