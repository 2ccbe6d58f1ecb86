// The 16-bit label of a configuration entry.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace shared::config::tag {

struct ConfigTag {
    std::uint16_t value;

    // "VendorId" .. "SerialString" for 1..5, nothing for any other tag.
    std::optional<std::string_view> name() const;
    // "ConfigTag(3)"
    std::string debug() const;
    friend constexpr bool operator==(ConfigTag, ConfigTag) = default;
};

namespace tags {
inline constexpr ConfigTag VendorId{1};
inline constexpr ConfigTag ProductId{2};
inline constexpr ConfigTag ManufString{3};
inline constexpr ConfigTag ProductString{4};
inline constexpr ConfigTag SerialString{5};
}  // namespace tags

}  // namespace shared::config::tag

namespace shared::config {
using tag::ConfigTag;
}  // namespace shared::config
