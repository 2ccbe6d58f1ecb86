// Where the USB device behind a HID interface is plugged in, as Windows
// tells it: the first of the USB device's location paths
// (DEVPKEY_Device_LocationPaths, "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(2)#USB(3)").
// It names the chain of hub ports, so it stays when the device restarts and
// when it comes back under another vendor/product ID or serial number (the
// device then gets a new instance, and a new container ID where that is made
// from the serial). The location information alone ("Port_#0003.Hub_#0002")
// repeats on every host controller, so it is not used.
#pragma once

#include <string>
#include <string_view>

namespace vorl::hid {

// Empty when the interface has no USB device above it (Bluetooth, Wine's
// own buses) or the system does not answer.
std::string usb_location(const std::string& interface_path);

// Whether a device instance ID ("USB\VID_1209&PID_7C4F\SERIAL") names a USB
// device itself, not one of its interfaces ("...&MI_02\...").
bool is_usb_device_instance(std::wstring_view instance_id);

}  // namespace vorl::hid
