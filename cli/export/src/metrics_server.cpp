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

namespace vorl::cli {
// Named, not anonymous: MetricsServer::Impl is a Front.
namespace metrics_front {

using Clock = std::chrono::steady_clock;
using socket_io::Socket;
using std::chrono::milliseconds;

constexpr std::string_view index_page =
    "<!DOCTYPE html>\n<html><head><title>vorl-cli export</title></head>\n"
    "<body><h1>vorl-cli export</h1><p><a href=\"/metrics\">Metrics</a></p></body></html>\n";

// The longest request line (with its CRLF) and header line answered; longer
// ones get 414 and 400.
constexpr std::size_t max_request_line = 8192;
constexpr std::size_t max_header_line = 8192;
// The server thread wakes at least this often to see whether it is to stop.
constexpr milliseconds stop_check_interval{100};
// Connections taken from the listener in one round, so that a flood of new
// ones does not starve those already open.
constexpr int accepts_per_round = 64;

bool is_space_or_tab(char c) { return c == ' ' || c == '\t'; }

bool equal_ignoring_case(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        return lower(x) == lower(y);
    });
}

// The pieces of `text` between the delimiters, spaces and tabs trimmed from
// each, empty pieces left out.
std::vector<std::string_view> split(std::string_view text, char delimiter) {
    std::vector<std::string_view> pieces;
    std::size_t begin = 0;
    while (begin <= text.size()) {
        const auto end = std::min(text.find(delimiter, begin), text.size());
        auto piece = text.substr(begin, end - begin);
        while (!piece.empty() && is_space_or_tab(piece.front())) piece.remove_prefix(1);
        while (!piece.empty() && is_space_or_tab(piece.back())) piece.remove_suffix(1);
        if (!piece.empty()) pieces.push_back(piece);
        begin = end + 1;
    }
    return pieces;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// %XX decoded; %uXXXX as UTF-8; a lone or malformed % stays as it is.
std::string decode_percent(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    const auto hex = [&](std::size_t at, std::size_t count) -> int {
        if (at + count > text.size()) return -1;
        int value = 0;
        for (std::size_t i = at; i < at + count; ++i) {
            const int digit = hex_digit(text[i]);
            if (digit < 0) return -1;
            value = value * 16 + digit;
        }
        return value;
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%' || i + 1 >= text.size()) {
            out += text[i];
        } else if (text[i + 1] == 'u') {
            const int code = hex(i + 2, 4);
            if (code < 0) {
                out += text[i];
                continue;
            }
            if (code < 0x80) {
                out += static_cast<char>(code);
            } else if (code < 0x800) {
                out += static_cast<char>(0xC0 | (code >> 6));
                out += static_cast<char>(0x80 | (code & 0x3F));
            } else if (code < 0xD800 || code >= 0xE000) {
                out += static_cast<char>(0xE0 | (code >> 12));
                out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
                out += static_cast<char>(0x80 | (code & 0x3F));
            }
            i += 5;
        } else if (const int byte = hex(i + 1, 2); byte >= 0) {
            out += static_cast<char>(byte);
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

struct Request {
    std::string method;
    std::string path;
    std::vector<std::pair<std::string, std::string>> headers;

    const std::string* header(std::string_view name) const {
        for (const auto& [key, value] : headers)
            if (equal_ignoring_case(key, name)) return &value;
        return nullptr;
    }
};

// "METHOD TARGET VERSION\r\n": false for anything else. The method is kept
// even when the rest is refused (a HEAD's answer differs).
bool parse_request_line(std::string_view line, Request& request) {
    if (line.size() < 2 || !line.ends_with("\r\n")) return false;
    const auto parts = split(line.substr(0, line.size() - 2), ' ');
    if (!parts.empty()) request.method = parts[0];
    if (parts.size() != 3) return false;
    static constexpr std::string_view methods[] = {"GET",     "HEAD",    "POST",  "PUT",   "DELETE",
                                                   "CONNECT", "OPTIONS", "TRACE", "PATCH", "PRI"};
    if (std::ranges::find(methods, parts[0]) == std::end(methods)) return false;
    if (parts[2] != "HTTP/1.1" && parts[2] != "HTTP/1.0") return false;
    auto target = parts[1];
    target = target.substr(0, target.find('#'));
    const auto pieces = split(target, '?');
    if (pieces.size() > 2) return false;
    if (!pieces.empty()) request.path = decode_percent(pieces[0]);
    return true;
}

// "Name: value\r\n" (the CRLF already cut off); lines without a colon or
// value are passed over.
void parse_header(std::string_view line, Request& request) {
    while (!line.empty() && is_space_or_tab(line.back())) line.remove_suffix(1);
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return;
    auto value = line.substr(colon + 1);
    while (!value.empty() && is_space_or_tab(value.front())) value.remove_prefix(1);
    if (value.empty()) return;
    request.headers.emplace_back(std::string(line.substr(0, colon)), decode_percent(value));
}

std::string_view reason(int status) {
    switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    default: return "Internal Server Error";
    }
}

struct Response {
    int status = 200;
    std::string content_type;  // none without a body
    std::string body;
    bool allow = false;                 // names the methods allowed (405)
    std::optional<std::string> failed;  // what the page's making threw (500)
};

// The status line and the headers in the order of their names, then the
// body unless the request was a HEAD.
std::string serialize(const Response& response, std::string_view method) {
    const bool head = method == "HEAD";
    std::string out =
        "HTTP/1.1 " + std::to_string(response.status) + " " + std::string(reason(response.status)) + "\r\n";
    if (head) out += "Accept-Ranges: bytes\r\n";
    if (response.allow) out += "Allow: GET, HEAD\r\n";
    out += "Connection: close\r\n";
    out += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
    if (!response.content_type.empty()) out += "Content-Type: " + response.content_type + "\r\n";
    if (response.failed) out += "EXCEPTION_WHAT: " + *response.failed + "\r\n";
    out += "\r\n";
    if (!head) out += response.body;
    return out;
}

Response error_response(int status) {
    Response response;
    response.status = status;
    return response;
}

Response page(int status, std::string body, std::string content_type = "text/plain; charset=utf-8") {
    Response response = error_response(status);
    response.content_type = std::move(content_type);
    response.body = std::move(body);
    return response;
}

// The answer to a complete request head.
std::string answer(const Request& request, const MetricsServer::Render& render) {
    std::string out;
    if (const auto* expect = request.header("Expect"); expect && *expect == "100-continue") {
        out = "HTTP/1.1 100 Continue\r\n\r\n";
    }
    Response response;
    if (request.path != "/" && request.path != "/metrics") {
        response = page(404, "Not Found\n");
    } else if (request.method != "GET" && request.method != "HEAD") {
        response = page(405, "Method Not Allowed\n");
        response.allow = true;
    } else if (const auto* length = request.header("Content-Length");
               request.header("Transfer-Encoding") || (length && *length != "0")) {
        // A read has no body; one announced is refused, never read.
        response = page(413, "Payload Too Large\n");
    } else if (request.path == "/") {
        response = page(200, std::string(index_page), "text/html; charset=utf-8");
    } else {
        try {
            response = page(200, render(), std::string(exposition_content_type));
        } catch (const std::exception& e) {
            response = error_response(500);
            std::string what;
            for (const char* c = e.what(); *c != '\0'; ++c) {
                what += *c == '\r' ? "\\r" : *c == '\n' ? "\\n" : std::string(1, *c);
            }
            response.failed = what;
        } catch (...) {
            response = error_response(500);
            response.failed = "UNKNOWN";
        }
    }
    return out + serialize(response, request.method);
}

// One accepted connection: its request head read line by line as it
// arrives, then its answer written.
struct Connection {
    Socket socket = socket_io::invalid_socket;
    std::uint64_t accepted = 0;   // the order of accepting
    bool done = false;            // to be closed
    Clock::time_point deadline;   // of the whole exchange
    Clock::time_point last_move;  // the last byte read or written
    std::string head;             // what arrived, up to the request's byte budget
    std::size_t line_start = 0;   // where the line being read begins in `head`
    bool request_line_read = false;
    bool request_line_too_long = false;
    Request request;
    bool writing = false;
    std::string out;
    std::size_t sent = 0;
};

// What reading the head came to.
enum class HeadState { incomplete, complete, bad, too_long };

// Takes the complete lines that arrived since the last call.
HeadState scan_lines(Connection& c) {
    for (;;) {
        const auto newline = c.head.find('\n', c.line_start);
        if (newline == std::string::npos) return HeadState::incomplete;
        const std::string_view line = std::string_view(c.head).substr(c.line_start, newline + 1 - c.line_start);
        c.line_start = newline + 1;
        if (!c.request_line_read) {
            c.request_line_read = true;
            if (line.size() > max_request_line) {
                c.request_line_too_long = true;
            } else if (!parse_request_line(line, c.request)) {
                return HeadState::bad;
            }
            continue;
        }
        const auto ends_head = c.request_line_too_long ? HeadState::too_long : HeadState::complete;
        const auto fails = c.request_line_too_long ? HeadState::too_long : HeadState::bad;
        if (!line.ends_with("\r\n")) continue;  // a line ended by LF alone is passed over
        if (line.size() == 2) return ends_head;
        if (line.size() > max_header_line) return fails;
        if (!c.request_line_too_long) parse_header(line.substr(0, line.size() - 2), c.request);
    }
}

// What reading the head comes to when no more arrives: at the end of the
// stream a part line counts as a line; after a failure or a time-out only
// what is complete counts.
HeadState head_cut_off(Connection& c, bool end_of_stream) {
    const bool partial = c.line_start < c.head.size();
    if (!c.request_line_read) {
        if (!end_of_stream || !partial) return HeadState::incomplete;
        c.request_line_read = true;
        return c.head.size() > max_request_line ? HeadState::too_long : HeadState::bad;
    }
    return c.request_line_too_long ? HeadState::too_long : HeadState::bad;
}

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
                const auto state = head_cut_off(c, false);
                if (state != HeadState::incomplete) {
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
            Connection c;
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
        const std::size_t budget = limits_.max_request_bytes - c.head.size();
        char buffer[4096];
        const long n = socket_io::receive(c.socket, buffer, std::min(budget, sizeof buffer));
        if (n == socket_io::would_block) return true;
        if (n == socket_io::failed) return false;
        HeadState state = HeadState::incomplete;
        if (n == 0) {
            state = scan_lines(c);
            if (state == HeadState::incomplete) state = head_cut_off(c, true);
            if (state == HeadState::incomplete) return false;
        } else {
            c.last_move = now;
            c.head.append(buffer, static_cast<std::size_t>(n));
            state = scan_lines(c);
            if (state == HeadState::incomplete && c.head.size() >= limits_.max_request_bytes) {
                state = head_cut_off(c, false);
                if (state == HeadState::incomplete) return false;
            }
            if (state == HeadState::incomplete) return true;
        }
        respond(c, state, now);
        return write(c, now);
    }

    void respond(Connection& c, HeadState state, Clock::time_point now) {
        c.writing = true;
        c.last_move = now;
        if (state == HeadState::complete) {
            c.out = answer(c.request, render_);
        } else {
            c.out = serialize(error_response(state == HeadState::too_long ? 414 : 400),
                              state == HeadState::too_long ? std::string_view() : c.request.method);
        }
        c.head.clear();
        c.head.shrink_to_fit();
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

DeviceResult<std::unique_ptr<MetricsServer>> MetricsServer::start(const ListenAddress& address, Render render,
                                                                  const ServerLimits& limits) {
    const auto listener = socket_io::listen_on(address.host, address.port);
    if (!listener) {
        return std::unexpected(DeviceError::message("cannot listen on " + address_text(address) +
                                                    ": the port is in use or the address is not this machine's"));
    }
    const auto port = socket_io::local_port(*listener);
    auto impl = std::make_unique<Impl>(*listener, limits, std::move(render));
    impl->port = port;
    return std::unique_ptr<MetricsServer>(new MetricsServer(std::move(impl)));
}

}  // namespace vorl::cli
