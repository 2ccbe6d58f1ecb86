#include <shared/config/value.hpp>

#include <shared/little_endian.hpp>

namespace shared::config::value {

ConfigResult<ConfigBytes> ConfigBytes::from_slice(std::span<const std::uint8_t> bytes) {
    ConfigBytes out;
    if (auto r = out.extend_from_slice(bytes); !r) return std::unexpected(r.error());
    return out;
}

ConfigResult<void> ConfigBytes::extend_from_slice(std::span<const std::uint8_t> bytes) {
    if (bytes.size() > capacity - len_) return std::unexpected(error::ValueTooLong{len_ + bytes.size(), capacity});
    std::ranges::copy(bytes, bytes_.begin() + static_cast<std::ptrdiff_t>(len_));
    len_ += bytes.size();
    return {};
}

std::string ConfigBytes::debug() const {
    std::string out = "ConfigBytes([";
    for (std::size_t i = 0; i < len_; ++i) {
        if (i != 0) out += ", ";
        out += std::to_string(bytes_[i]);
    }
    out += "])";
    return out;
}

ConfigResult<std::uint16_t> ConfigValue<std::uint16_t>::decode(ConfigTag tag, std::span<const std::uint8_t> bytes) {
    if (bytes.size() != 2) return std::unexpected(error::BadValueLength{tag, 2, bytes.size()});
    return load_le16(bytes);
}

ConfigResult<void> ConfigValue<std::uint16_t>::encode(std::uint16_t value, ConfigBytes& out) {
    const auto bytes = le16_bytes(value);
    return out.extend_from_slice(bytes);
}

}  // namespace shared::config::value
