/*
 * Parsers here return nothing for text they refuse, which stores_in turns into a usage error;
 * first_control_character is the reverse, with nothing meaning the text is acceptable.
 */
#include "arg_values.hpp"

#include <cstdint>
#include <limits>

#include <cli/args.hpp>

namespace vorl::cli {

std::optional<std::size_t> parse_count(std::string_view text) {
    // A lone "+" is kept so that the digit check refuses it.
    if (text.size() > 1 && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    constexpr std::size_t max = std::numeric_limits<std::size_t>::max();
    std::size_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::size_t>(c - '0');
        // Tests before multiplying, so value never wraps: with a maximum of 255, 25 then 5 passes
        // (250 / 10 = 25), 25 then 6 fails (249 / 10 = 24).
        if (value > (max - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

std::optional<unsigned> first_control_character(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        // C1 controls, U+0080..U+009F, are 0xC2 0x80..0x9F in UTF-8.
        const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0u;
        const unsigned code = byte == 0xC2 ? next : byte;
        // The 0xC2 test keeps continuation bytes of other characters, such as 0x80 in E2 80 93,
        // from counting as C1.
        if (code < 0x20 || code == 0x7F || (byte == 0xC2 && code <= 0x9F)) return code;
    }
    return std::nullopt;
}

std::optional<UsbVidPid> parse_device_id(std::string_view text) { return parse_usb_vid_pid(text); }

std::string format_device_id(UsbVidPid id) { return format_usb_vid_pid(id); }

// Strips each leading "0x", so "0x0x12" reaches parse_usb_id as "12"; "0X" stays.
std::optional<std::uint16_t> parse_hex16(std::string_view text) {
    while (text.starts_with("0x")) text.remove_prefix(2);
    return parse_usb_id(text);
}

}  // namespace vorl::cli
