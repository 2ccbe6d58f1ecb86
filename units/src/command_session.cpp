#include <units/command_session.hpp>

#include <algorithm>
#include <optional>

#include <shared/interfaces.hpp>

#include <log/log.hpp>
#include <units/byte_lists.hpp>

namespace vorl::units {

using namespace shared::hid::command;

namespace {

// The sequence number of every exchange that is not part of an update.
constexpr std::uint8_t stand_alone_seq = 0;

struct ResponseReport {
    Report buffer;
    std::size_t received;  // bytes the layer placed in the buffer; the rest stays zero
    Header header;
};

Failure fail(ProtocolFault fault) {
    Failure made = failure(FailureKind::Protocol, Operation::Exchange);
    made.protocol = fault;
    return made;
}

Failure nack_error(std::optional<NackCode> code) {
    Failure made = failure(FailureKind::Rejected, Operation::Exchange);
    made.nack = code;
    return made;
}

// The code is taken from the byte after the header whatever the header's len
// says, so a Nack announcing no payload still names the code its buffer holds
// there (InvalidCommand when the device sent nothing), as it always has.
Failure refused(const ResponseReport& report, std::uint8_t seq) {
    const auto code = nack_code_of(std::span(report.buffer).subspan(header_size));
    if (code && *code) {
        log::error("nack seq={} code=Some({})", seq, name(**code));
        return nack_error(**code);
    }
    log::error("nack seq={} code=None", seq);
    return nack_error(std::nullopt);
}

Result<void> send_command(hid::FeatureWriter& writer, std::uint8_t seq, CommandKind kind,
                          std::span<const std::uint8_t> payload) {
    if (payload.size() > message_max) return std::unexpected(fail(ProtocolFault::PayloadTooLarge));
    log::info("sending {} seq={} ({} payload bytes)", name(kind), seq, payload.size());
    DeviceResult<void> outcome;
    split_command(to_byte(kind), seq, payload, [&](const Report& report, const Header& header) {
        log::debug("tx seq={} offset={}/{} len={}: {}", seq, header.offset, header.total_len, header.len,
                   HexList{std::span(report).subspan(1)});
        outcome = writer.write(report);
        return outcome.has_value();
    });
    if (!outcome) return layer_failure(outcome.error(), Operation::Exchange);
    return {};
}

Result<ResponseReport> read_response_report(hid::InputReader& reader) {
    ResponseReport report{};
    auto received = reader.read(report.buffer, response_timeout);
    if (!received) return layer_failure(received.error(), Operation::Exchange);
    if (!*received) {
        Failure late = fail(ProtocolFault::NoResponse);
        late.kind = FailureKind::Timeout;
        late.waited = response_timeout;
        return std::unexpected(std::move(late));
    }
    // A backend never delivers more, but a count is only a claim.
    report.received = std::min(**received, report.buffer.size());
    const auto delivered = std::span(report.buffer).first(report.received);
    const auto header = Header::parse(delivered);
    if (!header) return std::unexpected(fail(ProtocolFault::BadHeader));
    report.header = *header;
    log::debug("rx {}: {}", header->debug(), HexList{delivered});
    if (report.received < header_size + header->len) {
        log::error("invalid response length: header {} in {} bytes", header->len, report.received);
        return std::unexpected(fail(ProtocolFault::BadLength));
    }
    return report;
}

Failure invalid_kind(std::uint8_t kind) {
    log::error("invalid response kind {}", kind);
    return fail(ProtocolFault::BadKind);
}

Result<void> wait_ack(hid::InputReader& reader, std::uint8_t seq) {
    log::debug("waiting for ACK seq={}", seq);
    for (;;) {
        auto report = read_response_report(reader);
        if (!report) return std::unexpected(report.error());
        const Header& header = report->header;
        if (header.seq != seq) {
            log::debug("ignoring stale response for seq={}", header.seq);
            continue;
        }
        const auto kind = response_kind_from_byte(header.kind);
        if (!kind) return std::unexpected(invalid_kind(header.kind));
        switch (*kind) {
        case ResponseKind::Ack: log::info("acknowledged seq={}", seq); return {};
        case ResponseKind::Nack: return std::unexpected(refused(*report, seq));
        case ResponseKind::Noop: continue;
        case ResponseKind::ConfigData:
        case ResponseKind::Hardware:
            log::error("expected ACK seq={} but got data", seq);
            return std::unexpected(fail(ProtocolFault::UnexpectedData));
        }
    }
}

// Adds one chunk of the awaited message; true once the message is whole.
Result<bool> gather(Reassembly& message, const ResponseReport& report) {
    const Header& header = report.header;
    // The report held 7 + len bytes; a len above 57 is refused by accept.
    const auto chunk =
        std::span(report.buffer).subspan(header_size, std::min<std::size_t>(header.len, response_chunk_max));
    const auto gathered = message.data().size();
    const auto accepted = message.accept(header, chunk);
    if (!accepted && accepted.error() == ChunkFault::BadChunk) {
        log::error("invalid chunk: offset={} len={} total={} received={}", header.offset, header.len, header.total_len,
                   gathered);
        return std::unexpected(fail(ProtocolFault::BadChunk));
    }
    if (!accepted) {
        log::error("inconsistent response length: {} != {}", message.total().value_or(0), header.total_len);
        return std::unexpected(fail(ProtocolFault::InconsistentLength));
    }
    log::debug("rx chunk seq={} offset={}/{} len={}", header.seq, header.offset, header.total_len, header.len);
    return *accepted;
}

Result<std::vector<std::uint8_t>> read_message(hid::InputReader& reader, std::uint8_t seq, ResponseKind expected) {
    Reassembly message(response_chunk_max);
    for (;;) {
        auto report = read_response_report(reader);
        if (!report) return std::unexpected(report.error());
        const Header& header = report->header;
        if (header.seq != seq) continue;
        const auto kind = response_kind_from_byte(header.kind);
        if (!kind) return std::unexpected(invalid_kind(header.kind));
        if (*kind == expected) {
            auto complete = gather(message, *report);
            if (!complete) return std::unexpected(complete.error());
            if (!*complete) continue;
            log::info("received {} bytes seq={}", header.total_len, seq);
            return message.take();
        }
        switch (*kind) {
        case ResponseKind::Ack:
        case ResponseKind::Noop: continue;
        case ResponseKind::Nack: return std::unexpected(refused(*report, seq));
        default:
            log::error("unexpected response {}, wanted {}", name(*kind), name(expected));
            return std::unexpected(fail(ProtocolFault::UnexpectedResponse));
        }
    }
}

}  // namespace

Result<CommandSession> CommandSession::open(hid::HidAccess& hid, const hid::HidInterface& interface) {
    log::debug("opening command interface");
    auto reader = hid.open_input(interface);
    if (!reader) return layer_failure(reader.error(), Operation::Open);
    auto writer = hid.open_feature(interface);
    if (!writer) return layer_failure(writer.error(), Operation::Open);  // the reader closes as it goes out of scope
    return CommandSession(std::move(*reader), std::move(*writer));
}

CommandSession::CommandSession(std::unique_ptr<hid::InputReader> reader, std::unique_ptr<hid::FeatureWriter> writer)
    : reader_(std::move(reader)), writer_(std::move(writer)) {}

Result<std::vector<std::uint8_t>> CommandSession::request(CommandKind kind, ResponseKind answer) {
    if (auto sent = send_request(kind); !sent) return std::unexpected(sent.error());
    return read_answer(answer);
}

// A report still queued from an earlier exchange (a chunk the unit sent
// twice, an answer given up on) carries the same sequence number as the next
// stand-alone answer would: it is read off before the next request, so it
// can never pass for that answer. A unit that keeps sending is read at most
// this many reports.
constexpr std::size_t queued_max = 64;

void CommandSession::drop_queued() {
    if (!exchanged_) {
        exchanged_ = true;
        return;
    }
    for (std::size_t i = 0; i < queued_max; ++i) {
        Report report{};
        auto read = reader_->read(report, std::chrono::milliseconds(0));
        if (!read || !*read) return;
        const auto header = Header::parse(std::span<const std::uint8_t>(report).first(**read));
        log::debug("dropped a report left from an earlier exchange: {}",
                   header ? header->debug() : fmt::format("{} bytes", **read));
    }
}

Result<void> CommandSession::send_request(CommandKind kind) {
    drop_queued();
    return send_command(*writer_, stand_alone_seq, kind, {});
}

Result<std::vector<std::uint8_t>> CommandSession::read_answer(ResponseKind answer) {
    return read_message(*reader_, stand_alone_seq, answer);
}

Result<void> CommandSession::command(CommandKind kind) { return acknowledged(stand_alone_seq, kind, {}); }

Result<void> CommandSession::update_command(CommandKind kind, std::span<const std::uint8_t> payload) {
    ++last_update_seq_;  // wraps from 255 to 0
    return acknowledged(last_update_seq_, kind, payload);
}

Result<void> CommandSession::acknowledged(std::uint8_t seq, CommandKind kind, std::span<const std::uint8_t> payload) {
    drop_queued();
    if (auto sent = send_command(*writer_, seq, kind, payload); !sent) return sent;
    return wait_ack(*reader_, seq);
}

Result<void> send_unanswered(hid::FeatureWriter& writer, CommandKind kind) {
    return send_command(writer, stand_alone_seq, kind, {});
}

Result<CommandUnit> open_command(hid::HidAccess& hid, const UnitSelector& selector) {
    auto found = find_device(hid, selector, shared::hid::command_usage);
    if (!found) return std::unexpected(found.error());
    auto session = CommandSession::open(hid, *found);
    if (!session) return std::unexpected(about(session.error(), *found));
    return CommandUnit{std::move(*found), std::move(*session)};
}

}  // namespace vorl::units
