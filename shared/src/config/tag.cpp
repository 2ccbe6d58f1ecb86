#include <shared/config/tag.hpp>

#include <array>

namespace shared::config::tag {

std::optional<std::string_view> ConfigTag::name() const {
    static constexpr std::array<std::string_view, 5> names{
        "VendorId", "ProductId", "ManufString", "ProductString", "SerialString",
    };
    if (value < 1 || value > names.size()) return std::nullopt;
    return names[value - 1];
}

std::string ConfigTag::debug() const { return "ConfigTag(" + std::to_string(value) + ")"; }

}  // namespace shared::config::tag
