#include <units/command_session.hpp>
#include <units/requests.hpp>

#include <gtest/gtest.h>

#include <numeric>

#include <test_support/fake_hid.hpp>

namespace vorl::units {
namespace {

using namespace test;
using shared::hid::command::CommandKind;
using shared::hid::command::Header;
using shared::hid::command::ResponseKind;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t Ack = 0, Nack = 1, ConfigData = 2, Noop = 3, Hardware = 4;

Bytes iota_bytes(std::size_t n, std::uint8_t first = 0) {
    Bytes bytes(n);
    std::iota(bytes.begin(), bytes.end(), first);
    return bytes;
}

Bytes slice(const Bytes& bytes, std::size_t offset, std::size_t len) {
    return {bytes.begin() + static_cast<std::ptrdiff_t>(offset),
            bytes.begin() + static_cast<std::ptrdiff_t>(offset + len)};
}

// A session over scripted handles, which stay reachable for the checks.
struct Scripted {
    ScriptedReader* reader;
    RecordingWriter* writer;
    CommandSession session;
};

Scripted scripted(std::vector<ReaderEvent> events) {
    auto reader = std::make_unique<ScriptedReader>(std::move(events));
    auto writer = std::make_unique<RecordingWriter>();
    ScriptedReader* reader_seen = reader.get();
    RecordingWriter* writer_seen = writer.get();
    return {reader_seen, writer_seen, CommandSession(std::move(reader), std::move(writer))};
}

Header written_header(const Bytes& report) { return *Header::parse(std::span(report).subspan(1)); }

using shared::hid::command::NackCode;

// The failures an exchange ends with.
Failure rejected(std::optional<NackCode> code) {
    Failure made = failure(FailureKind::Rejected, Operation::Exchange);
    made.nack = code;
    return made;
}
Failure protocol(ProtocolFault fault) {
    Failure made = failure(FailureKind::Protocol, Operation::Exchange);
    made.protocol = fault;
    return made;
}
Failure no_answer() {
    Failure made = protocol(ProtocolFault::NoResponse);
    made.kind = FailureKind::Timeout;
    made.waited = response_timeout;
    return made;
}
Failure of_layer(const DeviceError& error) { return from_layer(error, Operation::Exchange); }

std::string kind_of(const Failure& failure) { return std::string(kind_key(failure.kind)); }

struct AckCase {
    const char* name;
    std::vector<ReaderEvent> events;
    std::optional<Failure> error;  // nothing: acknowledged
};

// The first command of an update goes out with sequence number 1.
class AckedCommand : public ::testing::TestWithParam<AckCase> {};

TEST_P(AckedCommand, EndsAsExpected) {
    auto [reader, writer, session] = scripted(GetParam().events);
    const auto result = session.update_command(CommandKind::CommitConfig);
    ASSERT_EQ(writer->written.size(), 1u);
    EXPECT_EQ(written_header(writer->written[0]).seq, 1);
    if (!GetParam().error) {
        EXPECT_TRUE(result.has_value()) << kind_of(result.error());
    } else {
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), *GetParam().error);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AckedCommand,
    ::testing::Values(
        AckCase{"StaleAckAndOwnNoopSkipped",
                {response(Ack, 9, 0, 0, {}), response(Noop, 1, 0, 0, {}), response(Ack, 1, 0, 0, {})},
                std::nullopt},
        AckCase{"NackWithKnownCode", {response(Nack, 1, 1, 0, {5})}, rejected(NackCode::Busy)},
        AckCase{"NackWithUnknownCode", {response(Nack, 1, 1, 0, {9})}, rejected(std::nullopt)},
        // The code is the byte after the header whatever len announces.
        AckCase{"NackCodeBeyondItsLen", {response(Nack, 1, 0, 0, {5}, 0)}, rejected(NackCode::Busy)},
        AckCase{"NackWithNothingAfterTheHeader", {response(Nack, 1, 0, 0, {})}, rejected(NackCode::InvalidCommand)},
        AckCase{
            "DataInsteadOfAck", {response(ConfigData, 1, 3, 0, {0, 0, 0})}, protocol(ProtocolFault::UnexpectedData)},
        AckCase{"HardwareInsteadOfAck", {response(Hardware, 1, 0, 0, {})}, protocol(ProtocolFault::UnexpectedData)},
        AckCase{"UnknownKind", {response(9, 1, 0, 0, {})}, protocol(ProtocolFault::BadKind)},
        AckCase{"Silence", {Timeout{}}, no_answer()},
        AckCase{"SixBytes", {Bytes{0, 1, 0, 0, 0, 0}}, protocol(ProtocolFault::BadHeader)},
        AckCase{"ShorterThanItsLen", {response(Ack, 1, 4, 0, {1, 2, 3}, 4)}, protocol(ProtocolFault::BadLength)},
        AckCase{"StaleThenSilence", {response(Ack, 0, 0, 0, {}), Timeout{}}, no_answer()}),
    [](const auto& info) { return info.param.name; });

TEST(AckedCommandErrors, LayerFailurePassesUnchanged) {
    auto [reader, writer, session] = scripted({DeviceError::disconnected()});
    const auto result = session.command(CommandKind::ResetConfig);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), of_layer(DeviceError::disconnected()));
}

