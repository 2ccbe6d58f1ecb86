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
    std::size_t max_bytes;  // 0: a 16-bit number
};
constexpr std::array<Field, 5> fields{{
    {tag::tags::VendorId, 0},
    {tag::tags::ProductId, 0},
    {tag::tags::ManufString, schema::ManufString::Value::capacity},
    {tag::tags::ProductString, schema::ProductString::Value::capacity},
    {tag::tags::SerialString, schema::SerialString::Value::capacity},
}};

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
    if (const auto units = schema::utf16_length(text); units > schema::max_string_units) {
        return FieldProblem{field.tag, What::TooManyUnits, units, schema::max_string_units};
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

// Text the unit stores is shown in tables and on terminals, where a control
// character would break them: refused as the command line refuses it.
std::optional<Failure> control_character_in(ConfigTag tag, std::span<const std::uint8_t> bytes) {
    const bool text_field = std::ranges::any_of(fields, [tag](const Field& f) { return f.tag == tag && f.max_bytes; });
    if (!text_field) return std::nullopt;
    const auto code = text::first_control(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    if (!code) return std::nullopt;
    Failure made =
        refused(ConfigFault::Invalid, fmt::format("{} holds control character U+{:04X}", tag.name().value_or("?"),
                                                  static_cast<std::uint32_t>(*code)));
    made.field = tag;
    return made;
}

Result<TlvList> upserted(TlvList list, const std::vector<Replacement>& replacements) {
    for (const auto& [tag, bytes] : replacements) {
        if (auto refused = control_character_in(tag, bytes)) return std::unexpected(std::move(*refused));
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
