#include <cli/render/config_text.hpp>

#include <iterator>
#include <variant>

#include <fmt/format.h>

#include <shared/config/value.hpp>

#include <cli/render/json.hpp>
#include <cli/render/terminal_text.hpp>

namespace vorl::cli {

using namespace shared::config;

namespace {

// Exactly two little-endian bytes; any other length is no number.
std::optional<std::uint16_t> as_u16(const Tlv& tlv) {
    const auto number = ConfigValue<std::uint16_t>::decode(tlv.tag, tlv.value.as_slice());
    if (!number) return std::nullopt;
    return *number;
}

bool holds_number(ConfigTag tag) { return tag == tag::tags::VendorId || tag == tag::tags::ProductId; }

bool holds_text(ConfigTag tag) {
    return tag == tag::tags::ManufString || tag == tag::tags::ProductString || tag == tag::tags::SerialString;
}

// How an entry is shown, in text and JSON alike: the IDs as numbers when
// they are two bytes long, the strings as text when they are valid UTF-8,
// anything else as its bytes.
using ShownValue = std::variant<std::uint16_t, std::string_view, std::span<const std::uint8_t>>;

ShownValue shown_value(const Tlv& tlv) {
    const auto value = tlv.value.as_slice();
    if (holds_number(tlv.tag)) {
        if (const auto number = as_u16(tlv)) return *number;
    }
    if (holds_text(tlv.tag) && value::is_valid_utf8(value))
        return std::string_view(reinterpret_cast<const char*>(value.data()), value.size());
    return value;
}

// {"tag":1,"name":"VendorId","value":4617}; "name" is null for a tag
// without one; bytes shown as such go under "hex" instead of "value".
void append_json_entry(std::string& json, const Tlv& tlv) {
    fmt::format_to(std::back_inserter(json), "{{\"tag\":{},\"name\":", tlv.tag.value);
    if (const auto name = tlv.tag.name()) {
        append_json_string(json, *name);
    } else {
        json += "null";
    }
    const ShownValue shown = shown_value(tlv);
    if (const auto* number = std::get_if<std::uint16_t>(&shown)) {
        fmt::format_to(std::back_inserter(json), ",\"value\":{}", *number);
    } else if (const auto* text = std::get_if<std::string_view>(&shown)) {
        json += ",\"value\":";
        append_json_string(json, *text);
    } else {
        json += ",\"hex\":";
        append_json_hex(json, std::get<std::span<const std::uint8_t>>(shown));
    }
    json += '}';
}

}  // namespace

void print_hex(Output& out, std::string_view name, ConfigTag tag, std::span<const std::uint8_t> value) {
    std::string line = fmt::format("{} (0x{:04x}):", name, tag.value);
    for (const auto byte : value) fmt::format_to(std::back_inserter(line), " {:02x}", byte);
    line += '\n';
    (void)out.write(line);
}

void print_config(Output& out, const ConfigSnapshot& snapshot) {
    (void)out.write(fmt::format("Active slot: {}\n", snapshot.active_slot));
    for (const Tlv& tlv : snapshot.config.tlvs.items()) {
        const std::string_view name = tlv.tag.name().value_or("Unknown");
        const ShownValue shown = shown_value(tlv);
        if (const auto* number = std::get_if<std::uint16_t>(&shown)) {
            (void)out.write(fmt::format("{} (0x{:04x}): 0x{:04x}\n", name, tlv.tag.value, *number));
        } else if (const auto* text = std::get_if<std::string_view>(&shown)) {
            (void)out.write(fmt::format("{} (0x{:04x}): {}\n", name, tlv.tag.value, device_text(out, *text)));
        } else {
            print_hex(out, name, tlv.tag, std::get<std::span<const std::uint8_t>>(shown));
        }
    }
    (void)out.flush();
}

void print_config_json(Output& out, const ConfigSnapshot& snapshot) {
    std::string json = fmt::format("{{\"active_slot\":{},\"tlvs\":[", snapshot.active_slot);
    bool first = true;
    for (const Tlv& tlv : snapshot.config.tlvs.items()) {
        if (!first) json += ',';
        first = false;
        append_json_entry(json, tlv);
    }
    json += "]}\n";
    (void)out.write(json);
    (void)out.flush();
}

}  // namespace vorl::cli
