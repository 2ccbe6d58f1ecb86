/*
 * Turns option text into checked values, returning nullopt for refused text so that the caller
 * words the error.
 */
#include "arg_values.hpp"

#include <cstdint>
#include <limits>

#include <cli/args.hpp>
#include <soak/criteria.hpp>

namespace vorl::cli {

std::optional<std::size_t> parse_count(std::string_view text) {
    // "+5" reads as 5. A lone "+" stays and fails the digit test, as does the second sign of
    // "++5".
    if (text.size() > 1 && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    constexpr std::size_t max = std::numeric_limits<std::size_t>::max();
    std::size_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::size_t>(c - '0');
        // Tested before the multiplication, because unsigned overflow would wrap silently. With a
        // 64-bit size_t, 18446744073709551615 is accepted and one more is refused.
        if (value > (max - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

std::optional<std::string> parse_textfile_name(std::string_view text) {
    constexpr std::string_view suffix = ".prom";
    // The size test demands something before the suffix, so ".prom" alone is refused.
    if (text.size() <= suffix.size() || !text.ends_with(suffix) || text.starts_with('.')) return std::nullopt;
    if (text.find_first_of("/\\:") != std::string_view::npos) return std::nullopt;
    return std::string(text);
}

std::optional<std::size_t> parse_record_seconds(std::string_view text) {
    const auto seconds = parse_count(text);
    // Zero and the limit itself are both accepted.
    if (!seconds || *seconds > soak::max_duration_seconds) return std::nullopt;
    return seconds;
}

std::optional<UsbVidPid> parse_device_id(std::string_view text) { return parse_usb_vid_pid(text); }

std::string format_device_id(UsbVidPid id) { return format_usb_vid_pid(id); }

// Leading "0x" is optional: "0x1F" and "1F" reach parse_usb_id as the same text.
std::optional<std::uint16_t> parse_hex16(std::string_view text) {
    while (text.starts_with("0x")) text.remove_prefix(2);
    return parse_usb_id(text);
}

}  // namespace vorl::cli
