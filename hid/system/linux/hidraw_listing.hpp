// The HID interfaces of a Linux machine, read from sysfs through libudev.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <hid/hid_access.hpp>

namespace vorl::hid {

// One entry per top-level collection of every hidraw device, in udev's
// order; a device that vanishes while it is read is left out.
DeviceResult<std::vector<HidInterface>> list_hidraw_interfaces();

// The report descriptor the kernel holds for a hidraw node ("/dev/hidrawN"),
// read from sysfs; nothing when the node is not a hidraw device or is gone.
std::optional<std::vector<std::uint8_t>> hidraw_report_descriptor(const std::string& node);

}  // namespace vorl::hid
