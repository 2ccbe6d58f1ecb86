// The identity a VORL device is found by: USB vendor and product ID.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include <shared/config/schema.hpp>

namespace vorl {

struct UsbVidPid {
    std::uint16_t vid;
    std::uint16_t pid;
    friend constexpr bool operator==(UsbVidPid, UsbVidPid) = default;
};

// A device shows the IDs of its active configuration, so one that was never
// configured is found under the configuration's defaults.
inline constexpr UsbVidPid default_device{shared::config::schema::VendorId::default_value(),
                                          shared::config::schema::ProductId::default_value()};

// One USB ID in hexadecimal: an optional "+", then hex digits only (any
// number of leading zeros, no "0x", no sign, no whitespace), at most 0xFFFF.
std::optional<std::uint16_t> parse_usb_id(std::string_view text);

// "1209:7c4f" -> {0x1209, 0x7c4f}: two USB IDs around one colon; nothing
// when the text breaks the rules.
std::optional<UsbVidPid> parse_usb_vid_pid(std::string_view text);
// {0x1209, 0x7c4f} -> "1209:7c4f", the form parse_usb_vid_pid reads (and
// the formatter below writes).
std::string format_usb_vid_pid(UsbVidPid id);

}  // namespace vorl

// An ID in messages and outputs: "1209:7c4f".
template <>
struct fmt::formatter<vorl::UsbVidPid> : fmt::formatter<std::string_view> {
    auto format(vorl::UsbVidPid id, fmt::format_context& ctx) const {
        return fmt::format_to(ctx.out(), "{:04x}:{:04x}", id.vid, id.pid);
    }
};
