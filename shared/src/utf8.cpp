#include <shared/utf8.hpp>

namespace shared {

namespace {

// How many continuation bytes follow `lead`, and the range the first of them
// must fall in: that range shuts out overlong forms (E0, F0), surrogates (ED)
// and code points above U+10FFFF (F4). Nothing for a byte that starts no
// sequence (a stray continuation byte, C0, C1, F5..FF).
struct Lead {
    std::size_t extra = 0;
    std::uint8_t lo = 0x80;
    std::uint8_t hi = 0xBF;
    bool valid = true;
};

Lead read_lead(std::uint8_t lead) {
    if (lead < 0x80) return {};
    if (lead >= 0xC2 && lead <= 0xDF) return {.extra = 1};
    if (lead >= 0xE0 && lead <= 0xEF) {
        return {
            .extra = 2, .lo = std::uint8_t(lead == 0xE0 ? 0xA0 : 0x80), .hi = std::uint8_t(lead == 0xED ? 0x9F : 0xBF)};
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        return {
            .extra = 3, .lo = std::uint8_t(lead == 0xF0 ? 0x90 : 0x80), .hi = std::uint8_t(lead == 0xF4 ? 0x8F : 0xBF)};
    }
    return {.valid = false};
}

// The length of the valid sequence at the start of `bytes` (not empty), or 0.
std::size_t sequence_at(std::span<const std::uint8_t> bytes) {
    const Lead lead = read_lead(bytes[0]);
    if (!lead.valid || bytes.size() - 1 < lead.extra) return 0;
    if (lead.extra > 0 && (bytes[1] < lead.lo || bytes[1] > lead.hi)) return 0;
    for (std::size_t k = 2; k <= lead.extra; ++k) {
        if ((bytes[k] & 0xC0) != 0x80) return 0;
    }
    return lead.extra + 1;
}

std::span<const std::uint8_t> as_bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

bool is_high_surrogate(char32_t unit) { return unit >= 0xD800 && unit < 0xDC00; }
bool is_low_surrogate(char32_t unit) { return unit >= 0xDC00 && unit < 0xE000; }

void append_utf8(std::string& out, char32_t cp) {
    const auto byte = [&out](char32_t value) { out += static_cast<char>(value); };
    if (cp < 0x80) {
        byte(cp);
    } else if (cp < 0x800) {
        byte(0xC0 | (cp >> 6));
        byte(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        byte(0xE0 | (cp >> 12));
        byte(0x80 | ((cp >> 6) & 0x3F));
        byte(0x80 | (cp & 0x3F));
    } else {
        byte(0xF0 | (cp >> 18));
        byte(0x80 | ((cp >> 12) & 0x3F));
        byte(0x80 | ((cp >> 6) & 0x3F));
        byte(0x80 | (cp & 0x3F));
    }
}

}  // namespace

bool is_valid_utf8(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const std::size_t length = sequence_at(bytes);
        if (length == 0) return false;
        bytes = bytes.subspan(length);
    }
    return true;
}

bool is_valid_utf8(std::string_view text) { return is_valid_utf8(as_bytes(text)); }

std::size_t utf8_sequence_length(std::string_view rest) { return sequence_at(as_bytes(rest)); }

Utf8Character utf8_character(std::string_view rest) {
    const auto bytes = as_bytes(rest);
    const std::size_t length = sequence_at(bytes);
    if (length == 0) return {0, bytes[0]};
    // The lead byte keeps 7, 5, 4 or 3 bits; each continuation byte 6.
    constexpr std::uint8_t lead_bits[] = {0x7F, 0x1F, 0x0F, 0x07};
    char32_t code = bytes[0] & lead_bits[length - 1];
    for (std::size_t k = 1; k < length; ++k) code = (code << 6) | (bytes[k] & 0x3F);
    return {length, code};
}

std::string utf8_from_utf16(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t cp = text[i];
        if (is_high_surrogate(cp) && i + 1 < text.size() && is_low_surrogate(text[i + 1])) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<char32_t>(text[i + 1]) - 0xDC00);
            ++i;
        }
        append_utf8(out, cp);
    }
    return out;
}

}  // namespace shared
