#include <cli/export/socket_io.hpp>

#include <arpa/inet.h>
#include <fcntl.h>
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

std::string error_text(int error) { return std::strerror(error); }

// The socket address of a numeric host, or nothing for any other text.
bool numeric_socket_address(const std::string& host, std::uint16_t port, sockaddr_storage& address, socklen_t& size) {
    address = {};
    auto& v4 = reinterpret_cast<sockaddr_in&>(address);
    if (::inet_pton(AF_INET, host.c_str(), &v4.sin_addr) == 1) {
        v4.sin_family = AF_INET;
        v4.sin_port = htons(port);
        size = sizeof v4;
        return true;
    }
    auto& v6 = reinterpret_cast<sockaddr_in6&>(address);
    if (::inet_pton(AF_INET6, host.c_str(), &v6.sin6_addr) == 1) {
        v6.sin6_family = AF_INET6;
        v6.sin6_port = htons(port);
        size = sizeof v6;
        return true;
    }
    return false;
}

}  // namespace

bool is_numeric_address(const std::string& host) {
    sockaddr_storage address{};
    socklen_t size = 0;
    return numeric_socket_address(host, 0, address, size);
}

std::expected<Socket, std::string> listen_on(const std::string& host, std::uint16_t port) {
    sockaddr_storage address{};
    socklen_t size = 0;
    if (!numeric_socket_address(host, port, address, size))
        return std::unexpected(std::string("not a numeric address"));
    const int sock = ::socket(address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (sock < 0) return std::unexpected(error_text(errno));
    // SO_REUSEADDR only: SO_REUSEPORT would let a second exporter bind the
    // same port without an error.
    int yes = 1;
    (void)::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    if (address.ss_family == AF_INET6) {
        int no = 0;
        (void)::setsockopt(sock, IPPROTO_IPV6, IPV6_V6ONLY, &no, sizeof no);
    }
    if (::bind(sock, reinterpret_cast<const sockaddr*>(&address), size) != 0 || ::listen(sock, SOMAXCONN) != 0) {
        const int error = errno;
        ::close(sock);
        return std::unexpected(error_text(error));
    }
    return sock;
}

std::uint16_t local_port(Socket listener) {
    sockaddr_storage address{};
    socklen_t size = sizeof address;
    if (::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) return 0;
    if (address.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
    if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
    return 0;
}

std::string local_address(Socket listener) {
    sockaddr_storage address{};
    socklen_t size = sizeof address;
    if (::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) return "?";
    char text[INET6_ADDRSTRLEN] = {};
    const std::string port = std::to_string(local_port(listener));
    if (address.ss_family == AF_INET) {
        ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(address).sin_addr, text, sizeof text);
        return std::string(text) + ":" + port;
    }
    ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(address).sin6_addr, text, sizeof text);
    return "[" + std::string(text) + "]:" + port;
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
