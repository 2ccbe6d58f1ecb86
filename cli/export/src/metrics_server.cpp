#include <cli/export/metrics_server.hpp>

#include <algorithm>
#include <atomic>
#include <thread>

#include <httplib.h>

#include <cli/export/exposition.hpp>
#include <cli/export/socket_io.hpp>

namespace vorl::cli {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr std::string_view index_page =
    "<!DOCTYPE html>\n<html><head><title>vorl-cli export</title></head>\n"
    "<body><h1>vorl-cli export</h1><p><a href=\"/metrics\">Metrics</a></p></body></html>\n";

// Set while the accepting thread turns a connection away because too many
// are waiting for a worker already: it is closed without an answer.
thread_local bool turned_away = false;

// A pool of workers whose queue refuses to grow without bound. The library
// hands over each accepted socket as a task; a task that finds the queue full
// runs at once as a mere close.
class BoundedQueue : public httplib::TaskQueue {
public:
    BoundedQueue(std::size_t workers, std::size_t max_waiting) : pool_(workers), max_waiting_(max_waiting) {}

    void enqueue(std::function<void()> fn) override {
        if (waiting_.load() >= max_waiting_) {
            // On the accepting thread, at once: the task only closes the socket.
            turned_away = true;
            fn();
            turned_away = false;
            return;
        }
        waiting_.fetch_add(1);
        pool_.enqueue([this, fn = std::move(fn)] {
            waiting_.fetch_sub(1);
            fn();
        });
    }
    void shutdown() override { pool_.shutdown(); }

private:
    httplib::ThreadPool pool_;
    std::size_t max_waiting_;
    std::atomic<std::size_t> waiting_{0};
};

// One connection's socket, read and written under the connection's limits:
// a byte budget for the request, a time-out per wait, one deadline overall.
class LimitedStream : public httplib::Stream {
public:
    LimitedStream(socket_t sock, const ServerLimits& limits)
        : sock_(sock),
          wait_timeout_(limits.wait_timeout),
          deadline_(Clock::now() + limits.connection_deadline),
          budget_(limits.max_request_bytes) {}

    bool is_readable() const override { return budget_ > 0 && wait(false); }
    bool is_writable() const override { return wait(true); }

    ssize_t read(char* ptr, size_t size) override {
        if (budget_ == 0 || !wait(false)) return -1;
        const long n = socket_io::receive(sock_, ptr, std::min(size, budget_));
        if (n > 0) budget_ -= static_cast<std::size_t>(n);
        return n;
    }
    ssize_t write(const char* ptr, size_t size) override {
        if (!wait(true)) return -1;
        return socket_io::send_some(sock_, ptr, size);
    }
    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        ip.clear();
        port = 0;
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        ip.clear();
        port = 0;
    }
    socket_t socket() const override { return sock_; }

private:
    bool wait(bool for_write) const {
        const auto left = std::chrono::duration_cast<milliseconds>(deadline_ - Clock::now());
        if (left <= milliseconds::zero()) return false;
        return socket_io::wait_ready(sock_, for_write, std::min(left, wait_timeout_));
    }

    socket_t sock_;
    milliseconds wait_timeout_;
    Clock::time_point deadline_;
    std::size_t budget_;
};

class LimitedServer : public httplib::Server {
public:
    explicit LimitedServer(const ServerLimits& limits) : limits_(limits) {
        new_task_queue = [this] { return new BoundedQueue(limits_.workers, limits_.max_waiting); };
        set_socket_options(socket_io::set_listen_options);
        set_payload_max_length(0);
    }

private:
    // One request per connection, then the socket is closed.
    bool process_and_close_socket(socket_t sock) override {
        bool served = false;
        if (!turned_away) {
            LimitedStream stream(sock, limits_);
            bool closed = false;
            served = process_request(stream, true, closed, {});
        }
        socket_io::close(sock);
        return served;
    }

    ServerLimits limits_;
};

httplib::Server::HandlerResponse answer_other_requests(const httplib::Request& req, httplib::Response& res) {
    if (req.path != "/" && req.path != "/metrics") {
        res.status = 404;
        res.set_content("Not Found\n", "text/plain; charset=utf-8");
        return httplib::Server::HandlerResponse::Handled;
    }
    if (req.method != "GET" && req.method != "HEAD") {
        res.status = 405;
        res.set_header("Allow", "GET, HEAD");
        res.set_content("Method Not Allowed\n", "text/plain; charset=utf-8");
        return httplib::Server::HandlerResponse::Handled;
    }
    // A read has no body; the library would leave one unread, this says so.
    if (req.has_header("Transfer-Encoding") ||
        (req.has_header("Content-Length") && req.get_header_value("Content-Length") != "0")) {
        res.status = 413;
        res.set_content("Payload Too Large\n", "text/plain; charset=utf-8");
        return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
}

}  // namespace

class MetricsServer::Impl {
public:
    Impl(const ServerLimits& limits, Render render) : server(limits), render_(std::move(render)) {
        server.set_pre_routing_handler(answer_other_requests);
        server.Get("/metrics", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(render_(), std::string(exposition_content_type));
        });
        server.Get("/", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(std::string(index_page), "text/html; charset=utf-8");
        });
    }
    ~Impl() {
        server.stop();
        if (thread.joinable()) thread.join();
    }

    LimitedServer server;
    std::thread thread;
    std::uint16_t port = 0;

private:
    Render render_;
};

MetricsServer::MetricsServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
MetricsServer::~MetricsServer() = default;

std::uint16_t MetricsServer::port() const { return impl_->port; }

DeviceResult<std::unique_ptr<MetricsServer>> MetricsServer::start(const ListenAddress& address, Render render,
                                                                  const ServerLimits& limits) {
    auto impl = std::make_unique<Impl>(limits, std::move(render));
    const int port = address.port == 0 ? impl->server.bind_to_any_port(address.host)
                                       : (impl->server.bind_to_port(address.host, address.port) ? address.port : -1);
    if (port <= 0) {
        return std::unexpected(DeviceError::message("cannot listen on " + address_text(address) +
                                                    ": the port is in use or the address is not this machine's"));
    }
    impl->port = static_cast<std::uint16_t>(port);
    impl->thread = std::thread([server = &impl->server] { server->listen_after_bind(); });
    // Stopping works only on a running server: wait until it runs.
    while (!impl->server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return std::unique_ptr<MetricsServer>(new MetricsServer(std::move(impl)));
}

}  // namespace vorl::cli
