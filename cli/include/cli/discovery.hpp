// Locating one HID interface of a VORL device by vendor ID, product ID and
// HID usage (shared::hid::telemetry_usage or command_usage, any usage page).
// Only finds; opening is the caller's.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include <hid/device_error.hpp>
#include <hid/hid_access.hpp>
#include <hid/usb_vid_pid.hpp>

namespace vorl {

std::string_view usage_name(std::uint16_t usage_id);

// Absent when nothing present matches; that is not an error.
DeviceResult<std::optional<hid::HidInterface>> try_find_device(hid::HidAccess& hid, UsbVidPid vidpid,
                                                               std::uint16_t usage_id);
// Fails with "VORL device not found or not accessible (try as root?)" when nothing matches.
DeviceResult<hid::HidInterface> find_device(hid::HidAccess& hid, UsbVidPid vidpid, std::uint16_t usage_id);

}  // namespace vorl
