#include "request_reader.hpp"

#include <algorithm>

namespace vorl::cli::http {

HeadState RequestReader::take(std::string_view bytes) {
    head_.append(bytes.substr(0, room()));
    const auto state = scan_lines();
    if (state != HeadState::incomplete || head_.size() < max_bytes_) return state;
    // The head's budget is spent and it is not complete.
    return cut_off(false);
}

HeadState RequestReader::end_of_stream() {
    const auto state = scan_lines();
    return state == HeadState::incomplete ? cut_off(true) : state;
}

HeadState RequestReader::timed_out() { return cut_off(false); }

// Takes the complete lines that arrived since the last call.
HeadState RequestReader::scan_lines() {
    for (;;) {
        // Searched from where the last search ended: a line dripping in a
        // byte at a time costs its length, not its length squared.
        const auto newline = head_.find('\n', std::max(line_start_, searched_));
        searched_ = newline == std::string::npos ? head_.size() : newline + 1;
        if (newline == std::string::npos) {
            // A request line longer than any answered is answered at once.
            if (!request_line_read_ && head_.size() > max_request_line) {
                request_line_read_ = true;
                request_line_too_long_ = true;
                return HeadState::too_long;
            }
            return HeadState::incomplete;
        }
        const std::string_view line = std::string_view(head_).substr(line_start_, newline + 1 - line_start_);
        line_start_ = newline + 1;
        if (!request_line_read_) {
            request_line_read_ = true;
            if (line.size() > max_request_line) {
                request_line_too_long_ = true;
            } else if (!parse_request_line(line, request_)) {
                return HeadState::bad;
            }
            continue;
        }
        const auto ends_head = request_line_too_long_ ? HeadState::too_long : HeadState::complete;
        const auto fails = request_line_too_long_ ? HeadState::too_long : HeadState::bad;
        if (!line.ends_with("\r\n")) continue;  // a line ended by LF alone is passed over
        if (line.size() == 2) return ends_head;
        if (line.size() > max_header_line) return fails;
        if (!request_line_too_long_) parse_header(line.substr(0, line.size() - 2), request_);
    }
}

// What reading the head comes to when no more arrives: at the end of the
// stream a part line counts as a line; after a failure or a time-out only
// what is complete counts.
HeadState RequestReader::cut_off(bool end_of_stream) {
    const bool partial = line_start_ < head_.size();
    if (!request_line_read_) {
        if (!end_of_stream || !partial) return HeadState::unanswered;
        request_line_read_ = true;
        return head_.size() > max_request_line ? HeadState::too_long : HeadState::bad;
    }
    return request_line_too_long_ ? HeadState::too_long : HeadState::bad;
}

std::string RequestReader::answer(HeadState state, const MetricsServer::Render& render) {
    std::string out;
    if (state == HeadState::complete) {
        out = http::answer(request_, render);
    } else {
        out = status_answer(state == HeadState::too_long ? 414 : 400,
                            state == HeadState::too_long ? std::string_view() : request_.method);
    }
    head_.clear();
    head_.shrink_to_fit();
    return out;
}

}  // namespace vorl::cli::http
