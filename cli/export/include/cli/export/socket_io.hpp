// The few socket calls the metrics server makes itself, one file per
// platform (socket_io_linux.cpp, socket_io_windows.cpp). The socket type is
// the HTTP library's.
#pragma once

#include <chrono>
#include <cstddef>

#include <httplib.h>

namespace vorl::cli::socket_io {

// The listening socket's options: the address may be reused after a restart,
// but never shared with another process that listens on it at the same time.
void set_listen_options(socket_t sock);

// Whether the socket can be read (or written) before the time-out passes.
bool wait_ready(socket_t sock, bool for_write, std::chrono::milliseconds timeout);

// At most `size` bytes, without blocking once wait_ready said yes: the count,
// 0 at the end of the stream, or -1 on failure.
long receive(socket_t sock, char* data, std::size_t size);
long send_some(socket_t sock, const char* data, std::size_t size);

void close(socket_t sock);

}  // namespace vorl::cli::socket_io
