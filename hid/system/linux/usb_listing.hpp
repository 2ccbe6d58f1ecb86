// The USB devices of a Linux machine, read from sysfs through libudev,
// whether or not the kernel made HID interfaces of them.
#pragma once

#include <optional>
#include <vector>

#include <hid/hid_access.hpp>

namespace vorl::hid {

// Every usb_device (hubs included) in udev's order; a device that vanishes
// while it is read is left out. Nothing when udev cannot be asked.
std::optional<std::vector<UsbDevice>> list_usb_devices();

// "1209" -> 0x1209: the form of sysfs' idVendor and idProduct (four hex
// digits); nothing for anything else.
std::optional<std::uint16_t> parse_sysfs_id(const char* text);

}  // namespace vorl::hid
