// The hardware record a device sends in answer to the Hardware command:
// its 16-byte identifier, DAC name and firmware version.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include <shared/config/error.hpp>
#include <shared/config/value.hpp>

namespace shared::hardware {

struct HardwareInfo {
    std::array<std::uint8_t, 16> uuid;
    config::ConfigString<32> dac;
    config::ConfigString<128> version;

    // uuid (16), D, dac (D), V, version (V); exactly 18 + D + V bytes.
    static config::ConfigResult<HardwareInfo> parse(std::span<const std::uint8_t> bytes);
    // The payload encoding; the device side of the link.
    std::vector<std::uint8_t> encode() const;

    friend bool operator==(const HardwareInfo&, const HardwareInfo&) = default;
};

}  // namespace shared::hardware
