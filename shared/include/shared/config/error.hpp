// The one error type of the configuration library, with the exact messages
// that reach the user. Some variants are produced only by the device firmware
// that shares this library; they exist here with their messages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include <shared/config/tag.hpp>

namespace shared::config::error {

struct NotPresent {
    friend bool operator==(const NotPresent&, const NotPresent&) = default;
};
struct BadMagic {
    friend bool operator==(const BadMagic&, const BadMagic&) = default;
};
struct Truncated {
    std::size_t needed;
    std::size_t available;
    friend bool operator==(const Truncated&, const Truncated&) = default;
};
struct UnsupportedVersion {
    std::uint16_t version;
    friend bool operator==(const UnsupportedVersion&, const UnsupportedVersion&) = default;
};
struct ValueTooLong {
    std::size_t len;
    std::size_t max;
    friend bool operator==(const ValueTooLong&, const ValueTooLong&) = default;
};
struct BadValueLength {
    ConfigTag tag;
    std::size_t expected;
    std::size_t actual;
    friend bool operator==(const BadValueLength&, const BadValueLength&) = default;
};
struct InvalidUtf8 {
    ConfigTag tag;
    friend bool operator==(const InvalidUtf8&, const InvalidUtf8&) = default;
};
struct Invalid {
    std::size_t errors;
    friend bool operator==(const Invalid&, const Invalid&) = default;
};
struct UnknownTag {
    ConfigTag tag;
    friend bool operator==(const UnknownTag&, const UnknownTag&) = default;
};
struct InvalidHardwareInfo {
    friend bool operator==(const InvalidHardwareInfo&, const InvalidHardwareInfo&) = default;
};
struct TooManyTlvs {
    friend bool operator==(const TooManyTlvs&, const TooManyTlvs&) = default;
};
struct TrailingBytes {
    std::size_t count;
    friend bool operator==(const TrailingBytes&, const TrailingBytes&) = default;
};
struct CrcMismatch {
    std::uint32_t expected;
    std::uint32_t actual;
    friend bool operator==(const CrcMismatch&, const CrcMismatch&) = default;
};
struct Missing {
    ConfigTag tag;
    friend bool operator==(const Missing&, const Missing&) = default;
};
struct BufferTooSmall {
    std::size_t needed;
    std::size_t available;
    friend bool operator==(const BufferTooSmall&, const BufferTooSmall&) = default;
};
struct ConfigTooLarge {
    std::size_t count;
    friend bool operator==(const ConfigTooLarge&, const ConfigTooLarge&) = default;
};

class ConfigError {
public:
    using Variant = std::variant<NotPresent, BadMagic, Truncated, UnsupportedVersion, ValueTooLong, BadValueLength,
                                 InvalidUtf8, Invalid, UnknownTag, InvalidHardwareInfo, TooManyTlvs, TrailingBytes,
                                 CrcMismatch, Missing, BufferTooSmall, ConfigTooLarge>;

    template <class V>
    requires std::is_constructible_v<Variant, V> ConfigError(V v)
        : value_(std::move(v)) {}  // NOLINT: implicit by design, `return std::unexpected(Truncated{..})`

    const Variant& value() const { return value_; }
    template <class V>
    const V* get_if() const {
        return std::get_if<V>(&value_);
    }

    // The display text, e.g. "config truncated: need 4 bytes, have 3".
    std::string message() const;

    friend bool operator==(const ConfigError&, const ConfigError&) = default;

private:
    Variant value_;
};

}  // namespace shared::config::error

namespace shared::config {
using error::ConfigError;
template <class T>
using ConfigResult = std::expected<T, ConfigError>;
}  // namespace shared::config
