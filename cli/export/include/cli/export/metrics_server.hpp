// The HTTP side of `export`: GET and HEAD of /metrics (the exposition) and of
// / (a page linking to it); 405 for other methods there, 404 elsewhere;
// nothing that changes anything. Anyone on the network may talk to it, so
// each connection serves one request under hard limits: the bytes a request
// may take, a time-out for each wait and a deadline for the whole exchange,
// and a bounded number of open connections. One thread serves them all
// without ever waiting on one: a slow or silent client costs a buffer until
// its deadline, never a scrape on another connection.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <hid/device_error.hpp>

namespace vorl::cli {

inline constexpr std::uint16_t default_metrics_port = 9457;
inline constexpr std::string_view default_listen_address = "127.0.0.1:9457";

struct ListenAddress {
    std::string host;  // a numeric IPv4 or IPv6 address, without brackets
    std::uint16_t port = 0;
    friend bool operator==(const ListenAddress&, const ListenAddress&) = default;
};
// "127.0.0.1:9457", "[::1]:9457", "0.0.0.0:9457", "localhost:9457" (as
// 127.0.0.1); port 0 takes any free port. Host names are refused: the
// address to listen on is said, not looked up, and only in the forms
// inet_pton reads (no "127.1", no leading zeros).
std::expected<ListenAddress, std::string> parse_listen_address(std::string_view text);
// "127.0.0.1:9457", "[::1]:9457".
std::string address_text(const ListenAddress& address);

struct ServerLimits {
    std::chrono::milliseconds wait_timeout{2000};         // each read or write of a connection
    std::chrono::milliseconds connection_deadline{5000};  // the whole exchange of one connection
    std::size_t max_request_bytes = 16 * 1024;            // request line and headers together; no body
    // Open connections at most; a new one beyond them closes the oldest that
    // has not sent its whole request yet, unanswered.
    std::size_t max_connections = 512;
};

class MetricsServer {
public:
    // Makes the exposition text for one scrape; called on the server's thread.
    using Render = std::function<std::string()>;

    // Listens, or fails with "cannot listen on ADDRESS: ...".
    static DeviceResult<std::unique_ptr<MetricsServer>> start(const ListenAddress& address, Render render,
                                                              const ServerLimits& limits = {});
    ~MetricsServer();
    MetricsServer(const MetricsServer&) = delete;
    MetricsServer& operator=(const MetricsServer&) = delete;

    // The port it listens on (the one chosen when port 0 was asked for).
    std::uint16_t port() const;
    // The address and port it is bound to, as the system has them: "127.0.0.1:9457", "[::1]:9457".
    const std::string& bound() const;

    class Impl;

private:
    explicit MetricsServer(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace vorl::cli
