#include <shared/config/tlv.hpp>

namespace shared::config::tlv {
namespace {

std::uint16_t read_u16(std::span<const std::uint8_t> bytes, std::size_t pos) {
    return static_cast<std::uint16_t>(bytes[pos] | (bytes[pos + 1] << 8));
}

void put_u16(std::vector<std::uint8_t>& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

}  // namespace

ConfigResult<std::pair<Tlv, std::size_t>> Tlv::parse(std::span<const std::uint8_t> bytes) {
    constexpr std::size_t head = 4;
    const std::size_t available = bytes.size();
    if (available < head) return std::unexpected(error::Truncated{head, available});
    const ConfigTag tag{read_u16(bytes, 0)};
    const std::size_t len = read_u16(bytes, 2);
    // The length is checked against the capacity before the bytes are looked
    // for, so an oversized entry is reported as such even at the end of a list.
    if (len > ConfigBytes::capacity) return std::unexpected(error::ValueTooLong{len, ConfigBytes::capacity});
    if (available < head + len) return std::unexpected(error::Truncated{head + len, available});
    auto value = ConfigBytes::from_slice(bytes.subspan(head, len));
    if (!value) return std::unexpected(value.error());
    return std::pair{Tlv{tag, *value}, head + len};
}

void Tlv::encode(std::vector<std::uint8_t>& out) const {
    put_u16(out, tag.value);
    put_u16(out, static_cast<std::uint16_t>(value.size()));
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

}  // namespace shared::config::tlv
