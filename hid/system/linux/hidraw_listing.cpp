// The listing as hidapi's Linux backend gives it, made crash-proof.
//
// Why not hid_enumerate: hidapi 0.13.1, the version Debian 12 ships, passes
// the NULL that udev returns for the `uevent` attribute of a device that has
// just vanished straight to strlen, so any listing that runs while a HID
// device goes away (our own device restarting after a configuration change,
// or anything else being unplugged) can kill the process. Later hidapi
// versions check for it; the systems we run on have this one.
//
// So every step below that asks udev or sysfs for something checks the
// answer, and a device that is gone by then is simply not listed. Otherwise
// the listing is the one hid_enumerate gives: the hidraw devices in udev's
// order, buses USB, Bluetooth, I2C and SPI only, vendor and product ID from
// HID_ID, the serial number from HID_UNIQ, one entry per top-level collection
// of the report descriptor, all with the node as path. Names: a USB device
// gives its product and manufacturer strings from the USB device's
// attributes; a HID device without a USB device above it (uhid, Bluetooth,
// I2C, SPI) gives HID_NAME as product and an empty manufacturer. Texts are
// UTF-8 in sysfs and are taken as they are, whatever the C locale; one that
// is not valid UTF-8 is listed as empty. The location, which hidapi 0.13 does
// not give, is the USB port path (the usb_device's kernel name, "1-2.3"),
// which stays when the device restarts; a device with no USB device above it
// gives its HID_PHYS without "/input<N>".
#include <fcntl.h>
#include <libudev.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <hid/report_descriptor.hpp>
#include "hid_uevent.hpp"
#include "hidraw_listing.hpp"
#include "udev_ptr.hpp"

namespace vorl::hid {
namespace {

// The kernel's limit for a report descriptor (HID_MAX_DESCRIPTOR_SIZE).
constexpr std::size_t max_descriptor_size = 4096;

bool listed_bus(std::uint32_t bus) {
    return bus == bus_usb || bus == bus_bluetooth || bus == bus_i2c || bus == bus_spi;
}

// The descriptor as the kernel holds it; nothing when the device is gone.
std::optional<std::vector<std::uint8_t>> read_report_descriptor(const char* hid_syspath) {
    const std::string path = std::string(hid_syspath) + "/report_descriptor";
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::vector<std::uint8_t> bytes(max_descriptor_size);
    std::size_t size = 0;
    while (size < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + size, bytes.size() - size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        size += static_cast<std::size_t>(n);
    }
    ::close(fd);
    bytes.resize(size);
    return bytes;
}

struct Names {
    std::string product;
    std::optional<std::string> manufacturer;
};

std::optional<std::string> optional_attribute(udev_device* device, const char* name) {
    const char* value = udev_device_get_sysattr_value(device, name);
    if (value == nullptr) return std::nullopt;
    return utf8_or_empty(value);
}

// A USB device names itself in its own attributes (an absent one stays
// absent); anything else only through the HID layer.
Names names_of(udev_device* hidraw, const HidUevent& uevent) {
    udev_device* usb =
        uevent.bus == bus_usb ? udev_device_get_parent_with_subsystem_devtype(hidraw, "usb", "usb_device") : nullptr;
    if (usb == nullptr) return Names{utf8_or_empty(uevent.name), std::string()};
    return Names{optional_attribute(usb, "product").value_or(""), optional_attribute(usb, "manufacturer")};
}

// The kernel name of the USB device the HID device belongs to (whatever bus
// HID_ID says), empty when there is none.
std::string_view usb_device_name(udev_device* hidraw) {
    udev_device* usb = udev_device_get_parent_with_subsystem_devtype(hidraw, "usb", "usb_device");
    const char* name = usb == nullptr ? nullptr : udev_device_get_sysname(usb);
    return name == nullptr ? std::string_view{} : std::string_view(name);
}

// The entries of one hidraw device, appended to `found`; none when the
// device vanished before all its attributes were read.
void append_interfaces(udev_device* hidraw, std::vector<HidInterface>& found) {
    const char* node = udev_device_get_devnode(hidraw);
    udev_device* hid = udev_device_get_parent_with_subsystem_devtype(hidraw, "hid", nullptr);
    if (node == nullptr || hid == nullptr) return;
    const char* uevent_text = udev_device_get_sysattr_value(hid, "uevent");
    const char* hid_syspath = udev_device_get_syspath(hid);
    if (uevent_text == nullptr || hid_syspath == nullptr) return;
    const auto uevent = parse_hid_uevent(uevent_text);
    if (!uevent || !listed_bus(uevent->bus)) return;
    const auto descriptor = read_report_descriptor(hid_syspath);
    if (!descriptor) return;

    const Names names = names_of(hidraw, *uevent);
    const std::string location = utf8_or_empty(hid_location(usb_device_name(hidraw), uevent->phys));
    auto usages = top_level_usages(*descriptor);
    // A device without a usable collection is still listed, with no usage.
    if (usages.empty()) usages.emplace_back();
    for (const TopLevelUsage& usage : usages) {
        found.push_back(HidInterface{
            .vendor_id = uevent->vendor_id,
            .product_id = uevent->product_id,
            .usage_page = usage.usage_page,
            .usage = usage.usage,
            .name = names.product,
            .manufacturer = names.manufacturer,
            .serial = utf8_or_empty(uevent->uniq),
            .path = node,
            .location = location,
        });
    }
}

}  // namespace

std::optional<std::vector<std::uint8_t>> hidraw_report_descriptor(const std::string& node) {
    const auto slash = node.rfind('/');
    const std::string name = node.substr(slash == std::string::npos ? 0 : slash + 1);
    if (name.rfind("hidraw", 0) != 0) return std::nullopt;
    return read_report_descriptor(("/sys/class/hidraw/" + name + "/device").c_str());
}

DeviceResult<std::vector<HidInterface>> list_hidraw_interfaces() {
    const UdevPtr<udev> context(udev_new());
    if (!context) return std::unexpected(DeviceError::other("Couldn't create udev context"));
    const UdevPtr<udev_enumerate> enumerate(udev_enumerate_new(context.get()));
    if (!enumerate || udev_enumerate_add_match_subsystem(enumerate.get(), "hidraw") < 0 ||
        udev_enumerate_scan_devices(enumerate.get()) < 0) {
        return std::unexpected(DeviceError::other("Couldn't list the hidraw devices"));
    }
    std::vector<HidInterface> found;
    udev_list_entry* entry = nullptr;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerate.get())) {
        const char* syspath = udev_list_entry_get_name(entry);
        if (syspath == nullptr) continue;
        const UdevPtr<udev_device> hidraw(udev_device_new_from_syspath(context.get(), syspath));
        if (hidraw) append_interfaces(hidraw.get(), found);
    }
    return found;
}

}  // namespace vorl::hid