struct MessageCase {
    const char* name;
    std::vector<ReaderEvent> events;
    std::variant<Bytes, Failure> outcome;  // the payload, or the failure
};

class Request : public ::testing::TestWithParam<MessageCase> {};

TEST_P(Request, EndsAsExpected) {
    auto [reader, writer, session] = scripted(GetParam().events);
    const auto result = session.request(CommandKind::ReadConfig, ResponseKind::ConfigData);
    ASSERT_EQ(writer->written.size(), 1u);
    EXPECT_EQ(written_header(writer->written[0]), (Header{3, 0, 0, 0, 0}));
    if (const auto* payload = std::get_if<Bytes>(&GetParam().outcome)) {
        ASSERT_TRUE(result.has_value()) << kind_of(result.error());
        EXPECT_EQ(*result, *payload);
    } else {
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), std::get<Failure>(GetParam().outcome));
    }
}

const Bytes reply = iota_bytes(120);

INSTANTIATE_TEST_SUITE_P(
    Cases, Request,
    ::testing::Values(
        MessageCase{"ThreeChunks",
                    {response(ConfigData, 0, 120, 0, slice(reply, 0, 57)),
                     response(ConfigData, 0, 120, 57, slice(reply, 57, 57)),
                     response(ConfigData, 0, 120, 114, slice(reply, 114, 6))},
                    reply},
        MessageCase{"OtherSeqAckAndNoopIgnored",
                    {response(ConfigData, 5, 3, 0, {9, 9, 9}), response(Ack, 0, 0, 0, {}), response(Noop, 0, 0, 0, {}),
                     response(ConfigData, 0, 3, 0, {1, 2, 3})},
                    Bytes{1, 2, 3}},
        MessageCase{"EmptyReplyIsOneChunk", {response(ConfigData, 0, 0, 0, {})}, Bytes{}},
        MessageCase{"RepeatedChunk",
                    {response(ConfigData, 0, 120, 0, slice(reply, 0, 57)),
                     response(ConfigData, 0, 120, 0, slice(reply, 0, 57))},
                    protocol(ProtocolFault::BadChunk)},
        MessageCase{"OtherTotalThatFits",
                    {response(ConfigData, 0, 120, 0, slice(reply, 0, 57)),
                     response(ConfigData, 0, 100, 57, slice(reply, 57, 10))},
                    protocol(ProtocolFault::InconsistentLength)},
        MessageCase{"OtherTotalThatDoesNotFit",
                    {response(ConfigData, 0, 120, 0, slice(reply, 0, 57)),
                     response(ConfigData, 0, 60, 57, slice(reply, 57, 10))},
                    protocol(ProtocolFault::BadChunk)},
        MessageCase{
            "ChunkBeyondTotal", {response(ConfigData, 0, 3, 0, {1, 2, 3, 4})}, protocol(ProtocolFault::BadChunk)},
        MessageCase{"WrongDataKind", {response(Hardware, 0, 0, 0, {})}, protocol(ProtocolFault::UnexpectedResponse)},
        MessageCase{"UnknownKind", {response(7, 0, 0, 0, {})}, protocol(ProtocolFault::BadKind)},
        MessageCase{"Nack", {response(Nack, 0, 1, 0, {3})}, rejected(NackCode::InvalidConfig)},
        MessageCase{"SevenBytesLenZero", {Bytes{ConfigData, 0, 0, 0, 0, 0, 0}}, Bytes{}},
        MessageCase{
            "SilenceMidMessage", {response(ConfigData, 0, 120, 0, slice(reply, 0, 57)), Timeout{}}, no_answer()}),
    [](const auto& info) { return info.param.name; });

