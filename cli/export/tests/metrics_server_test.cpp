#include <cli/export/metrics_server.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include <cli/export/exposition.hpp>

namespace vorl::cli {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A client socket, closed when dropped.
class Connection {
public:
    explicit Connection(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~Connection() { ::close(fd_); }
    Connection(const Connection&) = delete;

    bool connected() const { return connected_; }
    void send(std::string_view bytes) const { (void)::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
    // Everything until the server closes, or what came within `limit`.
    std::string receive_all(std::chrono::milliseconds limit = 3000ms) const {
        std::string out;
        const auto end = Clock::now() + limit;
        char buffer[4096];
        while (Clock::now() < end) {
            pollfd entry{fd_, POLLIN, 0};
            if (::poll(&entry, 1, 50) <= 0) continue;
            const auto n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            out.append(buffer, static_cast<std::size_t>(n));
        }
        return out;
    }

    // Whether the server has closed its end (without a word).
    bool closed_by_server() const {
        pollfd entry{fd_, POLLIN, 0};
        char byte = 0;
        return ::poll(&entry, 1, 0) > 0 && ::recv(fd_, &byte, 1, MSG_PEEK) == 0;
    }

private:
    int fd_;
    bool connected_ = false;
};

std::string exchange(std::uint16_t port, std::string_view request) {
    Connection connection(port);
    connection.send(request);
    return connection.receive_all();
}

std::string status_line(const std::string& response) { return response.substr(0, response.find("\r\n")); }

std::string body_of(const std::string& response) {
    const auto end = response.find("\r\n\r\n");
    return end == std::string::npos ? "" : response.substr(end + 4);
}

class MetricsServerTest : public testing::Test {
protected:
    void start(const ServerLimits& limits = {}) {
        auto started = MetricsServer::start(
            {"127.0.0.1", 0},
            [this] {
                ++scrapes;
                if (render_fails) throw std::runtime_error("inside: /var/lib/secret \x1b[2J\x07 at 0x7ffd");
                return std::string("vorl_up{serial=\"A1\"} 1\n");
            },
            limits);
        ASSERT_TRUE(started) << started.error().text();
        server = std::move(*started);
    }
    std::string get_metrics() { return exchange(server->port(), "GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n"); }

    std::atomic<int> scrapes{0};
    std::atomic<bool> render_fails{false};
    std::unique_ptr<MetricsServer> server;
};

TEST_F(MetricsServerTest, ServesOnlyReadsOfItsTwoPages) {
    start();
    struct Case {
        std::string method;
        std::string target;
        std::string status;
        std::string body;  // what the body starts with
    };
    const std::vector<Case> cases{
        {"GET", "/metrics", "HTTP/1.1 200 OK", "vorl_up{serial=\"A1\"} 1\n"},
        {"GET", "/metrics?x=1", "HTTP/1.1 200 OK", "vorl_up"},
        {"HEAD", "/metrics", "HTTP/1.1 200 OK", ""},
        {"GET", "/", "HTTP/1.1 200 OK", "<!DOCTYPE html>"},
        {"POST", "/metrics", "HTTP/1.1 405 Method Not Allowed", "Method Not Allowed"},
        {"PUT", "/", "HTTP/1.1 405 Method Not Allowed", "Method Not Allowed"},
        {"DELETE", "/metrics", "HTTP/1.1 405 Method Not Allowed", "Method Not Allowed"},
        {"OPTIONS", "/metrics", "HTTP/1.1 405 Method Not Allowed", "Method Not Allowed"},
        {"GET", "/metrics/", "HTTP/1.1 404 Not Found", "Not Found"},
        {"GET", "/../etc/passwd", "HTTP/1.1 404 Not Found", "Not Found"},
        {"POST", "/reset", "HTTP/1.1 404 Not Found", "Not Found"},
    };
    for (const auto& c : cases) {
        const auto response =
            exchange(server->port(), c.method + " " + c.target + " HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n");
        EXPECT_EQ(status_line(response), c.status) << c.method << " " << c.target;
        EXPECT_TRUE(body_of(response).starts_with(c.body)) << c.method << " " << c.target << ": " << response;
        if (c.status.ends_with("405 Method Not Allowed")) {
            EXPECT_NE(response.find("Allow: GET, HEAD\r\n"), std::string::npos) << response;
        }
    }
    const auto metrics = get_metrics();
    EXPECT_NE(metrics.find("Content-Type: text/plain; version=0.0.4; charset=utf-8\r\n"), std::string::npos);
    EXPECT_EQ(scrapes.load(), 4) << "only GET and HEAD of /metrics render";
}

TEST_F(MetricsServerTest, OversizedRequestsGetNoPage) {
    start();
    const std::string long_target = "/metrics?" + std::string(9000, 'a');
    std::string many_headers;
    for (int i = 0; i < 400; ++i)
        many_headers += "X-Filler-" + std::to_string(i) + ": " + std::string(60, 'b') + "\r\n";
    const std::vector<std::pair<std::string, std::string>> cases{
        {"request line", "GET " + long_target + " HTTP/1.1\r\nHost: x\r\n\r\n"},
        {"headers", "GET /metrics HTTP/1.1\r\nHost: x\r\n" + many_headers + "\r\n"},
        {"body", "GET /metrics HTTP/1.1\r\nHost: x\r\nContent-Length: 4000\r\n\r\n" + std::string(4000, 'c')},
        {"announced body", "GET /metrics HTTP/1.1\r\nHost: x\r\nContent-Length: 99999999999\r\n\r\n"},
    };
    for (const auto& [what, request] : cases) {
        const auto response = exchange(server->port(), request);
        EXPECT_FALSE(response.starts_with("HTTP/1.1 200")) << what << ": " << status_line(response);
    }
    EXPECT_EQ(scrapes.load(), 0);
    EXPECT_TRUE(get_metrics().starts_with("HTTP/1.1 200 OK")) << "still serving";
}

// A client hears HTTP and nothing else: no text of a failure inside, no
// promise of a body it would then be refused, no header decoded as a URL.
TEST_F(MetricsServerTest, AnswersTellOnlyHttp) {
    start();
    struct Case {
        std::string what;
        std::string request;
        std::string answer_starts;  // the status line, or 100 Continue then it
    };
    const std::string continue_ = "HTTP/1.1 100 Continue\r\n\r\n";
    const std::vector<Case> cases{
        {"a length that only decodes to 0", "GET /metrics HTTP/1.1\r\nContent-Length: %30\r\n\r\n",
         "HTTP/1.1 413 Payload Too Large\r\n"},
        {"an overlong request line that never ends", "GET /metrics?" + std::string(17000, 'a'),
         "HTTP/1.1 414 URI Too Long\r\n"},
        {"100-continue then refused", "POST /metrics HTTP/1.1\r\nExpect: 100-continue\r\n\r\n",
         "HTTP/1.1 405 Method Not Allowed\r\n"},
        {"100-continue with a body", "GET /metrics HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n",
         "HTTP/1.1 413 Payload Too Large\r\n"},
        {"100-continue answered", "GET /metrics HTTP/1.1\r\nExpect: 100-Continue\r\n\r\n",
         continue_ + "HTTP/1.1 200 OK\r\n"},
        {"HEAD", "HEAD /metrics HTTP/1.1\r\nRange: bytes=0-3\r\n\r\n", "HTTP/1.1 200 OK\r\n"},
    };
    for (const auto& c : cases) {
        const auto response = exchange(server->port(), c.request);
        EXPECT_TRUE(response.starts_with(c.answer_starts)) << c.what << ": " << response;
        EXPECT_EQ(response.find("Accept-Ranges"), std::string::npos) << c.what << ": ranges are never honoured";
    }

    render_fails = true;
    const auto failed = get_metrics();
    EXPECT_TRUE(failed.starts_with("HTTP/1.1 500 Internal Server Error\r\n")) << failed;
    for (const std::string_view inside : {"secret", "0x7ffd", "\x1b", "\x07", "EXCEPTION"}) {
        EXPECT_EQ(failed.find(inside), std::string::npos) << inside << " in " << failed;
    }
    EXPECT_EQ(failed.substr(failed.find("\r\n")), "\r\nConnection: close\r\nContent-Length: 0\r\n\r\n");
}

TEST_F(MetricsServerTest, SilentAndTricklingClientsDoNotDelayAScrape) {
    start({.wait_timeout = 1000ms, .connection_deadline = 2000ms, .max_connections = 12});
    std::vector<std::unique_ptr<Connection>> silent;
    for (int i = 0; i < 2; ++i) silent.push_back(std::make_unique<Connection>(server->port()));
    std::atomic<bool> done{false};
    std::thread trickle([&] {
        Connection slow(server->port());
        const std::string request = "GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n";
        for (std::size_t i = 0; i < request.size() && !done; ++i) {
            slow.send(request.substr(i, 1));
            std::this_thread::sleep_for(100ms);
        }
    });
    std::this_thread::sleep_for(100ms);
    const auto before = Clock::now();
    EXPECT_TRUE(get_metrics().starts_with("HTTP/1.1 200 OK"));
    EXPECT_LT(Clock::now() - before, 500ms);
    // The server ends the silent ones at their deadline, whatever they do.
    for (const auto& connection : silent) {
        const auto start_wait = Clock::now();
        EXPECT_EQ(connection->receive_all(3000ms), "");
        EXPECT_LT(Clock::now() - start_wait, 2500ms);
    }
    done = true;
    trickle.join();
}

TEST_F(MetricsServerTest, ManyClientsAtOnce) {
    start({.wait_timeout = 500ms, .connection_deadline = 1000ms, .max_connections = 20});
    // Many scrapers at the same time: each gets the page.
    std::vector<std::future<int>> scrapers;
    for (int t = 0; t < 8; ++t) {
        scrapers.push_back(std::async(std::launch::async, [&] {
            int ok = 0;
            for (int i = 0; i < 25; ++i) ok += get_metrics().starts_with("HTTP/1.1 200 OK") ? 1 : 0;
            return ok;
        }));
    }
    for (auto& scraper : scrapers) EXPECT_EQ(scraper.get(), 25);

    // A flood of idle connections: those beyond the bound are closed at once,
    // and a scrape after the flood is served.
    std::vector<std::unique_ptr<Connection>> flood;
    for (int i = 0; i < 100; ++i) flood.push_back(std::make_unique<Connection>(server->port()));
    std::this_thread::sleep_for(500ms);
    const auto closed = std::ranges::count_if(flood, [](const auto& c) { return c->closed_by_server(); });
    EXPECT_GE(closed, 100 - 20 - 1);
    flood.clear();
    const auto deadline = Clock::now() + 8s;
    bool served = false;
    while (!served && Clock::now() < deadline) served = get_metrics().starts_with("HTTP/1.1 200 OK");
    EXPECT_TRUE(served);
}

TEST_F(MetricsServerTest, ScrapesAreServedAmongIdleAndDrippingConnections) {
    start({.wait_timeout = 10s, .connection_deadline = 20s, .max_connections = 320});
    // More idle connections than the bound lets stay open: the oldest go.
    std::vector<std::unique_ptr<Connection>> idle;
    for (int i = 0; i < 300; ++i) idle.push_back(std::make_unique<Connection>(server->port()));
    // Clients that send their request a byte at a time, all from one thread.
    const std::string request = "GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n";
    std::vector<std::unique_ptr<Connection>> drippers;
    for (int i = 0; i < 64; ++i) drippers.push_back(std::make_unique<Connection>(server->port()));
    std::atomic<bool> done{false};
    std::thread drip([&] {
        for (std::size_t byte = 0; byte < request.size() - 1 && !done; ++byte) {
            for (const auto& dripper : drippers) dripper->send(request.substr(byte, 1));
            std::this_thread::sleep_for(100ms);
        }
    });
    int served = 0;
    for (int i = 0; i < 20; ++i) served += get_metrics().starts_with("HTTP/1.1 200 OK") ? 1 : 0;
    done = true;
    drip.join();
    EXPECT_EQ(served, 20);
    // 364 connections for 320 places: the 44 oldest idle ones were closed,
    // and no dripper, still sending, was.
    const auto closed = std::ranges::count_if(idle, [](const auto& c) { return c->closed_by_server(); });
    EXPECT_GE(closed, 300 + 64 - 320);
    EXPECT_LT(closed, 300);
    for (int i = 0; i < 44; ++i) EXPECT_TRUE(idle[i]->closed_by_server()) << "idle connection " << i;
    EXPECT_EQ(std::ranges::count_if(drippers, [](const auto& c) { return c->closed_by_server(); }), 0);
}

TEST_F(MetricsServerTest, APortInUseIsAnError) {
    start();
    const ListenAddress taken{"127.0.0.1", server->port()};
    const auto second = MetricsServer::start(taken, [] { return std::string(); });
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().text(),
              "cannot listen on " + address_text(taken) + ": the port is in use or the address is not this machine's");
    const auto foreign = MetricsServer::start({"192.0.2.1", 0}, [] { return std::string(); });
    EXPECT_FALSE(foreign) << "a documentation address is no address of this machine";
}

TEST_F(MetricsServerTest, TellsTheAddressItIsBoundTo) {
    start();
    EXPECT_EQ(server->bound(), "127.0.0.1:" + std::to_string(server->port()));
    const auto any = MetricsServer::start({"0:0::0", 0}, [] { return std::string(); });
    ASSERT_TRUE(any) << any.error().text();
    EXPECT_EQ((*any)->bound(), "[::]:" + std::to_string((*any)->port()));
}

}  // namespace
}  // namespace vorl::cli
