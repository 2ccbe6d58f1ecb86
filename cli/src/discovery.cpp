#include <cli/discovery.hpp>

#include <shared/interfaces.hpp>

#include <log/log.hpp>

namespace vorl {

std::string_view usage_name(std::uint16_t usage_id) {
    switch (usage_id) {
    case shared::hid::telemetry_usage: return "telemetry";
    case shared::hid::command_usage: return "command";
    default: return "unknown";
    }
}

DeviceResult<std::optional<hid::HidInterface>> try_find_device(hid::HidAccess& hid, UsbVidPid vidpid,
                                                               std::uint16_t usage_id) {
    log::debug("searching for {:04x}:{:04x} {} interface", vidpid.vid, vidpid.pid, usage_name(usage_id));
    auto listing = hid.enumerate();
    if (!listing) return std::unexpected(listing.error());
    for (auto& entry : *listing) {
        if (entry.product_id == vidpid.pid && entry.vendor_id == vidpid.vid && entry.usage == usage_id) {
            log::info("found {} interface: {:04x}:{:04x} {}", usage_name(usage_id), entry.vendor_id,
                      entry.product_id, entry.name);
            return std::move(entry);
        }
    }
    return std::nullopt;
}

DeviceResult<hid::HidInterface> find_device(hid::HidAccess& hid, UsbVidPid vidpid, std::uint16_t usage_id) {
    auto found = try_find_device(hid, vidpid, usage_id);
    if (!found) return std::unexpected(found.error());
    if (!*found) {
        log::error("{:04x}:{:04x} {} interface not found", vidpid.vid, vidpid.pid, usage_name(usage_id));
        return std::unexpected(DeviceError::message("VORL device not found or not accessible (try as root?)"));
    }
    return std::move(**found);
}

}  // namespace vorl
