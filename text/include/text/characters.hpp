// Text from outside the program (a device's strings, a user's arguments, a
// file) walked one character at a time, and the rules that say which
// characters it must not hand on as they are.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include <shared/utf8.hpp>

namespace vorl::text {

// C0 (U+0000 to U+001F), DEL (U+007F) and C1 (U+0080 to U+009F): characters
// a terminal obeys instead of showing, which break tables and lines.
constexpr bool is_control(char32_t code) { return code < 0x20 || (code >= 0x7F && code <= 0x9F); }

// Characters that show nothing of their own: the bidirectional controls,
// which reorder the text around them (U+061C, U+200E, U+200F, U+202A to
// U+202E, U+2066 to U+2069), and the zero-width characters (U+200B to
// U+200D, U+2060, U+FEFF). On a terminal two texts that differ only by them
// look alike.
constexpr bool is_invisible(char32_t code) {
    return code == 0x061C || (code >= 0x200B && code <= 0x200F) || (code >= 0x202A && code <= 0x202E) ||
           code == 0x2060 || (code >= 0x2066 && code <= 0x2069) || code == 0xFEFF;
}

struct Character {
    std::string_view bytes;  // the character's UTF-8, or the one byte that starts no valid sequence
    char32_t code;           // its code point; for such a byte, the byte's value
    bool valid;              // false for a byte that is not part of valid UTF-8
};

// Calls `visit(Character)` for each character of `text`, in order; a byte
// that is not part of valid UTF-8 is a character of its own.
template <class Visit>
void each_character(std::string_view text, Visit&& visit) {
    while (!text.empty()) {
        const shared::Utf8Character next = shared::utf8_character(text);
        const std::size_t taken = next.length == 0 ? 1 : next.length;
        visit(Character{text.substr(0, taken), next.code, next.length != 0});
        text.remove_prefix(taken);
    }
}

// The code point of the first control character of `text` (is_control),
// nothing when there is none. Bytes that are not valid UTF-8 are not
// characters and so never controls (a lone 0x85 is no C1 control).
std::optional<char32_t> first_control(std::string_view text);

}  // namespace vorl::text
