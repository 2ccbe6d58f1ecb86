// One connection's request head, read as its bytes arrive in whatever
// pieces, apart from the socket: it tells when an answer is due and makes
// it. The same bytes give the same answer however they are split.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "http_answer.hpp"

namespace vorl::cli::http {

// The longest request line (with its CRLF) and header line answered; longer
// ones get 414 and 400.
inline constexpr std::size_t max_request_line = 8192;
inline constexpr std::size_t max_header_line = 8192;

// What reading the head has come to: more may come; it is complete (to be
// answered); it is refused (400, 414); or the connection is to be closed
// without a word.
enum class HeadState { incomplete, complete, bad, too_long, unanswered };

class RequestReader {
public:
    // `max_bytes`: the request line and headers together.
    explicit RequestReader(std::size_t max_bytes) : max_bytes_(max_bytes) {}

    // How many more bytes the head may take.
    std::size_t room() const { return max_bytes_ - head_.size(); }
    // Bytes that arrived, at most room() of them.
    HeadState take(std::string_view bytes);
    // No more arrives: the stream ended (a part line then counts as a line),
    // or a wait timed out (only what is complete counts).
    HeadState end_of_stream();
    HeadState timed_out();

    // The answer for a state other than incomplete and unanswered; the head
    // read so far is let go.
    std::string answer(HeadState state, const MetricsServer::Render& render);

private:
    HeadState scan_lines();
    HeadState cut_off(bool end_of_stream);

    std::size_t max_bytes_;
    std::string head_;            // what arrived
    std::size_t line_start_ = 0;  // where the line being read begins in `head_`
    std::size_t searched_ = 0;    // `head_` holds no line end before this
    bool request_line_read_ = false;
    bool request_line_too_long_ = false;
    Request request_;
};

}  // namespace vorl::cli::http
