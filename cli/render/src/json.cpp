#include <cli/render/json.hpp>

#include <cstddef>

#include <text/characters.hpp>

namespace vorl::cli {

namespace {

constexpr char hex_digits[] = "0123456789abcdef";

void append_u00(std::string& out, std::uint8_t code) {
    const char escape[] = {'\\', 'u', '0', '0', hex_digits[code >> 4], hex_digits[code & 0xF]};
    out.append(escape, sizeof escape);
}

}  // namespace

// A byte that is not part of valid UTF-8 becomes U+FFFD; control characters
// are escaped (a terminal may obey C1 controls too).
void append_json_string(std::string& out, std::string_view text) {
    out += '"';
    text::each_character(text, [&out](const text::Character& c) {
        if (!c.valid) {
            out += "\\ufffd";
        } else if (c.code == '"' || c.code == '\\') {
            out += '\\';
            out += static_cast<char>(c.code);
        } else if (text::is_control(c.code)) {
            append_u00(out, static_cast<std::uint8_t>(c.code));
        } else {
            out += c.bytes;
        }
    });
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
