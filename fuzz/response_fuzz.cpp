// Answers from a hostile device: whatever the command interface sends back, a
// command session's exchange ends with a value or a failure of the transport
// or of the answer, stops reading at the report that decided it, and a message it
// returns is exactly the payload that the chunks for it carried.
//
// Input: byte 0 picks the exchange (bit 0: a request answered by a message
// rather than a command answered by an Ack; bit 1: a Hardware reply rather
// than ConfigData), byte 1 bit 0 makes the acknowledged command the first of
// an update (sequence number 1) rather than a stand-alone one (0), then
// reader events (fuzz_support.hpp).
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <shared/command.hpp>

#include <units/command_session.hpp>
#include "fuzz_support.hpp"

namespace {

using namespace vorl;
using namespace vorl::units;
using namespace shared::hid::command;

// What the device delivered into the transport's 64-byte buffer.
std::span<const std::uint8_t> delivered(const std::vector<std::uint8_t>& bytes) {
    return std::span(bytes).first(std::min(bytes.size(), report_size));
}

// A failure of the transport or of the answer: the unit gone, the HID
// layer failing, no answer in time, a Nack, or an answer that cannot be
// understood. Never one of another layer (a configuration, a search).
bool is_transport_failure(const Failure& failure) {
    switch (failure.kind) {
    case FailureKind::Disconnected: return true;
    case FailureKind::Io: return failure.layer && failure.layer->text() == "hid failure";
    case FailureKind::Timeout: return failure.protocol == ProtocolFault::NoResponse;
    case FailureKind::Rejected: return true;  // a Nack, of a known code or not
    case FailureKind::Protocol:
        return failure.protocol != ProtocolFault::None && failure.protocol != ProtocolFault::PayloadTooLarge &&
               failure.protocol != ProtocolFault::BadConfig && failure.protocol != ProtocolFault::BadHardware;
    default: return false;
    }
}

// Every event up to the one that decided, and that one; past the end of the
// script the device was silent.
struct Consumed {
    std::span<const test::ReaderEvent> events;
    bool silence;  // the last read found nothing left in the script
};

std::optional<Header> header_of(const test::ReaderEvent& event) {
    const auto* bytes = std::get_if<std::vector<std::uint8_t>>(&event);
    if (bytes == nullptr) return std::nullopt;
    return Header::parse(delivered(*bytes));
}

void check_failure(const Failure& failure, const Consumed& consumed) {
    FUZZ_CHECK(is_transport_failure(failure));
    const bool timed_out = failure.kind == FailureKind::Timeout;
    const test::ReaderEvent* last = consumed.events.empty() ? nullptr : &consumed.events.back();
    FUZZ_CHECK(timed_out == (consumed.silence || (last && std::holds_alternative<test::Timeout>(*last))));
    const bool failed_read = last && !consumed.silence && std::holds_alternative<DeviceError>(*last);
    FUZZ_CHECK(failed_read == failure.layer.has_value());
}

void check_ack(std::uint8_t seq, const Consumed& consumed) {
    FUZZ_CHECK(!consumed.silence && !consumed.events.empty());
    for (std::size_t i = 0; i < consumed.events.size(); ++i) {
        const auto header = header_of(consumed.events[i]);
        FUZZ_CHECK(header.has_value());
        if (header->seq != seq) continue;
        const bool last = i + 1 == consumed.events.size();
        FUZZ_CHECK(header->kind == to_byte(last ? ResponseKind::Ack : ResponseKind::Noop));
    }
}

void check_message(std::uint8_t seq, ResponseKind expected, const std::vector<std::uint8_t>& message,
                   const Consumed& consumed) {
    FUZZ_CHECK(!consumed.silence && !consumed.events.empty());
    // Every chunk of the expected kind was accepted (a refused one ends the
    // exchange), so the message is all of them, in the order they came: each
    // at the offset where the one before ended, all announcing one total.
    std::vector<std::uint8_t> chunks;
    std::optional<Header> final_header;
    for (const auto& event : consumed.events) {
        const auto header = header_of(event);
        FUZZ_CHECK(header.has_value());
        if (header->seq != seq || header->kind != to_byte(expected)) continue;
        const auto bytes = delivered(std::get<std::vector<std::uint8_t>>(event));
        FUZZ_CHECK(header->len <= response_chunk_max && bytes.size() >= header_size + header->len);
        FUZZ_CHECK(header->offset == chunks.size());
        FUZZ_CHECK(!final_header || final_header->total_len == header->total_len);
        chunks.insert(chunks.end(), bytes.begin() + header_size, bytes.begin() + header_size + header->len);
        final_header = header;
    }
    FUZZ_CHECK(final_header && final_header == header_of(consumed.events.back()));
    FUZZ_CHECK(message.size() == final_header->total_len);
    FUZZ_CHECK(chunks == message);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    vorl::fuzz::silence_logger();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const bool message = (data[0] & 1) != 0;
    const ResponseKind expected = (data[0] & 2) != 0 ? ResponseKind::Hardware : ResponseKind::ConfigData;
    const bool update = !message && (data[1] & 1) != 0;
    const std::uint8_t seq = update ? 1 : 0;
    const auto events = fuzz::decode_events(std::span(data + 2, size - 2));

    auto reader = std::make_unique<test::ScriptedReader>(events);
    auto writer = std::make_unique<test::RecordingWriter>();
    const test::ScriptedReader& reads = *reader;
    const test::RecordingWriter& sent = *writer;
    units::CommandSession session(std::move(reader), std::move(writer));
    const auto outcome = [&]() -> Result<std::vector<std::uint8_t>> {
        if (message) {
            // The recording writer takes every report: only the answer can fail.
            return session.request(CommandKind::ReadConfig, expected);
        }
        auto acked =
            update ? session.update_command(CommandKind::CommitConfig) : session.command(CommandKind::ResetConfig);
        if (!acked) return std::unexpected(acked.error());
        return std::vector<std::uint8_t>{};
    }();

    // The command went out once, with the exchange's sequence number.
    FUZZ_CHECK(sent.written.size() == 1 && sent.written[0].size() == report_size);
    FUZZ_CHECK(Header::parse(std::span(sent.written[0]).subspan(1))->seq == seq);
    FUZZ_CHECK(reads.reads >= 1 && reads.reads <= events.size() + 1);
    const Consumed consumed{std::span(events).first(std::min(reads.reads, events.size())), reads.reads > events.size()};
    if (!outcome) {
        check_failure(outcome.error(), consumed);
    } else if (message) {
        check_message(seq, expected, *outcome, consumed);
    } else {
        check_ack(seq, consumed);
    }
    return 0;
}
