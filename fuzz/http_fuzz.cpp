// What a network peer sends the exporter: a request head in any pieces.
// Whole or byte by byte, the same bytes give the same answer; an answer is
// HTTP of the statuses the server gives, with a body only for a page.
//
// Input: byte 0 chooses the pieces of the second reading (0: one byte at a
// time, else pieces of that many bytes); the rest is what the peer sends
// before its stream ends.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "fuzz_support.hpp"
#include "request_reader.hpp"

namespace {

using vorl::cli::http::HeadState;
using vorl::cli::http::RequestReader;

// The server's budget for a head.
constexpr std::size_t max_request_bytes = 16 * 1024;

std::string page() { return "vorl_up{serial=\"A1\"} 1\n"; }

// What the server answers when `bytes` arrive in pieces of `piece` bytes
// and the stream ends; "" for a close without an answer.
std::string answer_to(std::string_view bytes, std::size_t piece) {
    RequestReader reader(max_request_bytes);
    HeadState state = HeadState::incomplete;
    while (state == HeadState::incomplete && !bytes.empty() && reader.room() > 0) {
        const auto taken = bytes.substr(0, std::min({piece, bytes.size(), reader.room()}));
        bytes.remove_prefix(taken.size());
        state = reader.take(taken);
    }
    if (state == HeadState::incomplete) state = reader.end_of_stream();
    if (state == HeadState::unanswered) return "";
    return reader.answer(state, page);
}

void check_answer(std::string_view answer) {
    if (answer.empty()) return;
    if (answer.starts_with("HTTP/1.1 100 Continue\r\n\r\n")) {
        answer.remove_prefix(25);
        FUZZ_CHECK(answer.starts_with("HTTP/1.1 200 OK\r\n"));
    }
    bool known = false;
    for (const std::string_view status : {"200 OK", "400 Bad Request", "404 Not Found", "405 Method Not Allowed",
                                          "413 Payload Too Large", "414 URI Too Long"}) {
        known = known || answer.starts_with("HTTP/1.1 " + std::string(status) + "\r\n");
    }
    FUZZ_CHECK(known);
    const auto end = answer.find("\r\n\r\n");
    FUZZ_CHECK(end != std::string_view::npos);
    const auto head = answer.substr(0, end + 2);
    FUZZ_CHECK(head.find("Connection: close\r\n") != std::string_view::npos);
    const auto length = head.find("Content-Length: ");
    FUZZ_CHECK(length != std::string_view::npos);
    // Only the bytes of the server's own: no control character of the peer's.
    for (const char c : head) FUZZ_CHECK(c == '\r' || c == '\n' || (c >= ' ' && c < 0x7f));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    vorl::fuzz::silence_logger();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t piece = data[0] == 0 ? 1 : data[0];
    const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::string whole = answer_to(bytes, bytes.size() + 1);
    FUZZ_CHECK(whole == answer_to(bytes, 1));
    FUZZ_CHECK(whole == answer_to(bytes, piece));
    check_answer(whole);
    return 0;
}
