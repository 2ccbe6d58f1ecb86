#include <log/visible_controls.hpp>

#include <cstdint>
#include <iterator>

#include <fmt/format.h>

#include <text/characters.hpp>

namespace vorl::log {

std::string visible_controls(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    text::each_character(text, [&out](const text::Character& c) {
        const auto code = static_cast<std::uint32_t>(c.code);
        if (!c.valid || (text::is_control(c.code) && code < 0x80)) {
            fmt::format_to(std::back_inserter(out), "\\x{:02x}", code);
        } else if (text::is_control(c.code) || text::is_invisible(c.code)) {
            fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}", code);
        } else {
            out += c.bytes;
        }
    });
    return out;
}

}  // namespace vorl::log