TEST(RequestLimits, LargestReplyReassembles) {
    const Bytes payload = iota_bytes(65535, 7);
    std::vector<ReaderEvent> events;
    for (std::size_t offset = 0; offset < payload.size(); offset += 57) {
        const std::size_t len = std::min<std::size_t>(57, payload.size() - offset);
        events.push_back(
            response(ConfigData, 0, 65535, static_cast<std::uint16_t>(offset), slice(payload, offset, len)));
    }
    auto [reader, writer, session] = scripted(events);
    const auto result = session.request(CommandKind::ReadConfig, ResponseKind::ConfigData);
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, payload);
}

// The hardware request tells a failed write apart from a failed answer.
TEST(RequestErrors, FailedHardwareWriteSaysSoAndReadsNothing) {
    auto [reader, writer, session] = scripted({response(Hardware, 0, 0, 0, {})});
    writer->fail_with = DeviceError::disconnected();
    const auto result = read_hardware(session);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, FailureKind::Disconnected);
    EXPECT_EQ(result.error().operation, Operation::ReadHardware);
    EXPECT_EQ(result.error().hardware_step, HardwareStep::Request);
    EXPECT_EQ(reader->reads, 0u);
}

TEST(RequestErrors, FailedHardwareAnswerSaysSo) {
    auto [reader, writer, session] = scripted({});
    const auto result = read_hardware(session);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, FailureKind::Timeout);
    EXPECT_EQ(result.error().hardware_step, HardwareStep::Answer);
}

TEST(SequenceNumbers, StandAloneExchangesUseZeroAndUpdateCommandsCountFromOne) {
    // Each answer comes once its request is out: nothing is queued before it.
    auto [reader, writer, session] =
        scripted({response(ConfigData, 0, 0, 0, {}), Timeout{}, response(Ack, 1, 0, 0, {}), Timeout{},
                  response(Ack, 2, 0, 0, {}), Timeout{}, response(Ack, 0, 0, 0, {})});
    ASSERT_TRUE(session.request(CommandKind::ReadConfig, ResponseKind::ConfigData));
    ASSERT_TRUE(session.update_command(CommandKind::ReplaceTlv, Bytes{1, 0, 7}));
    ASSERT_TRUE(session.update_command(CommandKind::CommitConfig));
    ASSERT_TRUE(session.command(CommandKind::ResetConfig));
    std::vector<std::pair<std::uint8_t, std::uint8_t>> sent;  // kind, seq
    for (const auto& report : writer->written) {
        sent.emplace_back(written_header(report).kind, written_header(report).seq);
    }
    EXPECT_EQ(sent, (std::vector<std::pair<std::uint8_t, std::uint8_t>>{{3, 0}, {4, 1}, {5, 2}, {7, 0}}));
}

TEST(SequenceNumbers, UpdateCommandsWrapFrom255To0) {
    std::vector<ReaderEvent> acks;
    for (int n = 1; n <= 257; ++n) {
        if (n > 1) acks.push_back(Timeout{});  // nothing queued before the next command
        acks.push_back(response(Ack, static_cast<std::uint8_t>(n), 0, 0, {}));
    }
    auto [reader, writer, session] = scripted(acks);
    for (int n = 1; n <= 257; ++n) ASSERT_TRUE(session.update_command(CommandKind::ReplaceTlv, Bytes{1, 0})) << n;
    EXPECT_EQ(written_header(writer->written[254]).seq, 255);
    EXPECT_EQ(written_header(writer->written[255]).seq, 0);
    EXPECT_EQ(written_header(writer->written[256]).seq, 1);
}

