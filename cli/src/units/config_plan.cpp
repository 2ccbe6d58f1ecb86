#include <cli/units/config_plan.hpp>

#include <string>
#include <utility>

#include <fmt/format.h>

#include <shared/config/schema.hpp>

namespace vorl::cli {

using namespace shared::config;

namespace {

// The device enumerates with the identity and the serial number of its
// configuration; without a serial in it, it reports none.
UnitSelector unit_of(const DeviceConfig& config) {
    const std::string serial = config.usb_serial ? std::string(config.usb_serial->as_str()) : std::string();
    return UnitSelector{UsbVidPid{config.usb_vendor_id, config.usb_product_id}, UnitWithSerial{serial}};
}

DeviceResult<TlvList> upserted(TlvList list, const std::vector<Replacement>& replacements) {
    for (const auto& [tag, bytes] : replacements) {
        auto value = ConfigBytes::from_slice(bytes);
        if (!value) {
            return std::unexpected(
                DeviceError::message(fmt::format("invalid value for {}: {}", tag.debug(), value.error().message())));
        }
        if (auto added = list.upsert(Tlv{tag, *value}); !added) {
            return std::unexpected(DeviceError::message("config too large: " + added.error().message()));
        }
    }
    return list;
}

}  // namespace

DeviceResult<ConfigTarget> planned_update(TlvList current, const std::vector<Replacement>& replacements) {
    auto expected = upserted(std::move(current), replacements);
    if (!expected) return std::unexpected(expected.error());
    auto unit = unit_after_restart(*expected);
    if (!unit) return std::unexpected(unit.error());
    return ConfigTarget{std::move(*expected), std::move(*unit)};
}

DeviceResult<ConfigTarget> planned_reset(const shared::hardware::HardwareInfo& info) {
    auto defaults = DeviceConfig::with_defaults(DeviceConfig::serial_from_uuid(info.uuid));
    if (!defaults) {
        return std::unexpected(DeviceError::message("invalid default configuration: " + defaults.error().message()));
    }
    auto tlvs = defaults->to_tlvs();
    if (!tlvs) {
        return std::unexpected(DeviceError::message("invalid default configuration: " + tlvs.error().message()));
    }
    return ConfigTarget{std::move(*tlvs), unit_of(*defaults)};
}

DeviceResult<UnitSelector> unit_after_restart(const TlvList& tlvs) {
    auto config = DeviceConfig::from_tlvs(tlvs);
    if (!config) return std::unexpected(DeviceError::message("invalid configuration: " + config.error().message()));
    return unit_of(*config);
}

}  // namespace vorl::cli
