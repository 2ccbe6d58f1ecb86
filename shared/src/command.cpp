#include <shared/command.hpp>

#include <shared/little_endian.hpp>

namespace shared::hid::command {
namespace {

constexpr std::array<std::string_view, 8> command_names{
    "Noop", "Reset", "Bootloader", "ReadConfig", "ReplaceTlv", "CommitConfig", "Hardware", "ResetConfig",
};
constexpr std::array<std::string_view, 5> response_names{"Ack", "Nack", "ConfigData", "Noop", "Hardware"};
constexpr std::array<std::string_view, 7> nack_names{
    "InvalidCommand", "InvalidPayload", "UnknownTag", "InvalidConfig", "FlashWriteFailed", "Busy", "ConfigTooLarge",
};

template <std::size_t N>
std::string_view table_name(const std::array<std::string_view, N>& names, std::uint8_t value) {
    // A cast can put any byte into the enum; such a value has no name.
    return value < N ? names[value] : std::string_view{"?"};
}

}  // namespace

void Header::encode(std::span<std::uint8_t> out) const {
    if (out.size() < header_size) return;
    out[0] = kind;
    out[1] = seq;
    store_le16(out, 2, total_len);
    store_le16(out, 4, offset);
    out[6] = len;
}

std::optional<Header> Header::parse(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < header_size) return std::nullopt;
    return Header{
        .kind = bytes[0],
        .seq = bytes[1],
        .total_len = load_le16(bytes, 2),
        .offset = load_le16(bytes, 4),
        .len = bytes[6],
    };
}

std::string Header::debug() const {
    std::string out = "Header { kind: ";
    out += std::to_string(kind);
    out += ", seq: ";
    out += std::to_string(seq);
    out += ", total_len: ";
    out += std::to_string(total_len);
    out += ", offset: ";
    out += std::to_string(offset);
    out += ", len: ";
    out += std::to_string(len);
    out += " }";
    return out;
}

std::expected<CommandKind, UnknownCode> command_kind_from_byte(std::uint8_t value) {
    if (value >= command_names.size()) return std::unexpected(UnknownCode{value});
    return static_cast<CommandKind>(value);
}

std::expected<ResponseKind, UnknownCode> response_kind_from_byte(std::uint8_t value) {
    if (value >= response_names.size()) return std::unexpected(UnknownCode{value});
    return static_cast<ResponseKind>(value);
}

std::expected<NackCode, UnknownCode> nack_code_from_byte(std::uint8_t value) {
    if (value >= nack_names.size()) return std::unexpected(UnknownCode{value});
    return static_cast<NackCode>(value);
}

std::string_view name(CommandKind kind) { return table_name(command_names, to_byte(kind)); }
std::string_view name(ResponseKind kind) { return table_name(response_names, to_byte(kind)); }
std::string_view name(NackCode code) { return table_name(nack_names, to_byte(code)); }

std::vector<Report> split_response(std::uint8_t kind, std::uint8_t seq, std::span<const std::uint8_t> payload) {
    std::vector<Report> reports;
    if (payload.size() > message_max) return reports;
    reports.reserve(payload.empty() ? 1 : (payload.size() + response_chunk_max - 1) / response_chunk_max);
    const auto total = static_cast<std::uint16_t>(payload.size());
    std::size_t offset = 0;
    do {
        const std::size_t len = std::min(payload.size() - offset, response_chunk_max);
        Report& report = reports.emplace_back();
        report.fill(0);
        const Header header{kind, seq, total, static_cast<std::uint16_t>(offset), static_cast<std::uint8_t>(len)};
        header.encode(report);
        std::copy_n(payload.begin() + static_cast<std::ptrdiff_t>(offset), len, report.begin() + header_size);
        offset += len;
    } while (offset < payload.size());
    return reports;
}

std::expected<bool, ChunkFault> Reassembly::accept(const Header& header, std::span<const std::uint8_t> chunk) {
    const std::size_t gathered = data_.size();
    if (header.len > chunk_max_ || header.offset != gathered || gathered + header.len > header.total_len ||
        chunk.size() < header.len) {
        return std::unexpected(ChunkFault::BadChunk);
    }
    if (total_ && *total_ != header.total_len) return std::unexpected(ChunkFault::InconsistentTotal);

    total_ = header.total_len;
    data_.insert(data_.end(), chunk.begin(), chunk.begin() + header.len);
    return data_.size() == header.total_len;
}

std::optional<std::expected<NackCode, UnknownCode>> nack_code_of(std::span<const std::uint8_t> payload) {
    if (payload.empty()) return std::nullopt;
    return nack_code_from_byte(payload.front());
}

}  // namespace shared::hid::command
