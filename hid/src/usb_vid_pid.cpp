#include <hid/usb_vid_pid.hpp>

#include <fmt/format.h>

namespace vorl {

namespace {

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// Checking the bound per digit keeps any number of leading zeros legal
// without ever overflowing.
std::optional<std::uint16_t> parse_usb_id(std::string_view text) {
    if (text.size() > 1 && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint32_t value = 0;
    for (char c : text) {
        const int digit = hex_digit(c);
        if (digit < 0) return std::nullopt;
        value = value * 16 + static_cast<std::uint32_t>(digit);
        if (value > 0xFFFF) return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

std::optional<UsbVidPid> parse_usb_vid_pid(std::string_view text) {
    const auto colon = text.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const auto vid = parse_usb_id(text.substr(0, colon));
    const auto pid = parse_usb_id(text.substr(colon + 1));
    if (!vid || !pid) return std::nullopt;
    return UsbVidPid{*vid, *pid};
}

std::string format_usb_vid_pid(UsbVidPid id) { return fmt::format("{}", id); }

}  // namespace vorl
