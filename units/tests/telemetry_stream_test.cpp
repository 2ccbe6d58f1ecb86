#include <units/telemetry_stream.hpp>

#include <gtest/gtest.h>

#include <test_support/fake_hid.hpp>
#include <test_support/telemetry_reports.hpp>

namespace vorl::units {
namespace {

using namespace test;
using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using How = StreamEnding::How;

// Keeps what the stream hands it.
struct Collected final : TelemetrySink {
    std::vector<Receipt> taken;
    std::vector<std::string> unusable_causes;
    void take(const shared::AudioTelemetrySnapshot&, const Receipt& receipt) override { taken.push_back(receipt); }
    void unusable(const UnusableReport& report, const Receipt&) override { unusable_causes.push_back(report.cause); }
};

const std::atomic<bool> not_stopped{false};

StreamRules sliced(std::optional<std::chrono::milliseconds> silence, std::chrono::milliseconds slice,
                   OnUnusable unusable = OnUnusable::End, std::optional<std::size_t> count = std::nullopt) {
    return StreamRules{.count = count, .silence = silence, .slice = slice, .unusable = unusable, .clock = {}};
}

// The end of a recording is its own ending, seen before the next read: no
// read waits for a report that will never come, with or without a limit.
TEST(TelemetryStream, ARecordingPlayedToItsEndEndsItAtOnce) {
    for (const std::optional<std::size_t> count : {std::optional<std::size_t>{5}, std::optional<std::size_t>{}}) {
        ScriptedReader replay({running, running, running}, {1ms, 2ms, 3ms});
        Collected sink;
        const auto ending = stream_telemetry(replay, sink, StreamRules{.count = count}, not_stopped);
        EXPECT_EQ(ending.how, How::RecordingEnded);
        EXPECT_EQ(ending.reports, 3u);
        EXPECT_EQ(replay.reads, 3u);
    }
    // The limit reached on the last recorded report is a complete stream.
    ScriptedReader replay({running, running}, {1ms, 2ms});
    Collected sink;
    EXPECT_EQ(stream_telemetry(replay, sink, StreamRules{.count = 2}, not_stopped).how, How::Complete);
}

// Silence is the sum of the slices waited since the last report; each read
// waits at most a slice and no longer than the silence still allowed.
TEST(TelemetryStream, SilenceIsCountedAcrossSlicesSinceTheLastReport) {
    ScriptedReader reader({Timeout{}, Timeout{}, running, Timeout{}, Timeout{}, Timeout{}});
    Collected sink;
    const auto ending = stream_telemetry(reader, sink, sliced(250ms, 100ms), not_stopped);
    EXPECT_EQ(ending.how, How::Silence);
    EXPECT_EQ(ending.waited, 250ms);
    EXPECT_EQ(ending.reports, 1u);
    EXPECT_EQ(reader.timeouts, (std::vector<std::chrono::milliseconds>{100ms, 100ms, 50ms, 100ms, 100ms, 50ms}));
}

// A stop flag set while a read waits is seen after that read, however long
// the silence the stream allows: a reader in slices stops within a slice.
TEST(TelemetryStream, TheStopFlagIsSeenBetweenSlices) {
    struct StoppingReader final : hid::InputReader {
        std::atomic<bool>& stop;
        std::size_t reads = 0;
        explicit StoppingReader(std::atomic<bool>& s) : stop(s) {}
        DeviceResult<std::optional<std::size_t>> read(std::span<std::uint8_t>, std::chrono::milliseconds) override {
            if (++reads == 2) stop = true;
            return std::nullopt;
        }
    };
    std::atomic<bool> stop{false};
    StoppingReader reader(stop);
    Collected sink;
    const auto ending = stream_telemetry(reader, sink, sliced(std::chrono::hours(1), 100ms), stop);
    EXPECT_EQ(ending.how, How::Stopped);
    EXPECT_EQ(reader.reads, 2u);
}

// Counted, an unusable report goes to the sink with its cause and reading
// goes on; it never counts towards the limit.
TEST(TelemetryStream, UnusableReportsCountedAndReadOn) {
    ScriptedReader reader({first(2), with_state(7), running, DeviceError::disconnected()});
    Collected sink;
    const auto ending = stream_telemetry(reader, sink, sliced(1000ms, 100ms, OnUnusable::Count, 2), not_stopped);
    EXPECT_EQ(ending.how, How::Disconnected);
    EXPECT_EQ(ending.reports, 1u);
    EXPECT_EQ(ending.unusable, 2u);
    ASSERT_EQ(sink.unusable_causes.size(), 2u);
    EXPECT_NE(sink.unusable_causes[0].find("16"), std::string::npos) << sink.unusable_causes[0];
    EXPECT_EQ(sink.unusable_causes[1], "Invalid AudioState: 7");
    ASSERT_TRUE(ending.error);
    EXPECT_EQ(ending.error->kind(), DeviceError::Kind::Disconnected);
}

// A replayed report carries the time it was recorded; with a clock asked
// for, that is its time too, and the host's clock is not read for it.
TEST(TelemetryStream, AReplayedReportKeepsItsRecordedTime) {
    std::size_t clock_reads = 0;
    StreamRules rules{.count = 2};
    rules.clock = [&] {
        ++clock_reads;
        return ReceiveTime{} + std::chrono::hours(1);
    };
    ScriptedReader replay({running, running}, {1500us, 2750us});
    Collected sink;
    stream_telemetry(replay, sink, rules, not_stopped);
    ASSERT_EQ(sink.taken.size(), 2u);
    EXPECT_EQ(sink.taken[1].recorded, 2750us);
    EXPECT_EQ(sink.taken[1].at, ReceiveTime{} + 2750us);
    EXPECT_EQ(clock_reads, 0u);
}

// Without a silence limit a run pauses after a read that brought nothing,
// and after its budget of reads; the next run goes on where it stopped.
TEST(TelemetryStream, ARunPausesWhenIdleOrAtItsBudgetAndGoesOn) {
    ScriptedReader reader({running, running, running, Timeout{}, running});
    Collected sink;
    TelemetryStream stream(reader, sliced(std::nullopt, 0ms, OnUnusable::Count, 4));
    EXPECT_FALSE(stream.run(sink, not_stopped, 2));
    EXPECT_EQ(sink.taken.size(), 2u);
    EXPECT_FALSE(stream.run(sink, not_stopped));  // the third, then nothing waiting
    EXPECT_EQ(sink.taken.size(), 3u);
    const auto ending = stream.run(sink, not_stopped);
    ASSERT_TRUE(ending);
    EXPECT_EQ(ending->how, How::Complete);
    EXPECT_EQ(ending->reports, 4u);
}

}  // namespace
}  // namespace vorl::units
