#include <units/config_plan.hpp>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include <shared/config/schema.hpp>

#include <log/log.hpp>
#include <text/characters.hpp>

namespace vorl::units {

using namespace shared::config;

namespace {

// The device enumerates with the identity and the serial number of its
// configuration; without a serial in it, it reports none.
UnitSelector unit_of(const DeviceConfig& config) {
    const std::string serial = config.usb_serial ? std::string(config.usb_serial->as_str()) : std::string();
    return UnitSelector{UsbVidPid{config.usb_vendor_id, config.usb_product_id}, UnitWithSerial{serial}};
}

// The fields the tool sets, with the limits the device's schema puts on them.
struct Field {
    ConfigTag tag;
    std::string_view option;
    std::size_t max_bytes;  // 0: a 16-bit number
};
constexpr std::array<Field, 5> fields{{
    {tag::tags::VendorId, "--vendor-id", 0},
    {tag::tags::ProductId, "--product-id", 0},
    {tag::tags::ManufString, "--manufacturer", schema::ManufString::Value::capacity},
    {tag::tags::ProductString, "--product", schema::ProductString::Value::capacity},
    {tag::tags::SerialString, "--serial", schema::SerialString::Value::capacity},
}};

std::optional<std::string> why_invalid(const Field& field, std::span<const std::uint8_t> bytes) {
    if (field.max_bytes == 0) {
        if (bytes.size() != 2) return fmt::format("is {} bytes long, a 16-bit number takes 2", bytes.size());
        if (bytes[0] == 0 && bytes[1] == 0) return std::string("0x0000 is out of range (0x0001 to 0xffff)");
        return std::nullopt;
    }
    if (bytes.empty()) return std::string("is empty");
    if (bytes.size() > field.max_bytes) {
        return fmt::format("is {} bytes long, more than its limit of {} bytes", bytes.size(), field.max_bytes);
    }
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (const auto units = schema::utf16_length(text); units > schema::max_string_units) {
        return fmt::format("is {} UTF-16 units long, more than its limit of {}", units, schema::max_string_units);
    }
    return std::nullopt;
}

std::optional<std::string> problem_of(ConfigTag tag, std::span<const std::uint8_t> bytes) {
    for (const Field& field : fields) {
        if (field.tag != tag) continue;
        auto why = why_invalid(field, bytes);
        if (!why) return std::nullopt;
        return fmt::format("{} ({}) {}", tag.name().value_or("?"), field.option, *why);
    }
    return std::nullopt;
}

// Text the unit stores is shown in tables and on terminals, where a control
// character would break them: refused as the command line refuses it.
std::optional<DeviceError> control_character_in(ConfigTag tag, std::span<const std::uint8_t> bytes) {
    const bool text_field = std::ranges::any_of(fields, [tag](const Field& f) { return f.tag == tag && f.max_bytes; });
    if (!text_field) return std::nullopt;
    const auto code = text::first_control(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    if (!code) return std::nullopt;
    return DeviceError::message(fmt::format("invalid configuration: {} holds control character U+{:04X}",
                                            tag.name().value_or("?"), static_cast<std::uint32_t>(*code)));
}

DeviceResult<TlvList> upserted(TlvList list, const std::vector<Replacement>& replacements) {
    for (const auto& [tag, bytes] : replacements) {
        if (auto refused = control_character_in(tag, bytes)) return std::unexpected(std::move(*refused));
        auto value = ConfigBytes::from_slice(bytes);
        if (!value) {
            if (auto problem = problem_of(tag, bytes)) log::error("{}", *problem);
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
    if (!unit) {
        for (const std::string& problem : config_problems(*expected)) log::error("{}", problem);
        return std::unexpected(unit.error());
    }
    return ConfigTarget{std::move(*expected), std::move(*unit)};
}

std::vector<std::string> config_problems(const TlvList& tlvs) {
    std::vector<std::string> problems;
    for (const Field& field : fields) {
        const Tlv* entry = tlvs.find(field.tag);
        if (entry == nullptr) continue;
        if (auto problem = problem_of(field.tag, entry->value.as_slice())) problems.push_back(std::move(*problem));
    }
    return problems;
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

}  // namespace vorl::units