// A chunk the unit sent twice spoils the configuration read; what is left of
// it must not pass for the next stand-alone answer, which has the same seq.
TEST(SequenceNumbers, WhatAnExchangeLeftQueuedNeverAnswersTheNextRequest) {
    const Bytes config = iota_bytes(78);
    const Bytes hardware = iota_bytes(37, 100);
    auto [reader, writer, session] = scripted({
        response(ConfigData, 0, 78, 0, slice(config, 0, 57)),
        response(ConfigData, 0, 78, 0, slice(config, 0, 57)),
        response(ConfigData, 0, 78, 57, slice(config, 57, 21)),
        Timeout{},
        response(Hardware, 0, 37, 0, hardware),
    });
    EXPECT_EQ(session.request(CommandKind::ReadConfig, ResponseKind::ConfigData).error(),
              protocol(ProtocolFault::BadChunk));
    const auto answer = session.request(CommandKind::Hardware, ResponseKind::Hardware);
    ASSERT_TRUE(answer) << answer.error().detail;
    EXPECT_EQ(*answer, hardware);
    EXPECT_EQ(writer->written.size(), 2u);
}

struct SplitCase {
    std::size_t payload;
    std::vector<std::pair<std::uint16_t, std::uint8_t>> chunks;  // offset, len
};

class Chunking : public ::testing::TestWithParam<SplitCase> {};

TEST_P(Chunking, WritesOneFullReportPerChunk) {
    auto [reader, writer, session] = scripted({response(Ack, 1, 0, 0, {})});
    const Bytes payload = iota_bytes(GetParam().payload, 1);
    ASSERT_TRUE(session.update_command(CommandKind::ReplaceTlv, payload));
    ASSERT_EQ(writer->written.size(), GetParam().chunks.size());
    for (std::size_t i = 0; i < writer->written.size(); ++i) {
        const auto& report = writer->written[i];
        ASSERT_EQ(report.size(), 64u);
        EXPECT_EQ(report[0], 0) << "report ID";
        const auto [offset, len] = GetParam().chunks[i];
        EXPECT_EQ(written_header(report), (Header{4, 1, static_cast<std::uint16_t>(payload.size()), offset, len}));
        EXPECT_EQ(slice(report, 8, len), slice(payload, offset, len));
        EXPECT_TRUE(std::all_of(report.begin() + 8 + len, report.end(), [](auto b) { return b == 0; }));
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, Chunking,
                         ::testing::Values(SplitCase{0, {{0, 0}}}, SplitCase{56, {{0, 56}}},
                                           SplitCase{57, {{0, 56}, {56, 1}}},
                                           SplitCase{120, {{0, 56}, {56, 56}, {112, 8}}}));

TEST(SendErrors, StopsAtTheFirstFailedWriteAndWaitsForNothing) {
    auto [reader, writer, session] = scripted({response(Ack, 1, 0, 0, {})});
    writer->fail_with = DeviceError::other("boom");
    const auto result = session.update_command(CommandKind::ReplaceTlv, iota_bytes(120));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), of_layer(DeviceError::other("boom")));
    EXPECT_TRUE(writer->written.empty());
    EXPECT_EQ(reader->reads, 0u);
}

TEST(SendErrors, RefusesPayloadBeyondTheLengthField) {
    auto [reader, writer, session] = scripted({response(Ack, 1, 0, 0, {})});
    EXPECT_FALSE(session.update_command(CommandKind::ReplaceTlv, Bytes(65536)));
    EXPECT_TRUE(writer->written.empty());
    EXPECT_EQ(reader->reads, 0u);
}

TEST(SendUnanswered, OneReportWithSequenceNumberZeroAndTheLayerErrorUnchanged) {
    RecordingWriter writer;
    ASSERT_TRUE(send_unanswered(writer, CommandKind::Bootloader));
    ASSERT_EQ(writer.written.size(), 1u);
    EXPECT_EQ(written_header(writer.written[0]), (Header{2, 0, 0, 0, 0}));
    writer.fail_with = DeviceError::not_connected();
    EXPECT_EQ(send_unanswered(writer, CommandKind::Reset).error(), of_layer(DeviceError::not_connected()));
}

}  // namespace
}  // namespace vorl::units
