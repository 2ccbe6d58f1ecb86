// The device's USB identity as a typed configuration: the keys that tie each
// field to its tag, defaults for absent keys, validation, the built-in default
// configuration and the conversion back to a TLV list.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include <shared/config/error.hpp>
#include <shared/config/tag.hpp>
#include <shared/config/tlv.hpp>
#include <shared/config/value.hpp>

namespace shared::config::schema {

struct VendorId {
    using Value = std::uint16_t;
    static constexpr ConfigTag tag = tag::tags::VendorId;
    static constexpr bool has_default = true;
    static constexpr Value default_value() { return 0x1209; }
};
struct ProductId {
    using Value = std::uint16_t;
    static constexpr ConfigTag tag = tag::tags::ProductId;
    static constexpr bool has_default = true;
    static constexpr Value default_value() { return 0x7C4F; }
};
struct ManufString {
    using Value = ConfigString<32>;
    static constexpr ConfigTag tag = tag::tags::ManufString;
    static constexpr bool has_default = true;
    static Value default_value() { return *Value::try_from("Norvel"); }
};
struct ProductString {
    using Value = ConfigString<64>;
    static constexpr ConfigTag tag = tag::tags::ProductString;
    static constexpr bool has_default = true;
    static Value default_value() { return *Value::try_from("Vorl Pinecone"); }
};
struct SerialString {
    using Value = ConfigString<32>;
    static constexpr ConfigTag tag = tag::tags::SerialString;
    static constexpr bool has_default = false;
};

// The value of the first entry with K's tag (decoding errors returned), or K's default.
template <tlv::ConfigKey K>
requires(K::has_default) ConfigResult<typename K::Value> resolve(const TlvList& tlvs) {
    if (auto found = tlvs.template get<K>()) return *found;
    return K::default_value();
}

// Length in UTF-16 code units of valid UTF-8 text.
std::size_t utf16_length(std::string_view text);

// A string's length in UTF-16 units: USB string descriptors hold at most
// 126, and an empty one is no name. Its bytes are limited by the capacity
// of its key's value (ManufString::Value::capacity, ...).
inline constexpr std::size_t min_string_units = 1;
inline constexpr std::size_t max_string_units = 126;

struct DeviceConfig {
    std::uint16_t usb_vendor_id;
    std::uint16_t usb_product_id;
    ConfigString<32> usb_manufacturer;
    ConfigString<64> usb_product;
    std::optional<ConfigString<32>> usb_serial;

    // Absent keys take their defaults; other tags are ignored; only the first
    // entry of a repeated tag counts. Fails with the decoding error, or
    // Invalid { number of failed rules }.
    static ConfigResult<DeviceConfig> from_tlvs(const TlvList& tlvs);
    static ConfigResult<DeviceConfig> with_defaults(std::optional<ConfigString<32>> serial);
    // 32 upper-case hexadecimal digits of the 16 bytes, in order.
    static std::optional<ConfigString<32>> serial_from_uuid(const std::array<std::uint8_t, 16>& uuid);

    // Number of failed validation rules (0 when valid).
    std::size_t validate() const;
    // 4 or 5 entries, tags ascending; SerialString only when present.
    ConfigResult<TlvList> to_tlvs() const;

    friend bool operator==(const DeviceConfig&, const DeviceConfig&) = default;
};

}  // namespace shared::config::schema

namespace shared::config {
using schema::DeviceConfig;
}  // namespace shared::config
