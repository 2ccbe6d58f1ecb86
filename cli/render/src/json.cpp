#include <cli/render/json.hpp>

#include <cstddef>

#include <shared/utf8.hpp>

namespace vorl::cli {

namespace {

constexpr char hex_digits[] = "0123456789abcdef";

void append_u00(std::string& out, std::uint8_t code) {
    const char escape[] = {'\\', 'u', '0', '0', hex_digits[code >> 4], hex_digits[code & 0xF]};
    out.append(escape, sizeof escape);
}

// One whole character of valid UTF-8.
void append_character(std::string& out, std::string_view character) {
    const auto lead = static_cast<std::uint8_t>(character.front());
    if (lead == '"' || lead == '\\') {
        out += '\\';
        out += static_cast<char>(lead);
    } else if (lead < 0x20 || lead == 0x7F) {
        append_u00(out, lead);
    } else if (lead == 0xC2 && static_cast<std::uint8_t>(character[1]) < 0xA0) {
        // U+0080..U+009F: a terminal may obey these as controls.
        append_u00(out, static_cast<std::uint8_t>(character[1]));
    } else {
        out.append(character);
    }
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
    out += '"';
    while (!text.empty()) {
        const std::size_t length = shared::utf8_sequence_length(text);
        if (length == 0) {
            out += "\\ufffd";
            text.remove_prefix(1);
            continue;
        }
        append_character(out, text.substr(0, length));
        text.remove_prefix(length);
    }
    out += '"';
}

std::string json_string(std::string_view text) {
    std::string out;
    append_json_string(out, text);
    return out;
}

void append_json_hex(std::string& out, std::span<const std::uint8_t> bytes) {
    out += '"';
    for (const std::uint8_t byte : bytes) {
        out += hex_digits[byte >> 4];
        out += hex_digits[byte & 0xF];
    }
    out += '"';
}

}  // namespace vorl::cli
