#include <units/config_plan.hpp>

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include <shared/config/schema.hpp>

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
    std::size_t max_bytes;  // 0: a 16-bit number
};
constexpr std::array<Field, 5> fields{{
    {tag::tags::VendorId, 0},
    {tag::tags::ProductId, 0},
    {tag::tags::ManufString, 32},
    {tag::tags::ProductString, 64},
    {tag::tags::SerialString, 32},
}};
// USB string descriptors hold at most this many UTF-16 units.
constexpr std::size_t max_string_units = 126;

using What = FieldProblem::What;

std::optional<FieldProblem> why_invalid(const Field& field, std::span<const std::uint8_t> bytes) {
    if (field.max_bytes == 0) {
        if (bytes.size() != 2) return FieldProblem{field.tag, What::NumberSize, bytes.size(), 2};
        if (bytes[0] == 0 && bytes[1] == 0) return FieldProblem{field.tag, What::ZeroId, 0, 0};
        return std::nullopt;
    }
    if (bytes.empty()) return FieldProblem{field.tag, What::Empty, 0, field.max_bytes};
    if (bytes.size() > field.max_bytes) return FieldProblem{field.tag, What::TooLong, bytes.size(), field.max_bytes};
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (const auto units = schema::utf16_length(text); units > max_string_units) {
        return FieldProblem{field.tag, What::TooManyUnits, units, max_string_units};
    }
    return std::nullopt;
}

std::optional<FieldProblem> problem_of(ConfigTag tag, std::span<const std::uint8_t> bytes) {
    for (const Field& field : fields) {
        if (field.tag == tag) return why_invalid(field, bytes);
    }
    return std::nullopt;
}

Failure refused(ConfigFault fault, std::string detail) {
    Failure made = failure(FailureKind::InvalidConfig, Operation::WriteConfig);
    made.config = fault;
    made.detail = std::move(detail);
    return made;
}

Result<TlvList> upserted(TlvList list, const std::vector<Replacement>& replacements) {
    for (const auto& [tag, bytes] : replacements) {
        auto value = ConfigBytes::from_slice(bytes);
        if (!value) {
            Failure made = refused(ConfigFault::BadValue, value.error().message());
            made.field = tag;
            if (auto problem = problem_of(tag, bytes)) made.problems.push_back(*problem);
            return std::unexpected(std::move(made));
        }
        if (auto added = list.upsert(Tlv{tag, *value}); !added) {
            return std::unexpected(refused(ConfigFault::TooLarge, added.error().message()));
        }
    }
    return list;
}

}  // namespace

Result<ConfigTarget> planned_update(TlvList current, const std::vector<Replacement>& replacements) {
    auto expected = upserted(std::move(current), replacements);
    if (!expected) return std::unexpected(expected.error());
    auto unit = unit_after_restart(*expected);
    if (!unit) {
        Failure failed = unit.error();
        failed.problems = config_problems(*expected);
        return std::unexpected(std::move(failed));
    }
    return ConfigTarget{std::move(*expected), std::move(*unit)};
}

std::vector<FieldProblem> config_problems(const TlvList& tlvs) {
    std::vector<FieldProblem> problems;
    for (const Field& field : fields) {
        const Tlv* entry = tlvs.find(field.tag);
        if (entry == nullptr) continue;
        if (auto problem = problem_of(field.tag, entry->value.as_slice())) problems.push_back(std::move(*problem));
    }
    return problems;
}

Result<ConfigTarget> planned_reset(const shared::hardware::HardwareInfo& info) {
    auto defaults = DeviceConfig::with_defaults(DeviceConfig::serial_from_uuid(info.uuid));
    if (!defaults) return std::unexpected(refused(ConfigFault::InvalidDefault, defaults.error().message()));
    auto tlvs = defaults->to_tlvs();
    if (!tlvs) return std::unexpected(refused(ConfigFault::InvalidDefault, tlvs.error().message()));
    return ConfigTarget{std::move(*tlvs), unit_of(*defaults)};
}

Result<UnitSelector> unit_after_restart(const TlvList& tlvs) {
    auto config = DeviceConfig::from_tlvs(tlvs);
    if (!config) return std::unexpected(refused(ConfigFault::Invalid, config.error().message()));
    return unit_of(*config);
}

}  // namespace vorl::units
