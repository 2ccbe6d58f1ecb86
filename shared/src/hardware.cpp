#include <shared/hardware.hpp>

#include <algorithm>

namespace shared::hardware {

config::ConfigResult<HardwareInfo> HardwareInfo::parse(std::span<const std::uint8_t> bytes) {
    namespace error = config::error;
    const std::size_t n = bytes.size();
    if (n <= 16) return std::unexpected(error::Truncated{17, n});

    const std::size_t dac_len = bytes[16];
    if (n < 18 + dac_len) return std::unexpected(error::Truncated{18 + dac_len, n});
    // A name the record cannot hold is a malformed record, whatever the
    // string type would call it.
    auto dac = config::ConfigString<32>::decode(config::ConfigTag{0}, bytes.subspan(17, dac_len));
    if (!dac) return std::unexpected(error::InvalidHardwareInfo{});

    const std::size_t version_len = bytes[17 + dac_len];
    const std::size_t end = 18 + dac_len + version_len;
    if (n < end) return std::unexpected(error::Truncated{end, n});
    auto version = config::ConfigString<128>::decode(config::ConfigTag{0}, bytes.subspan(18 + dac_len, version_len));
    if (!version) return std::unexpected(error::InvalidHardwareInfo{});

    if (n > end) return std::unexpected(error::TrailingBytes{n - end});

    HardwareInfo info{};
    std::copy_n(bytes.begin(), info.uuid.size(), info.uuid.begin());
    info.dac = *dac;
    info.version = *version;
    return info;
}

std::vector<std::uint8_t> HardwareInfo::encode() const {
    std::vector<std::uint8_t> out(uuid.begin(), uuid.end());
    // Both texts are bounded by their capacities (32 and 128), so each length fits its byte.
    out.push_back(static_cast<std::uint8_t>(dac.as_bytes().size()));
    out.insert(out.end(), dac.as_bytes().begin(), dac.as_bytes().end());
    out.push_back(static_cast<std::uint8_t>(version.as_bytes().size()));
    out.insert(out.end(), version.as_bytes().begin(), version.as_bytes().end());
    return out;
}

}  // namespace shared::hardware
