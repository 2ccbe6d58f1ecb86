#include <cli/export/socket_io.hpp>

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace vorl::cli::socket_io {
namespace {

constexpr int listen_backlog = 128;

std::string error_text(int error) { return std::strerror(error); }

}  // namespace

std::expected<Socket, std::string> listen_on(const std::string& host, std::uint16_t port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV | AI_PASSIVE;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (const int status = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found); status != 0) {
        return std::unexpected(std::string(::gai_strerror(status)));
    }
    std::string last_error = "no address";
    for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
        const int sock = ::socket(entry->ai_family, entry->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (sock < 0) {
            last_error = error_text(errno);
            continue;
        }
        // SO_REUSEADDR only: SO_REUSEPORT would let a second exporter bind the
        // same port without an error.
        int yes = 1;
        (void)::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        if (entry->ai_family == AF_INET6) {
            int no = 0;
            (void)::setsockopt(sock, IPPROTO_IPV6, IPV6_V6ONLY, &no, sizeof no);
        }
        if (::bind(sock, entry->ai_addr, entry->ai_addrlen) == 0 && ::listen(sock, listen_backlog) == 0) {
            ::freeaddrinfo(found);
            return sock;
        }
        last_error = error_text(errno);
        ::close(sock);
    }
    ::freeaddrinfo(found);
    return std::unexpected(last_error);
}

std::uint16_t local_port(Socket listener) {
    sockaddr_storage address{};
    socklen_t size = sizeof address;
    if (::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) return 0;
    if (address.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
    if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
    return 0;
}

Accepted accept_one(Socket listener, Socket& connection) {
    for (;;) {
        connection = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (connection >= 0) return Accepted::connection;
        // A connection given up while it waited: take the next.
        if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO) continue;
        return errno == EAGAIN || errno == EWOULDBLOCK ? Accepted::none : Accepted::failed;
    }
}

long receive(Socket sock, char* data, std::size_t size) {
    for (;;) {
        const auto n = ::recv(sock, data, size, 0);
        if (n >= 0) return static_cast<long>(n);
        if (errno == EINTR) continue;
        return errno == EAGAIN || errno == EWOULDBLOCK ? would_block : failed;
    }
}

long send_some(Socket sock, const char* data, std::size_t size) {
    for (;;) {
        const auto n = ::send(sock, data, size, MSG_NOSIGNAL);
        if (n >= 0) return static_cast<long>(n);
        if (errno == EINTR) continue;
        return errno == EAGAIN || errno == EWOULDBLOCK ? would_block : failed;
    }
}

int poll(std::span<PollEntry> entries, std::chrono::milliseconds timeout) {
    thread_local std::vector<pollfd> fds;
    fds.clear();
    for (const auto& entry : entries) {
        fds.push_back({entry.socket, static_cast<short>(entry.want_write ? POLLOUT : POLLIN), 0});
    }
    const int milliseconds = static_cast<int>(std::clamp<long long>(timeout.count(), 0, 60'000));
    const int ready = ::poll(fds.data(), fds.size(), milliseconds);
    if (ready < 0) return errno == EINTR ? 0 : -1;
    for (std::size_t i = 0; i < entries.size(); ++i) entries[i].ready = fds[i].revents != 0;
    return ready;
}

void close(Socket sock) {
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
}

}  // namespace vorl::cli::socket_io
