#include <cli/export/socket_io.hpp>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace vorl::cli::socket_io {

void set_listen_options(socket_t sock) {
    // SO_REUSEADDR only: SO_REUSEPORT would let a second exporter bind the
    // same port without an error.
    int yes = 1;
    (void)::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

bool wait_ready(socket_t sock, bool for_write, std::chrono::milliseconds timeout) {
    pollfd entry{sock, static_cast<short>(for_write ? POLLOUT : POLLIN), 0};
    const int milliseconds = static_cast<int>(std::clamp<long long>(timeout.count(), 0, 60'000));
    int ready = 0;
    do {
        ready = ::poll(&entry, 1, milliseconds);
    } while (ready < 0 && errno == EINTR);
    return ready > 0;
}

long receive(socket_t sock, char* data, std::size_t size) {
    return static_cast<long>(::recv(sock, data, size, MSG_DONTWAIT));
}

long send_some(socket_t sock, const char* data, std::size_t size) {
    return static_cast<long>(::send(sock, data, size, MSG_DONTWAIT | MSG_NOSIGNAL));
}

void close(socket_t sock) {
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
}

}  // namespace vorl::cli::socket_io
