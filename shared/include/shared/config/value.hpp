// Bounded value containers and the codecs of the value types a configuration
// entry can hold. Capacities are hard limits: a value that does not fit is
// refused with ValueTooLong, never truncated and never grown.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include <shared/config/error.hpp>
#include <shared/config/tag.hpp>
#include <shared/utf8.hpp>

namespace shared::config::value {

// Text values are strict UTF-8 (<shared/utf8.hpp>).
using shared::is_valid_utf8;

// An owned byte vector of at most 64 bytes.
class ConfigBytes {
public:
    static constexpr std::size_t capacity = 64;

    ConfigBytes() = default;
    static ConfigResult<ConfigBytes> from_slice(std::span<const std::uint8_t> bytes);
    // Appends; on failure (ValueTooLong { current + added, 64 }) the value is unchanged.
    ConfigResult<void> extend_from_slice(std::span<const std::uint8_t> bytes);

    std::span<const std::uint8_t> as_slice() const { return {bytes_.data(), len_}; }
    std::size_t size() const { return len_; }
    // "ConfigBytes([9, 18])"
    std::string debug() const;

    friend bool operator==(const ConfigBytes& a, const ConfigBytes& b) {
        return std::ranges::equal(a.as_slice(), b.as_slice());
    }

private:
    std::array<std::uint8_t, capacity> bytes_{};
    std::size_t len_ = 0;
};

// An owned UTF-8 text of at most N bytes (not characters); always valid UTF-8.
template <std::size_t N>
class ConfigString {
public:
    static constexpr std::size_t capacity = N;

    ConfigString() = default;

    // Fails with ValueTooLong { byte length, N }. The text must be valid UTF-8
    // (use decode for bytes from outside).
    static ConfigResult<ConfigString> try_from(std::string_view text) {
        if (text.size() > N) return std::unexpected(error::ValueTooLong{text.size(), N});
        ConfigString s;
        std::copy(text.begin(), text.end(), s.text_.begin());
        s.len_ = text.size();
        return s;
    }

    // InvalidUtf8 { tag } first, then ValueTooLong { byte count, N }.
    static ConfigResult<ConfigString> decode(ConfigTag tag, std::span<const std::uint8_t> bytes) {
        if (!is_valid_utf8(bytes)) return std::unexpected(error::InvalidUtf8{tag});
        if (bytes.size() > N) return std::unexpected(error::ValueTooLong{bytes.size(), N});
        ConfigString s;
        std::copy(bytes.begin(), bytes.end(), s.text_.begin());
        s.len_ = bytes.size();
        return s;
    }

    ConfigResult<void> encode(ConfigBytes& out) const { return out.extend_from_slice(as_bytes()); }

    std::string_view as_str() const { return {text_.data(), len_}; }
    std::span<const std::uint8_t> as_bytes() const {
        return {reinterpret_cast<const std::uint8_t*>(text_.data()), len_};
    }

    friend bool operator==(const ConfigString& a, const ConfigString& b) { return a.as_str() == b.as_str(); }

private:
    std::array<char, N> text_{};
    std::size_t len_ = 0;
};

// The codec of a value type: decode(tag, bytes) and encode(value, out).
template <class T>
struct ConfigValue;

template <>
struct ConfigValue<std::uint16_t> {
    // Exactly 2 little-endian bytes, else BadValueLength { tag, 2, count }.
    static ConfigResult<std::uint16_t> decode(ConfigTag tag, std::span<const std::uint8_t> bytes);
    static ConfigResult<void> encode(std::uint16_t value, ConfigBytes& out);
};

template <std::size_t N>
struct ConfigValue<ConfigString<N>> {
    static ConfigResult<ConfigString<N>> decode(ConfigTag tag, std::span<const std::uint8_t> bytes) {
        return ConfigString<N>::decode(tag, bytes);
    }
    static ConfigResult<void> encode(const ConfigString<N>& value, ConfigBytes& out) { return value.encode(out); }
};

}  // namespace shared::config::value

namespace shared::config {
using value::ConfigBytes;
using value::ConfigString;
using value::ConfigValue;
}  // namespace shared::config
