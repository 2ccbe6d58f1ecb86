// <winsock2.h> before <windows.h>, which the others bring.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cli/export/socket_io.hpp>

#include <algorithm>
#include <climits>
#include <vector>

namespace vorl::cli::socket_io {
namespace {

SOCKET native(Socket sock) { return static_cast<SOCKET>(sock); }

int chunk(std::size_t size) { return static_cast<int>(std::min<std::size_t>(size, INT_MAX)); }

std::string error_text(int error) { return "Winsock error " + std::to_string(error); }

bool make_non_blocking(SOCKET sock) {
    u_long yes = 1;
    return ::ioctlsocket(sock, FIONBIO, &yes) == 0;
}

// Winsock is started once per process, before the first socket, and left
// running until the process ends.
bool start_winsock() {
    static const bool started = [] {
        WSADATA data;
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
}

// The socket address of a numeric host, or nothing for any other text.
bool numeric_socket_address(const std::string& host, std::uint16_t port, sockaddr_storage& address, int& size) {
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
    int size = 0;
    return start_winsock() && numeric_socket_address(host, 0, address, size);
}

std::expected<Socket, std::string> listen_on(const std::string& host, std::uint16_t port) {
    if (!start_winsock()) return std::unexpected(std::string("Winsock did not start"));
    sockaddr_storage address{};
    int size = 0;
    if (!numeric_socket_address(host, port, address, size))
        return std::unexpected(std::string("not a numeric address"));
    const SOCKET sock = ::socket(address.ss_family, SOCK_STREAM, IPPROTO_TCP);
    if (sock == INVALID_SOCKET) return std::unexpected(error_text(::WSAGetLastError()));
    // Exclusive use: no other process may bind the address while it listens.
    BOOL yes = TRUE;
    (void)::setsockopt(sock, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes), sizeof yes);
    if (address.ss_family == AF_INET6) {
        DWORD no = 0;
        (void)::setsockopt(sock, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&no), sizeof no);
    }
    if (!make_non_blocking(sock) || ::bind(sock, reinterpret_cast<const sockaddr*>(&address), size) != 0 ||
        ::listen(sock, SOMAXCONN) != 0) {
        const int error = ::WSAGetLastError();
        ::closesocket(sock);
        return std::unexpected(error_text(error));
    }
    return static_cast<Socket>(sock);
}

std::uint16_t local_port(Socket listener) {
    sockaddr_storage address{};
    int size = sizeof address;
    if (::getsockname(native(listener), reinterpret_cast<sockaddr*>(&address), &size) != 0) return 0;
    if (address.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
    if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
    return 0;
}

std::string local_address(Socket listener) {
    sockaddr_storage address{};
    int size = sizeof address;
    if (::getsockname(native(listener), reinterpret_cast<sockaddr*>(&address), &size) != 0) return "?";
    char text[INET6_ADDRSTRLEN] = {};
    const std::string port = std::to_string(local_port(listener));
    if (address.ss_family == AF_INET) {
        ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in&>(address).sin_addr, text, sizeof text);
        return std::string(text) + ":" + port;
    }
    ::inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6&>(address).sin6_addr, text, sizeof text);
    return "[" + std::string(text) + "]:" + port;
}

Accepted accept_one(Socket listener, Socket& connection) {
    for (;;) {
        const SOCKET sock = ::accept(native(listener), nullptr, nullptr);
        if (sock != INVALID_SOCKET) {
            // An accepted socket inherits the listener's mode; this makes sure.
            make_non_blocking(sock);
            connection = static_cast<Socket>(sock);
            return Accepted::connection;
        }
        const int error = ::WSAGetLastError();
        // A connection given up while it waited: take the next.
        if (error == WSAECONNRESET || error == WSAEINTR) continue;
        return error == WSAEWOULDBLOCK ? Accepted::none : Accepted::failed;
    }
}

long receive(Socket sock, char* data, std::size_t size) {
    const int n = ::recv(native(sock), data, chunk(size), 0);
    if (n >= 0) return n;
    return ::WSAGetLastError() == WSAEWOULDBLOCK ? would_block : failed;
}

long send_some(Socket sock, const char* data, std::size_t size) {
    const int n = ::send(native(sock), data, chunk(size), 0);
    if (n >= 0) return n;
    return ::WSAGetLastError() == WSAEWOULDBLOCK ? would_block : failed;
}

int poll(std::span<PollEntry> entries, std::chrono::milliseconds timeout) {
    thread_local std::vector<WSAPOLLFD> fds;
    fds.clear();
    for (const auto& entry : entries) {
        fds.push_back({native(entry.socket), static_cast<SHORT>(entry.want_write ? POLLWRNORM : POLLRDNORM), 0});
    }
    const int milliseconds = static_cast<int>(std::clamp<long long>(timeout.count(), 0, 60'000));
    const int ready = ::WSAPoll(fds.data(), static_cast<ULONG>(fds.size()), milliseconds);
    if (ready < 0) return -1;
    for (std::size_t i = 0; i < entries.size(); ++i) entries[i].ready = fds[i].revents != 0;
    return ready;
}

void close(Socket sock) {
    ::shutdown(native(sock), SD_BOTH);
    ::closesocket(native(sock));
}

}  // namespace vorl::cli::socket_io
