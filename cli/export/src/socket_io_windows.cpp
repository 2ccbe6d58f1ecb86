#include <cli/export/socket_io.hpp>

#include <algorithm>
#include <climits>

namespace vorl::cli::socket_io {
namespace {

// Winsock has no per-call non-blocking flag: the accepted socket is switched
// to non-blocking mode the first time it is read or written.
void make_non_blocking(socket_t sock) {
    u_long yes = 1;
    (void)::ioctlsocket(sock, FIONBIO, &yes);
}

int chunk(std::size_t size) { return static_cast<int>(std::min<std::size_t>(size, INT_MAX)); }

}  // namespace

void set_listen_options(socket_t sock) {
    // Exclusive use: no other process may bind the address while it listens.
    BOOL yes = TRUE;
    (void)::setsockopt(sock, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes), sizeof yes);
}

bool wait_ready(socket_t sock, bool for_write, std::chrono::milliseconds timeout) {
    WSAPOLLFD entry{sock, static_cast<SHORT>(for_write ? POLLWRNORM : POLLRDNORM), 0};
    const int milliseconds = static_cast<int>(std::clamp<long long>(timeout.count(), 0, 60'000));
    return ::WSAPoll(&entry, 1, milliseconds) > 0;
}

long receive(socket_t sock, char* data, std::size_t size) {
    make_non_blocking(sock);
    return ::recv(sock, data, chunk(size), 0);
}

long send_some(socket_t sock, const char* data, std::size_t size) {
    make_non_blocking(sock);
    return ::send(sock, data, chunk(size), 0);
}

void close(socket_t sock) {
    ::shutdown(sock, SD_BOTH);
    ::closesocket(sock);
}

}  // namespace vorl::cli::socket_io
