#include <cli/export/metrics_server.hpp>

#include <algorithm>
#include <atomic>
#include <exception>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include <cli/export/exposition.hpp>
#include <cli/export/socket_io.hpp>

#include "request_reader.hpp"

namespace vorl::cli {
// Named, not anonymous: MetricsServer::Impl is a Front.
namespace metrics_front {

using Clock = std::chrono::steady_clock;
using socket_io::Socket;
using std::chrono::milliseconds;

// The server thread wakes at least this often to see whether it is to stop.
constexpr milliseconds stop_check_interval{100};
// Connections taken from the listener in one round, so that a flood of new
// ones does not starve those already open.
constexpr int accepts_per_round = 64;

using http::HeadState;

// One accepted connection: its request head read as it arrives, then its
// answer written.
struct Connection {
    explicit Connection(std::size_t max_request_bytes) : reader(max_request_bytes) {}
    Socket socket = socket_io::invalid_socket;
    std::uint64_t accepted = 0;   // the order of accepting
    bool done = false;            // to be closed
    Clock::time_point deadline;   // of the whole exchange
    Clock::time_point last_move;  // the last byte read or written
    http::RequestReader reader;
    bool writing = false;
    std::string out;
    std::size_t sent = 0;
};

// The server thread and the connections it serves.
class Front {
public:
    Front(Socket listener, const ServerLimits& limits, MetricsServer::Render render)
        : listener_(listener), limits_(limits), render_(std::move(render)) {
        thread_ = std::thread([this] { run(); });
    }
    ~Front() {
        stopping_ = true;
        thread_.join();
        for (auto& c : connections_) socket_io::close(c.socket);
        socket_io::close(listener_);
    }

    std::uint16_t port = 0;
    std::string bound;

private:
    void run() {
        std::vector<socket_io::PollEntry> entries;
        while (!stopping_) {
            const auto now = Clock::now();
            close_expired(now);
            entries.clear();
            const bool accepting = now >= accept_paused_until_;
            if (accepting) entries.push_back({listener_, false, false});
            auto wait = stop_check_interval;
            for (const auto& c : connections_) {
                entries.push_back({c.socket, c.writing, false});
                wait = std::min(wait, std::chrono::ceil<milliseconds>(expiry(c) - now));
            }
            wait = std::max(wait, milliseconds::zero());
            if (entries.empty()) {
                std::this_thread::sleep_for(wait);
                continue;
            }
            if (socket_io::poll(entries, wait) <= 0) continue;
            // The connections first, in the order the entries name them,
            // then the new ones (which go at the end).
            const std::size_t first = accepting ? 1 : 0;
            for (std::size_t i = 0; i < connections_.size(); ++i) {
                if (entries[first + i].ready && !serve(connections_[i])) connections_[i].done = true;
            }
            close_done();
            if (accepting && entries[0].ready) accept_new();
        }
    }

    // When the connection is closed unless it moves: a wait's time-out
    // after its last move, and the whole exchange's deadline.
    Clock::time_point expiry(const Connection& c) const {
        return std::min(c.deadline, c.last_move + limits_.wait_timeout);
    }

    void close_expired(Clock::time_point now) {
        for (auto& c : connections_) {
            if (expiry(c) > now) continue;
            c.done = true;
            // A head cut off by a wait's time-out may still get its 400, if
            // the exchange has time left.
            if (!c.writing && c.deadline > now) {
                const auto state = c.reader.timed_out();
                if (state != HeadState::unanswered) {
                    respond(c, state, now);
                    c.done = !write(c, now);
                }
            }
        }
        close_done();
    }

    void close_done() {
        std::erase_if(connections_, [](const Connection& c) {
            if (c.done) socket_io::close(c.socket);
            return c.done;
        });
    }

