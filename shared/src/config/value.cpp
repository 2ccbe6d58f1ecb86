#include <shared/config/value.hpp>

#include <shared/little_endian.hpp>

namespace shared::config::value {

bool is_valid_utf8(std::span<const std::uint8_t> bytes) {
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    while (i < n) {
        const std::uint8_t lead = bytes[i];
        if (lead < 0x80) {
            ++i;
            continue;
        }
        // The allowed range of the second byte shuts out overlong forms (E0, F0),
        // surrogates (ED) and code points above U+10FFFF (F4).
        std::size_t extra = 0;
        std::uint8_t lo = 0x80;
        std::uint8_t hi = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            extra = 1;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            extra = 2;
            if (lead == 0xE0) lo = 0xA0;
            if (lead == 0xED) hi = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            extra = 3;
            if (lead == 0xF0) lo = 0x90;
            if (lead == 0xF4) hi = 0x8F;
        } else {
            return false;  // stray continuation byte, C0/C1 or F5..FF
        }
        if (n - i - 1 < extra) return false;
        if (bytes[i + 1] < lo || bytes[i + 1] > hi) return false;
        for (std::size_t k = 2; k <= extra; ++k) {
            if ((bytes[i + k] & 0xC0) != 0x80) return false;
        }
        i += extra + 1;
    }
    return true;
}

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
