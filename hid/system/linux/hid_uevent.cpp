#include "hid_uevent.hpp"

#include <charconv>
#include <cstddef>

#include <shared/utf8.hpp>

namespace vorl::hid {
namespace {

// One hexadecimal field of HID_ID, at most 8 digits; vendor and product keep
// their low 16 bits, as a USB ID has no more.
std::optional<std::uint32_t> hex_field(std::string_view text) {
    if (text.empty() || text.size() > 8) return std::nullopt;
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

bool parse_hid_id(std::string_view value, HidUevent& out) {
    const std::size_t first = value.find(':');
    const std::size_t second = first == std::string_view::npos ? first : value.find(':', first + 1);
    if (second == std::string_view::npos) return false;
    const auto bus = hex_field(value.substr(0, first));
    const auto vendor = hex_field(value.substr(first + 1, second - first - 1));
    const auto product = hex_field(value.substr(second + 1));
    if (!bus || !vendor || !product) return false;
    out.bus = *bus;
    out.vendor_id = static_cast<std::uint16_t>(*vendor);
    out.product_id = static_cast<std::uint16_t>(*product);
    return true;
}

}  // namespace

std::optional<HidUevent> parse_hid_uevent(std::string_view text) {
    HidUevent out;
    bool id = false;
    bool name = false;
    bool uniq = false;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos) continue;
        const std::string_view key = line.substr(0, equals);
        const std::string_view value = line.substr(equals + 1);
        if (key == "HID_ID") {
            id = parse_hid_id(value, out);
        } else if (key == "HID_NAME") {
            out.name = value;
            name = true;
        } else if (key == "HID_PHYS") {
            out.phys = value;
        } else if (key == "HID_UNIQ") {
            out.uniq = value;
            uniq = true;
        }
    }
    if (!id || !name || !uniq) return std::nullopt;
    return out;
}

std::string hid_location(std::string_view usb_device_name, std::string_view phys) {
    if (!usb_device_name.empty()) return std::string(usb_device_name);
    const std::size_t slash = phys.rfind('/');
    if (slash != std::string_view::npos) {
        const std::string_view tail = phys.substr(slash + 1);
        const bool interface_suffix = tail.size() > 5 && tail.starts_with("input") &&
                                      tail.find_first_not_of("0123456789", 5) == std::string_view::npos;
        if (interface_suffix) phys = phys.substr(0, slash);
    }
    return std::string(phys);
}

std::string utf8_or_empty(std::string_view text) {
    return shared::is_valid_utf8(text) ? std::string(text) : std::string();
}

}  // namespace vorl::hid