    void accept_new() {
        for (int n = 0; n < accepts_per_round; ++n) {
            if (connections_.size() >= limits_.max_connections && !make_room()) {
                // Every connection is being answered: the new one waits in
                // the listener's queue.
                accept_paused_until_ = Clock::now() + stop_check_interval;
                return;
            }
            Socket socket = socket_io::invalid_socket;
            const auto accepted = socket_io::accept_one(listener_, socket);
            if (accepted == socket_io::Accepted::none) return;
            if (accepted == socket_io::Accepted::failed) {
                // Out of file descriptors, most likely: the oldest idle
                // connection gives its up, or the listener rests a while.
                if (!make_room()) accept_paused_until_ = Clock::now() + stop_check_interval;
                return;
            }
            const auto now = Clock::now();
            Connection c(limits_.max_request_bytes);
            c.socket = socket;
            c.deadline = now + limits_.connection_deadline;
            c.last_move = now;
            c.accepted = next_serial_++;
            connections_.push_back(std::move(c));
        }
    }

    // Closes the connection accepted first among those still sending their
    // request; false when none is.
    bool make_room() {
        std::optional<std::size_t> oldest;
        for (std::size_t i = 0; i < connections_.size(); ++i) {
            if (connections_[i].writing) continue;
            if (!oldest || connections_[i].accepted < connections_[*oldest].accepted) oldest = i;
        }
        if (!oldest) return false;
        connections_[*oldest].done = true;
        close_done();
        return true;
    }

    // Moves a ready connection on; false once it is to be closed.
    bool serve(Connection& c) {
        const auto now = Clock::now();
        if (c.writing) return write(c, now);
        char buffer[4096];
        const long n = socket_io::receive(c.socket, buffer, std::min(c.reader.room(), sizeof buffer));
        if (n == socket_io::would_block) return true;
        if (n == socket_io::failed) return false;
        HeadState state = HeadState::incomplete;
        if (n == 0) {
            state = c.reader.end_of_stream();
        } else {
            c.last_move = now;
            state = c.reader.take(std::string_view(buffer, static_cast<std::size_t>(n)));
            if (state == HeadState::incomplete) return true;
        }
        if (state == HeadState::unanswered) return false;
        respond(c, state, now);
        return write(c, now);
    }

    void respond(Connection& c, HeadState state, Clock::time_point now) {
        c.writing = true;
        c.last_move = now;
        c.out = c.reader.answer(state, render_);
    }

    // Writes what the socket takes now; false once all is written or the
    // connection failed.
    bool write(Connection& c, Clock::time_point now) {
        while (c.sent < c.out.size()) {
            const long n = socket_io::send_some(c.socket, c.out.data() + c.sent, c.out.size() - c.sent);
            if (n == socket_io::would_block) return true;
            if (n <= 0) return false;
            c.sent += static_cast<std::size_t>(n);
            c.last_move = now;
        }
        return false;
    }

    Socket listener_;
    ServerLimits limits_;
    MetricsServer::Render render_;
    std::vector<Connection> connections_;
    std::uint64_t next_serial_ = 0;
    Clock::time_point accept_paused_until_{};
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

}  // namespace metrics_front

class MetricsServer::Impl : public metrics_front::Front {
public:
    using Front::Front;
};

MetricsServer::MetricsServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
MetricsServer::~MetricsServer() = default;

std::uint16_t MetricsServer::port() const { return impl_->port; }
const std::string& MetricsServer::bound() const { return impl_->bound; }

DeviceResult<std::unique_ptr<MetricsServer>> MetricsServer::start(const ListenAddress& address, Render render,
                                                                  const ServerLimits& limits) {
    const auto listener = socket_io::listen_on(address.host, address.port);
    if (!listener) {
        return std::unexpected(DeviceError::message("cannot listen on " + address_text(address) +
                                                    ": the port is in use or the address is not this machine's"));
    }
    const auto port = socket_io::local_port(*listener);
    auto bound = socket_io::local_address(*listener);
    auto impl = std::make_unique<Impl>(*listener, limits, std::move(render));
    impl->port = port;
    impl->bound = std::move(bound);
    return std::unique_ptr<MetricsServer>(new MetricsServer(std::move(impl)));
}

}  // namespace vorl::cli
