// The list forms of byte sequences used in log lines: "[06, 00, 1f]" (hex)
// and "[6, 0, 31]" (decimal). fmt::join formats lazily, so a debug line that
// the filter drops costs nothing.
#pragma once

#include <cstdint>
#include <span>

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace vorl::units {

struct HexList {
    std::span<const std::uint8_t> bytes;
};
struct DecimalList {
    std::span<const std::uint8_t> bytes;
};

}  // namespace vorl::units

template <>
struct fmt::formatter<vorl::units::HexList> : fmt::formatter<std::string_view> {
    auto format(const vorl::units::HexList& list, fmt::format_context& ctx) const {
        return fmt::format_to(ctx.out(), "[{:02x}]", fmt::join(list.bytes, ", "));
    }
};

template <>
struct fmt::formatter<vorl::units::DecimalList> : fmt::formatter<std::string_view> {
    auto format(const vorl::units::DecimalList& list, fmt::format_context& ctx) const {
        return fmt::format_to(ctx.out(), "[{}]", fmt::join(list.bytes, ", "));
    }
};
