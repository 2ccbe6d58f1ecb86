// The configuration snapshot a device sends in answer to ReadConfig: the
// active slot, then an entry count and the entries. No magic, version or checksum.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include <shared/config/error.hpp>
#include <shared/config/tlv.hpp>

namespace shared::config::container {

struct ConfigV1 {
    TlvList tlvs;

    // Count (2), then that many entries; then no byte more; then the schema.
    // Checks in this order: Truncated, entry errors, TooManyTlvs, TrailingBytes, validation.
    static ConfigResult<ConfigV1> parse(std::span<const std::uint8_t> body);
    ConfigResult<void> validate() const;
    // The body encoding (count and entries); the device side of the link.
    std::vector<std::uint8_t> encode() const;

    friend bool operator==(const ConfigV1&, const ConfigV1&) = default;
};

struct ConfigSnapshot {
    ConfigV1 config;
    std::uint8_t active_slot;

    static ConfigResult<ConfigSnapshot> parse(std::span<const std::uint8_t> bytes);
    // The payload encoding: slot, then the body.
    std::vector<std::uint8_t> encode() const;

    friend bool operator==(const ConfigSnapshot&, const ConfigSnapshot&) = default;
};

}  // namespace shared::config::container

namespace shared::config {
using container::ConfigSnapshot;
using container::ConfigV1;
}  // namespace shared::config
