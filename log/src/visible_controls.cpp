#include <log/visible_controls.hpp>

#include <cstddef>
#include <cstdint>
#include <iterator>

#include <fmt/format.h>

#include <shared/utf8.hpp>

namespace vorl::log {

std::string visible_controls(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        const auto byte = static_cast<std::uint8_t>(text.front());
        const std::size_t length = shared::utf8_sequence_length(text);
        if (length == 0 || (length == 1 && (byte < 0x20 || byte == 0x7F))) {
            fmt::format_to(std::back_inserter(out), "\\x{:02x}", byte);
            text.remove_prefix(1);
            continue;
        }
        const auto second = length == 2 ? static_cast<std::uint8_t>(text[1]) : 0;
        if (byte == 0xC2 && second < 0xA0) {
            fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}", second);
        } else {
            out.append(text.substr(0, length));
        }
        text.remove_prefix(length);
    }
    return out;
}

}  // namespace vorl::log
