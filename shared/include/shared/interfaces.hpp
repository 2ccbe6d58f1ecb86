// The device's two HID interfaces as the host finds them: a vendor-defined
// usage page with usage 1 for telemetry (21-byte input reports, see
// telemetry_report.hpp) and usage 2 for commands (64-byte input reports and
// 63-byte feature reports, see command.hpp). No report IDs are used.
#pragma once

#include <cstdint>

namespace shared::hid {

inline constexpr std::uint16_t vendor_usage_page = 0xFF00;
inline constexpr std::uint16_t telemetry_usage = 1;
inline constexpr std::uint16_t command_usage = 2;

// Vendor-defined usage pages are 0xFF00 to 0xFFFF.
constexpr bool is_vendor_usage_page(std::uint16_t page) { return page >= 0xFF00; }

}  // namespace shared::hid
