// Where the USB device behind a HID interface is plugged in, as Windows
// tells it: the first of the USB device's location paths
// (DEVPKEY_Device_LocationPaths, "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(2)#USB(3)").
// It names the chain of hub ports, so it stays when the device restarts and
// when it comes back under another vendor/product ID or serial number (the
// device then gets a new instance, and a new container ID where that is made
// from the serial). The location information alone ("Port_#0003.Hub_#0002")
// repeats on every host controller, so it is not used.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <hid/hid_access.hpp>

namespace vorl::hid {

// Empty when the interface has no USB device above it (Bluetooth, Wine's
// own buses) or the system does not answer.
std::string usb_location(const std::string& interface_path);

// Whether a device instance ID ("USB\VID_1209&PID_7C4F\SERIAL") names a USB
// device itself, not one of its interfaces ("...&MI_02\...").
bool is_usb_device_instance(std::wstring_view instance_id);

// The identity a USB device's instance ID carries: "USB\VID_1209&PID_7C4F\SN1"
// -> 1209:7c4f with serial "SN1". Windows makes up an instance part with
// '&' in it for a device without a serial number: no serial then. Nothing
// for an ID that is not a USB device's.
std::optional<UsbDevice> usb_device_from_instance(std::wstring_view instance_id);

// The USB devices present, each with its location path; nothing when the
// system cannot be asked.
std::optional<std::vector<UsbDevice>> list_usb_devices();

}  // namespace vorl::hid
