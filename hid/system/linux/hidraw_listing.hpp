// The HID interfaces of a Linux machine, read from sysfs through libudev.
#pragma once

#include <vector>

#include <hid/hid_access.hpp>

namespace vorl::hid {

// One entry per top-level collection of every hidraw device, in udev's
// order; a device that vanishes while it is read is left out.
DeviceResult<std::vector<HidInterface>> list_hidraw_interfaces();

}  // namespace vorl::hid
