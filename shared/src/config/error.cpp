#include <shared/config/error.hpp>

namespace shared::config::error {
namespace {

std::string num(std::size_t value) { return std::to_string(value); }

// CRCs read best at a fixed width: "0x" and eight lower-case digits.
std::string crc(std::uint32_t value) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out = "0x";
    for (int shift = 28; shift >= 0; shift -= 4) out += digits[(value >> shift) & 0xF];
    return out;
}

template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};

}  // namespace

std::string ConfigError::message() const {
    return std::visit(
        Overloaded{
            [](const NotPresent&) -> std::string { return "config not present"; },
            [](const BadMagic&) -> std::string { return "bad config magic"; },
            [](const Truncated& e) {
                return "config truncated: need " + num(e.needed) + " bytes, have " + num(e.available);
            },
            [](const UnsupportedVersion& e) { return "unsupported config version " + num(e.version); },
            [](const ValueTooLong& e) { return "config value too long: " + num(e.len) + " > " + num(e.max); },
            [](const BadValueLength& e) {
                return "bad value length for tag " + e.tag.debug() + ": expected " + num(e.expected) + ", got " +
                       num(e.actual);
            },
            [](const InvalidUtf8& e) { return "invalid UTF-8 for tag " + e.tag.debug(); },
            [](const Invalid& e) { return "config validation failed (" + num(e.errors) + " errors)"; },
            [](const UnknownTag& e) { return "unknown config tag " + e.tag.debug(); },
            [](const InvalidHardwareInfo&) -> std::string { return "invalid hardware info"; },
            [](const TooManyTlvs&) -> std::string { return "too many TLVs"; },
            [](const TrailingBytes& e) { return "trailing config bytes: " + num(e.count); },
            [](const CrcMismatch& e) { return "CRC mismatch: expected " + crc(e.expected) + ", got " + crc(e.actual); },
            [](const Missing& e) { return "missing config tag " + e.tag.debug(); },
            [](const BufferTooSmall& e) {
                return "buffer too small: need " + num(e.needed) + ", have " + num(e.available);
            },
            [](const ConfigTooLarge& e) { return "config too large: " + num(e.count); },
        },
        value_);
}

}  // namespace shared::config::error
