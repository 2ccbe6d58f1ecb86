// Framing of the command interface: the 7-byte chunk header, the code tables
// of commands, responses and refusals, and the rules that split a payload into
// 64-byte command reports and put a response message back together.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace shared::hid::command {

inline constexpr std::size_t header_size = 7;
inline constexpr std::size_t report_size = 64;
inline constexpr std::size_t command_chunk_max = 56;   // 64 - report ID - header
inline constexpr std::size_t response_chunk_max = 57;  // 64 - header
inline constexpr std::size_t message_max = 65535;

struct Header {
    std::uint8_t kind;
    std::uint8_t seq;
    std::uint16_t total_len;
    std::uint16_t offset;
    std::uint8_t len;

    // Writes the 7 encoded bytes to the start of `out` (at least 7 bytes;
    // a shorter `out` is left untouched rather than overrun).
    void encode(std::span<std::uint8_t> out) const;
    // Nothing when `bytes` is shorter than 7; kind and lengths are not checked.
    static std::optional<Header> parse(std::span<const std::uint8_t> bytes);
    // "Header { kind: 2, seq: 0, total_len: 120, offset: 57, len: 57 }"
    std::string debug() const;
    friend bool operator==(const Header&, const Header&) = default;
};

enum class CommandKind : std::uint8_t {
    Noop = 0,
    Reset = 1,
    Bootloader = 2,
    ReadConfig = 3,
    ReplaceTlv = 4,
    CommitConfig = 5,
    Hardware = 6,
    ResetConfig = 7,
};

enum class ResponseKind : std::uint8_t {
    Ack = 0,
    Nack = 1,
    ConfigData = 2,
    Noop = 3,
    Hardware = 4,
};

enum class NackCode : std::uint8_t {
    InvalidCommand = 0,
    InvalidPayload = 1,
    UnknownTag = 2,
    InvalidConfig = 3,
    FlashWriteFailed = 4,
    Busy = 5,
    ConfigTooLarge = 6,
};

// A byte outside a code table; carries the byte.
struct UnknownCode {
    std::uint8_t value;
    friend bool operator==(const UnknownCode&, const UnknownCode&) = default;
};

constexpr std::uint8_t to_byte(CommandKind kind) { return static_cast<std::uint8_t>(kind); }
constexpr std::uint8_t to_byte(ResponseKind kind) { return static_cast<std::uint8_t>(kind); }
constexpr std::uint8_t to_byte(NackCode code) { return static_cast<std::uint8_t>(code); }
std::expected<CommandKind, UnknownCode> command_kind_from_byte(std::uint8_t value);
std::expected<ResponseKind, UnknownCode> response_kind_from_byte(std::uint8_t value);
std::expected<NackCode, UnknownCode> nack_code_from_byte(std::uint8_t value);

std::string_view name(CommandKind kind);
std::string_view name(ResponseKind kind);
std::string_view name(NackCode code);

using Report = std::array<std::uint8_t, report_size>;

// A Nack's payload is one byte, its code. The code of a received Nack is its
// first payload byte, looked up in the table; nothing for an empty payload.
// The byte is kept raw so that a device may send codes outside the table.
inline std::array<std::uint8_t, 1> nack_payload(std::uint8_t code) { return {code}; }
inline std::array<std::uint8_t, 1> nack_payload(NackCode code) { return {to_byte(code)}; }
std::optional<std::expected<NackCode, UnknownCode>> nack_code_of(std::span<const std::uint8_t> payload);

// Splits a payload (at most 65535 bytes) into command reports: byte 0 the
// report ID 0, bytes 1..7 the header, then up to 56 payload bytes, zeros after.
// Always at least one report, so an empty payload travels as one with len 0.
// Calls `sink(const Report&, const Header&)` per report in order and stops at
// the first sink that returns false; returns whether every report was taken.
// A payload above 65535 bytes has no valid header: nothing is sent, false.
template <class Sink>
bool split_command(std::uint8_t kind, std::uint8_t seq, std::span<const std::uint8_t> payload, Sink&& sink);

// The device side of the link: a response message as input reports (header
// in bytes 0..6, up to 57 payload bytes from byte 7, zeros after). Empty
// for a payload above 65535 bytes, which no header can describe.
std::vector<Report> split_response(std::uint8_t kind, std::uint8_t seq, std::span<const std::uint8_t> payload);

// Why a chunk was refused by a Reassembly.
enum class ChunkFault {
    BadChunk,           // len above the maximum, offset not at the end, or beyond total_len
    InconsistentTotal,  // total_len differs from the first accepted chunk's
};

// Puts one message back together from chunks of the expected kind and seq
// (the caller filters kind and seq). Shared by the tool (responses, 57-byte
// chunks) and the device (commands, 56-byte chunks).
class Reassembly {
public:
    explicit Reassembly(std::size_t chunk_max) : chunk_max_(chunk_max) {}

    // Checks in this order: len <= chunk_max, offset == gathered, gathered + len
    // <= total_len; then total_len equals the first accepted chunk's. On success
    // appends the first header.len bytes of `chunk` and returns whether the
    // message is complete. A `chunk` shorter than header.len is a BadChunk.
    // A refused chunk leaves the reassembly as it was.
    std::expected<bool, ChunkFault> accept(const Header& header, std::span<const std::uint8_t> chunk);

    const std::vector<std::uint8_t>& data() const { return data_; }
    std::vector<std::uint8_t> take() { return std::move(data_); }
    std::optional<std::uint16_t> total() const { return total_; }

private:
    std::size_t chunk_max_;
    std::vector<std::uint8_t> data_;
    std::optional<std::uint16_t> total_;
};

template <class Sink>
bool split_command(std::uint8_t kind, std::uint8_t seq, std::span<const std::uint8_t> payload, Sink&& sink) {
    if (payload.size() > message_max) return false;
    const auto total = static_cast<std::uint16_t>(payload.size());
    std::size_t offset = 0;
    do {
        const std::size_t len = std::min<std::size_t>(payload.size() - offset, command_chunk_max);
        Report report{};
        const Header header{kind, seq, total, static_cast<std::uint16_t>(offset), static_cast<std::uint8_t>(len)};
        header.encode(std::span(report).subspan(1, header_size));
        std::copy_n(payload.begin() + static_cast<std::ptrdiff_t>(offset), len, report.begin() + 1 + header_size);
        if (!sink(static_cast<const Report&>(report), header)) return false;
        offset += len;
    } while (offset < payload.size());
    return true;
}

}  // namespace shared::hid::command
