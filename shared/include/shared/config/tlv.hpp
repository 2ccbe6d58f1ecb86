// Configuration entries (tag, value) and the ordered list of at most 64 of
// them that the device stores, with the two byte encodings of an entry.
#pragma once

#include <algorithm>
#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <shared/config/error.hpp>
#include <shared/config/tag.hpp>
#include <shared/config/value.hpp>

namespace shared::config::tlv {

struct Tlv {
    ConfigTag tag;
    ConfigBytes value;

    // List encoding: tag (2), length L (2), L value bytes. Yields the entry and
    // the bytes used (4 + L). Checks: Truncated {4, R}, ValueTooLong {L, 64},
    // Truncated {4 + L, R}, in that order.
    static ConfigResult<std::pair<Tlv, std::size_t>> parse(std::span<const std::uint8_t> bytes);
    // Appends the list encoding to `out`.
    void encode(std::vector<std::uint8_t>& out) const;

    // "Tlv { tag: ConfigTag(1), value: ConfigBytes([9, 18]) }"
    std::string debug() const;
    friend bool operator==(const Tlv&, const Tlv&) = default;
};

// The payload of a ReplaceTlv command: the tag (2 bytes), then the value
// bytes directly; no length field, the value is the rest of the message.
std::vector<std::uint8_t> replace_tlv_payload(ConfigTag tag, std::span<const std::uint8_t> value);
// Nothing when the payload is shorter than the tag; the value is not checked.
struct ReplaceTlvPayload {
    ConfigTag tag;
    std::span<const std::uint8_t> value;
};
std::optional<ReplaceTlvPayload> parse_replace_tlv_payload(std::span<const std::uint8_t> payload);

// A configuration key: its tag, value type and (for some) default value.
//   struct K { using Value = ...; static constexpr ConfigTag tag{..};
//              static constexpr bool has_default = ...; static Value default_value(); };
template <class K>
concept ConfigKey = requires {
    typename K::Value;
    { K::tag } -> std::convertible_to<ConfigTag>;
    { K::has_default } -> std::convertible_to<bool>;
};

class TlvList {
public:
    static constexpr std::size_t capacity = 64;

    TlvList() = default;

    std::span<const Tlv> items() const { return {items_.data(), len_}; }
    std::size_t size() const { return len_; }
    bool empty() const { return len_ == 0; }

    // Fails with TooManyTlvs when 64 entries are held already.
    ConfigResult<void> push(Tlv tlv);
    // The first entry with that tag replaces its value in place; otherwise
    // appended (TooManyTlvs when full). Nothing else changes.
    ConfigResult<void> upsert(Tlv tlv);
    const Tlv* find(ConfigTag tag) const;

    // Nothing when no entry has K's tag; else the first such entry decoded.
    template <ConfigKey K>
    std::optional<ConfigResult<typename K::Value>> get() const {
        const Tlv* tlv = find(K::tag);
        if (tlv == nullptr) return std::nullopt;
        return ConfigValue<typename K::Value>::decode(K::tag, tlv->value.as_slice());
    }

    template <ConfigKey K>
    ConfigResult<void> set(const typename K::Value& value) {
        ConfigBytes bytes;
        if (auto r = ConfigValue<typename K::Value>::encode(value, bytes); !r) return r;
        return upsert(Tlv{K::tag, bytes});
    }

    // "TlvList { items: [Tlv { ... }, ...] }"
    std::string debug() const;

    friend bool operator==(const TlvList& a, const TlvList& b) { return std::ranges::equal(a.items(), b.items()); }

private:
    std::array<Tlv, capacity> items_{};
    std::size_t len_ = 0;
};

}  // namespace shared::config::tlv

namespace shared::config {
using tlv::parse_replace_tlv_payload;
using tlv::replace_tlv_payload;
using tlv::Tlv;
using tlv::TlvList;
}  // namespace shared::config
