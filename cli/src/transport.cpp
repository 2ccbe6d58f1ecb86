#include <cli/transport.hpp>

#include <algorithm>

#include <shared/interfaces.hpp>

#include <cli/byte_lists.hpp>
#include <cli/discovery.hpp>
#include <log/log.hpp>

namespace vorl {

using namespace shared::hid::command;

namespace {

DeviceError fail(const char* text) { return DeviceError::message(text); }

// The code of a Nack is its first payload byte; a byte outside the table is no code.
DeviceError refused(const ResponseReport& report, std::uint8_t seq) {
    const auto code = nack_code_from_byte(report.buffer[header_size]);
    if (code) {
        log::error("nack seq={} code=Some({})", seq, name(*code));
        return nack_error(*code);
    }
    log::error("nack seq={} code=None", seq);
    return nack_error(std::nullopt);
}

}  // namespace

DeviceResult<CommandChannel> open_command(hid::HidAccess& hid, const hid::HidInterface& device) {
    log::debug("opening command interface");
    auto reader = hid.open_input(device);
    if (!reader) return std::unexpected(reader.error());
    auto handle = hid.open_feature(device);
    if (!handle) return std::unexpected(handle.error());  // the reader closes as it goes out of scope
    return CommandChannel{std::move(*reader), std::move(*handle)};
}

DeviceResult<CommandChannel> find_and_open_command(hid::HidAccess& hid, UsbVidPid device) {
    auto found = find_device(hid, device, shared::hid::command_usage);
    if (!found) return std::unexpected(found.error());
    return open_command(hid, *found);
}

DeviceResult<void> send_command(hid::FeatureWriter& handle, std::uint8_t seq, CommandKind kind,
                                std::span<const std::uint8_t> payload) {
    if (payload.size() > message_max) return std::unexpected(fail("command payload too large"));
    log::info("sending {} seq={} ({} payload bytes)", name(kind), seq, payload.size());
    DeviceResult<void> outcome;
    split_command(to_byte(kind), seq, payload, [&](const Report& report, const Header& header) {
        log::debug("tx seq={} offset={}/{} len={}: {}", seq, header.offset, header.total_len, header.len,
                   HexList{std::span(report).subspan(1)});
        outcome = handle.write(report);
        return outcome.has_value();
    });
    return outcome;
}

DeviceResult<ResponseReport> read_header_report(hid::InputReader& reader) {
    ResponseReport report{};
    auto received = reader.read(report.buffer, response_timeout);
    if (!received) return std::unexpected(received.error());
    if (!*received) return std::unexpected(fail("timed out waiting for device response"));
    report.n = std::min(**received, report.buffer.size());  // a backend never delivers more, but a count is only a claim
    const auto header = Header::parse(std::span(report.buffer).first(report.n));
    if (!header) return std::unexpected(fail("invalid HID response"));
    report.header = *header;
    log::debug("rx {}: {}", header->debug(), HexList{std::span(report.buffer).first(report.n)});
    if (report.n < header_size + header->len) {
        log::error("invalid response length: header {} in {} bytes", header->len, report.n);
        return std::unexpected(fail("invalid HID response length"));
    }
    return report;
}

DeviceResult<void> wait_ack(hid::InputReader& reader, std::uint8_t seq) {
    log::debug("waiting for ACK seq={}", seq);
    for (;;) {
        auto report = read_header_report(reader);
        if (!report) return std::unexpected(report.error());
        const Header& header = report->header;
        if (header.seq != seq) {
            log::debug("ignoring stale response for seq={}", header.seq);
            continue;
        }
        const auto kind = response_kind_from_byte(header.kind);
        if (!kind) {
            log::error("invalid response kind {}", header.kind);
            return std::unexpected(fail("invalid response kind"));
        }
        switch (*kind) {
        case ResponseKind::Ack: log::info("acknowledged seq={}", seq); return {};
        case ResponseKind::Nack: return std::unexpected(refused(*report, seq));
        case ResponseKind::Noop: continue;
        case ResponseKind::ConfigData:
        case ResponseKind::Hardware:
            log::error("expected ACK seq={} but got data", seq);
            return std::unexpected(fail("unexpected data"));
        }
    }
}

DeviceResult<std::vector<std::uint8_t>> read_message(hid::InputReader& reader, std::uint8_t seq,
                                                     ResponseKind expected) {
    Reassembly message(response_chunk_max);
    for (;;) {
        auto report = read_header_report(reader);
        if (!report) return std::unexpected(report.error());
        const Header& header = report->header;
        if (header.seq != seq) continue;
        const auto kind = response_kind_from_byte(header.kind);
        if (!kind) {
            log::error("invalid response kind {}", header.kind);
            return std::unexpected(fail("invalid response kind"));
        }
        if (*kind == expected) {
            // len is at most 57 once accepted, and the report held 7 + len bytes.
            const auto chunk = std::span(report->buffer).subspan(header_size, std::min<std::size_t>(header.len, response_chunk_max));
            const auto gathered = message.data().size();
            const auto accepted = message.accept(header, chunk);
            if (!accepted && accepted.error() == ChunkFault::BadChunk) {
                log::error("invalid chunk: offset={} len={} total={} received={}", header.offset, header.len,
                           header.total_len, gathered);
                return std::unexpected(fail("invalid response chunk"));
            }
            if (!accepted) {
                log::error("inconsistent response length: {} != {}", message.total().value_or(0), header.total_len);
                return std::unexpected(fail("inconsistent response length"));
            }
            log::debug("rx chunk seq={} offset={}/{} len={}", seq, header.offset, header.total_len, header.len);
            if (*accepted) {
                log::info("received {} bytes seq={}", header.total_len, seq);
                return message.take();
            }
            continue;
        }
        switch (*kind) {
        case ResponseKind::Ack:
        case ResponseKind::Noop: continue;
        case ResponseKind::Nack: return std::unexpected(refused(*report, seq));
        default:
            log::error("unexpected response {}, wanted {}", name(*kind), name(expected));
            return std::unexpected(fail("unexpected response"));
        }
    }
}

DeviceError nack_error(std::optional<NackCode> code) {
    if (!code) return DeviceError::message("device rejected command");
    return DeviceError::message(fmt::format("device rejected command: {}", name(*code)));
}

}  // namespace vorl
