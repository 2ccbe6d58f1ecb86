#include "usb_listing.hpp"

#include <charconv>
#include <cstring>
#include <string>

#include "hid_uevent.hpp"
#include "udev_ptr.hpp"

namespace vorl::hid {
namespace {

std::optional<UsbDevice> usb_device(udev_device* device) {
    const auto vendor = parse_sysfs_id(udev_device_get_sysattr_value(device, "idVendor"));
    const auto product = parse_sysfs_id(udev_device_get_sysattr_value(device, "idProduct"));
    const char* name = udev_device_get_sysname(device);
    if (!vendor || !product || name == nullptr) return std::nullopt;
    const char* serial = udev_device_get_sysattr_value(device, "serial");
    return UsbDevice{
        .vendor_id = *vendor,
        .product_id = *product,
        .serial = serial == nullptr ? std::nullopt : std::optional(utf8_or_empty(serial)),
        .location = utf8_or_empty(name),
    };
}

}  // namespace

std::optional<std::uint16_t> parse_sysfs_id(const char* text) {
    if (text == nullptr || std::strlen(text) != 4) return std::nullopt;
    std::uint16_t value = 0;
    const auto [end, error] = std::from_chars(text, text + 4, value, 16);
    if (error != std::errc{} || end != text + 4) return std::nullopt;
    return value;
}

std::optional<std::vector<UsbDevice>> list_usb_devices() {
    const UdevPtr<udev> context(udev_new());
    if (!context) return std::nullopt;
    const UdevPtr<udev_enumerate> enumerate(udev_enumerate_new(context.get()));
    if (!enumerate || udev_enumerate_add_match_subsystem(enumerate.get(), "usb") < 0 ||
        udev_enumerate_add_match_property(enumerate.get(), "DEVTYPE", "usb_device") < 0 ||
        udev_enumerate_scan_devices(enumerate.get()) < 0) {
        return std::nullopt;
    }
    std::vector<UsbDevice> found;
    udev_list_entry* entry = nullptr;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerate.get())) {
        const char* syspath = udev_list_entry_get_name(entry);
        if (syspath == nullptr) continue;
        const UdevPtr<udev_device> device(udev_device_new_from_syspath(context.get(), syspath));
        if (!device) continue;
        if (auto listed = usb_device(device.get())) found.push_back(std::move(*listed));
    }
    return found;
}

}  // namespace vorl::hid
