// The byte order of every multi-byte field the device and the tool exchange:
// little-endian. One codec for 16-bit fields, used by every record.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace shared {

// The two bytes at `pos`; the caller has checked that they are there.
constexpr std::uint16_t load_le16(std::span<const std::uint8_t> bytes, std::size_t pos = 0) {
    return static_cast<std::uint16_t>(bytes[pos] | (bytes[pos + 1] << 8));
}

constexpr std::array<std::uint8_t, 2> le16_bytes(std::uint16_t value) {
    return {static_cast<std::uint8_t>(value & 0xFF), static_cast<std::uint8_t>(value >> 8)};
}

// Writes the two bytes at `pos`; the caller has checked that they fit.
constexpr void store_le16(std::span<std::uint8_t> out, std::size_t pos, std::uint16_t value) {
    const auto bytes = le16_bytes(value);
    out[pos] = bytes[0];
    out[pos + 1] = bytes[1];
}

// Byte by byte: GCC 12 takes a two-byte range insert into an empty vector
// for an overflow (-Wstringop-overflow, a known false positive).
inline void append_le16(std::vector<std::uint8_t>& out, std::uint16_t value) {
    const auto bytes = le16_bytes(value);
    out.push_back(bytes[0]);
    out.push_back(bytes[1]);
}

}  // namespace shared
