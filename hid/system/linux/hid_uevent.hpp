// What the kernel tells about a HID device in its sysfs `uevent` attribute,
// and the check that a text read from sysfs is UTF-8 before it is listed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vorl::hid {

// Bus types of HID_ID (linux/input.h).
inline constexpr std::uint32_t bus_usb = 0x03;
inline constexpr std::uint32_t bus_bluetooth = 0x05;
inline constexpr std::uint32_t bus_i2c = 0x18;
inline constexpr std::uint32_t bus_spi = 0x1C;

struct HidUevent {
    std::uint32_t bus = 0;
    std::uint16_t vendor_id = 0;
    std::uint16_t product_id = 0;
    std::string name;  // HID_NAME: the product string, or "manufacturer product" for USB
    std::string uniq;  // HID_UNIQ: the serial number, often empty
    std::string phys;  // HID_PHYS: where the transport says the device sits; may be missing
    friend bool operator==(const HidUevent&, const HidUevent&) = default;
};

// The HID_ID ("bus:vendor:product" in hexadecimal), HID_NAME and HID_UNIQ
// lines of a uevent text; nothing unless all three are there and HID_ID reads.
std::optional<HidUevent> parse_hid_uevent(std::string_view text);

// Where a HID device is plugged in: the kernel name of the USB device above it
// (its port path, "1-2.3") when there is one, else its HID_PHYS without the
// interface suffix "/input<N>" (what a uhid device's creator or the Bluetooth
// stack puts there), else empty.
std::string hid_location(std::string_view usb_device_name, std::string_view phys);

// The text itself when it is well-formed UTF-8, otherwise empty: a name that
// cannot be shown faithfully is not shown at all.
std::string utf8_or_empty(std::string_view text);

}  // namespace vorl::hid
