#include <shared/config/container.hpp>

#include <shared/little_endian.hpp>

#include <shared/config/schema.hpp>

namespace shared::config::container {

ConfigResult<ConfigV1> ConfigV1::parse(std::span<const std::uint8_t> body) {
    const std::size_t size = body.size();
    if (size < 2) return std::unexpected(error::Truncated{2, size});
    const std::size_t count = load_le16(body);

    // The count comes from the device, so it bounds nothing by itself: each
    // entry must parse from the bytes that are there, and the list refuses the
    // 65th entry.
    ConfigV1 config;
    std::size_t pos = 2;
    for (std::size_t i = 0; i < count; ++i) {
        auto parsed = Tlv::parse(body.subspan(pos));
        if (!parsed) return std::unexpected(parsed.error());
        if (auto r = config.tlvs.push(parsed->first); !r) return std::unexpected(r.error());
        pos += parsed->second;
    }
    if (pos != size) return std::unexpected(error::TrailingBytes{size - pos});
    if (auto r = config.validate(); !r) return std::unexpected(r.error());
    return config;
}

ConfigResult<void> ConfigV1::validate() const {
    if (auto config = DeviceConfig::from_tlvs(tlvs); !config) return std::unexpected(config.error());
    return {};
}

std::vector<std::uint8_t> ConfigV1::encode() const {
    std::vector<std::uint8_t> out;
    const auto count = static_cast<std::uint16_t>(tlvs.size());
    append_le16(out, count);
    for (const Tlv& tlv : tlvs.items()) tlv.encode(out);
    return out;
}

ConfigResult<ConfigSnapshot> ConfigSnapshot::parse(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return std::unexpected(error::Truncated{1, 0});
    auto config = ConfigV1::parse(bytes.subspan(1));
    if (!config) return std::unexpected(config.error());
    return ConfigSnapshot{std::move(*config), bytes[0]};
}

std::vector<std::uint8_t> ConfigSnapshot::encode() const {
    std::vector<std::uint8_t> out{active_slot};
    const auto body = config.encode();
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

}  // namespace shared::config::container
