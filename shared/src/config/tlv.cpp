#include <shared/config/tlv.hpp>

#include <shared/little_endian.hpp>

namespace shared::config::tlv {

ConfigResult<std::pair<Tlv, std::size_t>> Tlv::parse(std::span<const std::uint8_t> bytes) {
    constexpr std::size_t head = 4;
    const std::size_t available = bytes.size();
    if (available < head) return std::unexpected(error::Truncated{head, available});
    const ConfigTag tag{load_le16(bytes, 0)};
    const std::size_t len = load_le16(bytes, 2);
    // The length is checked against the capacity before the bytes are looked
    // for, so an oversized entry is reported as such even at the end of a list.
    if (len > ConfigBytes::capacity) return std::unexpected(error::ValueTooLong{len, ConfigBytes::capacity});
    if (available < head + len) return std::unexpected(error::Truncated{head + len, available});
    auto value = ConfigBytes::from_slice(bytes.subspan(head, len));
    if (!value) return std::unexpected(value.error());
    return std::pair{Tlv{tag, *value}, head + len};
}

void Tlv::encode(std::vector<std::uint8_t>& out) const {
    append_le16(out, tag.value);
    append_le16(out, static_cast<std::uint16_t>(value.size()));
    const auto bytes = value.as_slice();
    out.insert(out.end(), bytes.begin(), bytes.end());
}

std::string Tlv::debug() const { return "Tlv { tag: " + tag.debug() + ", value: " + value.debug() + " }"; }

ConfigResult<void> TlvList::push(Tlv tlv) {
    if (len_ == capacity) return std::unexpected(error::TooManyTlvs{});
    items_[len_++] = std::move(tlv);
    return {};
}

ConfigResult<void> TlvList::upsert(Tlv tlv) {
    for (std::size_t i = 0; i < len_; ++i) {
        if (items_[i].tag == tlv.tag) {
            items_[i].value = std::move(tlv.value);
            return {};
        }
    }
    return push(std::move(tlv));
}

const Tlv* TlvList::find(ConfigTag tag) const {
    for (const Tlv& tlv : items()) {
        if (tlv.tag == tag) return &tlv;
    }
    return nullptr;
}

std::string TlvList::debug() const {
    std::string out = "TlvList { items: [";
    for (std::size_t i = 0; i < len_; ++i) {
        if (i != 0) out += ", ";
        out += items_[i].debug();
    }
    out += "] }";
    return out;
}

std::vector<std::uint8_t> replace_tlv_payload(ConfigTag tag, std::span<const std::uint8_t> value) {
    std::vector<std::uint8_t> payload;
    payload.reserve(2 + value.size());
    append_le16(payload, tag.value);
    payload.insert(payload.end(), value.begin(), value.end());
    return payload;
}

std::optional<ReplaceTlvPayload> parse_replace_tlv_payload(std::span<const std::uint8_t> payload) {
    if (payload.size() < 2) return std::nullopt;
    return ReplaceTlvPayload{ConfigTag{load_le16(payload)}, payload.subspan(2)};
}

}  // namespace shared::config::tlv
