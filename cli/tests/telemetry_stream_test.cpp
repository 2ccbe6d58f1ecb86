#include <cli/flows/telemetry_stream.hpp>

#include <gtest/gtest.h>

#include <test_support/fake_hid.hpp>
#include <test_support/telemetry_reports.hpp>

namespace vorl::cli {
namespace {

using namespace test;
using Bytes = std::vector<std::uint8_t>;

// Counts what reaches it, and can say its reader has gone after N snapshots.
class CountingEmitter final : public StateEmitter {
public:
    CountingEmitter(std::size_t& emitted, bool& destroyed, std::size_t closed_after = SIZE_MAX)
        : emitted_(emitted), destroyed_(destroyed), closed_after_(closed_after) {}
    ~CountingEmitter() override { destroyed_ = true; }
    void emit(const TelemetryRecord&) override { ++emitted_; }
    bool output_closed() const override { return emitted_ >= closed_after_; }

private:
    std::size_t& emitted_;
    bool& destroyed_;
    std::size_t closed_after_;
};

struct StreamCase {
    const char* name;
    std::vector<ReaderEvent> events;
    std::optional<std::size_t> count;
    bool stop;
    std::size_t expected_emits;
    std::size_t expected_reads;
    StreamEnding::How expected_ending;
};

using How = StreamEnding::How;

class Stream : public ::testing::TestWithParam<StreamCase> {};

TEST_P(Stream, EndsWhereItShould) {
    const auto& c = GetParam();
    auto reader = std::make_unique<ScriptedReader>(c.events);
    std::size_t emitted = 0;
    bool destroyed = false;
    const std::atomic<bool> stop{c.stop};
    std::size_t reads_seen = 0;
    // The reader dies with the loop; read its counter through a wrapper that outlives it.
    struct Peek final : hid::InputReader {
        std::unique_ptr<ScriptedReader> inner;
        std::size_t& seen;
        Peek(std::unique_ptr<ScriptedReader> r, std::size_t& s) : inner(std::move(r)), seen(s) {}
        DeviceResult<std::optional<std::size_t>> read(std::span<std::uint8_t> b, std::chrono::milliseconds t) override {
            ++seen;
            return inner->read(b, t);
        }
    };
    const auto ending = emit_telemetry_reports(std::make_unique<Peek>(std::move(reader), reads_seen),
                                               std::make_unique<CountingEmitter>(emitted, destroyed), c.count, stop);
    EXPECT_EQ(ending.how, c.expected_ending);
    EXPECT_EQ(ending.reports, c.expected_emits);
    EXPECT_EQ(emitted, c.expected_emits);
    EXPECT_EQ(reads_seen, c.expected_reads);
    EXPECT_TRUE(destroyed);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Stream,
    ::testing::Values(
        StreamCase{"StatusReadsOne", {running, running}, 1, false, 1, 1, How::Complete},
        StreamCase{"LimitStopsWithoutAnotherRead", {running, running, running, running}, 3, false, 3, 3, How::Complete},
        StreamCase{"LimitZeroReadsNothing", {running}, 0, false, 0, 0, How::Complete},
        StreamCase{"StopBeforeFirstPass", {running}, std::nullopt, true, 0, 0, How::Stopped},
        StreamCase{"UnlimitedUntilSilence", {running, running, Timeout{}}, std::nullopt, false, 2, 3, How::Silence},
        StreamCase{"SilenceBeforeTheLimit", {running, Timeout{}}, 5, false, 1, 2, How::Silence},
        StreamCase{"UnlimitedUntilFailure",
                   {running, DeviceError::disconnected()},
                   std::nullopt,
                   false,
                   1,
                   2,
                   How::Disconnected},
        StreamCase{"EmptyReport", {Bytes{}}, 5, false, 0, 1, How::Unusable},
        StreamCase{"CutInA16BitField", {first(2)}, 5, false, 0, 1, How::Unusable},
        StreamCase{"CutInA32BitField", {first(5)}, 5, false, 0, 1, How::Unusable},
        StreamCase{"TwentyBytes", {running, first(20)}, 5, false, 1, 2, How::Unusable},
        StreamCase{"InvalidStateByte", {running, with_state(7), running}, 5, false, 1, 2, How::Unusable},
        StreamCase{"HighestStateByte", {with_state(255)}, 5, false, 0, 1, How::Unusable}),
    [](const auto& info) { return info.param.name; });

TEST(StreamOutput, ClosedOutputEndsTheStream) {
    std::size_t emitted = 0;
    bool destroyed = false;
    const std::atomic<bool> stop{false};
    const auto ending =
        emit_telemetry_reports(std::make_unique<ScriptedReader>(std::vector<ReaderEvent>{running, running, running}),
                               std::make_unique<CountingEmitter>(emitted, destroyed, 2), std::nullopt, stop);
    EXPECT_EQ(ending.how, How::OutputClosed);
    EXPECT_EQ(emitted, 2u);
    EXPECT_TRUE(destroyed);
}

// Keeps the time of receipt of every record it is given.
class TimeCollector final : public StateEmitter {
public:
    explicit TimeCollector(std::vector<std::optional<ReceiveTime>>& times) : times_(times) {}
    void emit(const TelemetryRecord& record) override { times_.push_back(record.received); }
    bool output_closed() const override { return false; }

private:
    std::vector<std::optional<ReceiveTime>>& times_;
};

TEST(StreamTimestamps, ClockReadOncePerReportAfterItsReadCompletes) {
    const std::atomic<bool> stop{false};
    const std::vector<ReaderEvent> events{running, running, Timeout{}};

    std::vector<std::optional<ReceiveTime>> unstamped;
    emit_telemetry_reports(std::make_unique<ScriptedReader>(events), std::make_unique<TimeCollector>(unstamped),
                           std::nullopt, stop);
    EXPECT_EQ(unstamped, (std::vector<std::optional<ReceiveTime>>{std::nullopt, std::nullopt}));

    // The clock tells how many reads had completed when it was read.
    auto reader = std::make_unique<ScriptedReader>(events);
    const ScriptedReader& script = *reader;
    std::size_t clock_reads = 0;
    const ReceiveClock clock = [&] {
        ++clock_reads;
        return ReceiveTime{} + std::chrono::seconds(script.reads);
    };
    std::vector<std::optional<ReceiveTime>> stamped;
    emit_telemetry_reports(std::move(reader), std::make_unique<TimeCollector>(stamped), std::nullopt, stop, clock);
    EXPECT_EQ(stamped, (std::vector<std::optional<ReceiveTime>>{ReceiveTime{} + std::chrono::seconds(1),
                                                                ReceiveTime{} + std::chrono::seconds(2)}));
    EXPECT_EQ(clock_reads, 2u);  // not for the read that timed out
}

// A report that does not decode ends the stream with the words a user sees,
// and the log says why.
TEST(StreamEnding, SaysWhyAReportCouldNotBeUsed) {
    struct Case {
        Bytes bytes;
        const char* cause;
        const char* logged;
    };
    for (const auto& [bytes, cause, logged] :
         {Case{first(2), "Unable to parse report", "16"}, Case{with_state(7), "Invalid AudioState: 7", "7"}}) {
        const std::atomic<bool> stop{false};
        std::size_t emitted = 0;
        bool destroyed = false;
        ::testing::internal::CaptureStderr();
        const auto ending = emit_telemetry_reports(std::make_unique<ScriptedReader>(std::vector<ReaderEvent>{bytes}),
                                                   std::make_unique<CountingEmitter>(emitted, destroyed), 1, stop);
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(ending.how, How::Unusable);
        ASSERT_TRUE(ending.report);
        EXPECT_EQ(units::unusable_text(*ending.report), cause);
        EXPECT_NE(err.find("unable to parse telemetry report: "), std::string::npos) << err;
        EXPECT_NE(err.find(logged), std::string::npos) << err;
    }
}

}  // namespace
}  // namespace vorl::cli
