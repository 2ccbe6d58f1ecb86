// A replay's own times, read from a recording written the way `record`
// writes one: two telemetry interfaces, one of which goes away.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <hid/recording_format.hpp>
#include <soak/recorded_times.hpp>

namespace vorl::soak {
namespace {

using namespace std::chrono_literals;

// Writes the interface lines before the event lines. The stream closes as the function returns, so
// the caller gets the path of a complete file.
std::filesystem::path write_recording(const std::string& name, const recording::Recording& rec) {
    const auto file = std::filesystem::path(::testing::TempDir()) / name;
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    for (std::size_t i = 0; i < rec.interfaces.size(); ++i) out << recording::interface_lines(i, rec.interfaces[i]);
    std::size_t current = 0;
    for (const auto& event : rec.events) out << recording::event_lines(event, current);
    return file;
}

// The payload bytes are arbitrary, since these tests look at times; an interface that goes away
// carries none.
recording::Event event(recording::Event::Kind kind, std::size_t interface, std::chrono::microseconds time) {
    return {.kind = kind,
            .interface = interface,
            .time = time,
            .bytes = kind == recording::Event::Kind::Gone ? recording::Bytes{} : recording::Bytes{1, 2}};
}

TEST(SoakRecordedTimes, FromTheFirstReportOfAnyInterfaceToTheLast) {
    using Kind = recording::Event::Kind;
    // Zero is B's first input report at 1000 ms, so A's reports at 1500 and 2000 ms come out as
    // 500 and 1000 ms, and B's departure at 3000 ms as 2000 ms.
    recording::Recording rec;
    rec.interfaces = {{.descriptor = {0x06, 0x00, 0xff}, .name = "A", .path = "/dev/a"},
                      {.descriptor = {0x06, 0x00, 0xff}, .name = "B", .path = "/dev/b"},
                      {.descriptor = {0x06, 0x00, 0xff}, .name = "C", .path = "/dev/c"}};
    // The first report is B's; a feature report is no telemetry.
    rec.events = {event(Kind::Feature, 0, 500ms), event(Kind::Input, 1, 1000ms), event(Kind::Input, 0, 1500ms),
                  event(Kind::Input, 0, 2000ms),  event(Kind::Gone, 1, 3000ms),  event(Kind::Gone, 1, 4000ms)};
    auto times = RecordedTimes::load(write_recording("soak-recorded-times.rec", rec));
    ASSERT_TRUE(times);

    EXPECT_FALSE(times->ended()) << "nothing followed yet";
    times->follow("a", "/dev/a");
    times->follow("b", "/dev/b");
    // Peeking leaves the time in place: the following next() returns the same 500 ms.
    EXPECT_EQ(times->peek("a"), RunTime(500ms));
    EXPECT_EQ(times->next("a"), RunTime(500ms));
    EXPECT_EQ(times->next("a"), RunTime(1000ms));
    EXPECT_EQ(times->next("a"), std::nullopt);
    EXPECT_EQ(times->next("b"), RunTime(0ms));
    EXPECT_EQ(times->next("unknown"), std::nullopt);
    EXPECT_FALSE(times->ended()) << "b has not gone yet";
    // Of B's two departures the earlier one counts, 2000 ms rather than 3000 ms. The run has ended
    // once this departure has been handed out as well as the reports of both units.
    EXPECT_EQ(times->gone_at("b"), RunTime(2000ms)) << "the first time it went";
    EXPECT_EQ(times->gone_at("a"), std::nullopt);
    EXPECT_TRUE(times->ended());

    // An interface the recording holds no report of has ended at once.
    times->follow("c", "/dev/c");
    EXPECT_EQ(times->peek("c"), std::nullopt);
    EXPECT_TRUE(times->ended());
}

TEST(SoakRecordedTimes, NothingFromAFileThatIsNoRecording) {
    const auto file = std::filesystem::path(::testing::TempDir()) / "soak-not-a-recording.rec";
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // load() reads it.
    std::ofstream(file) << "E: this is not a recording\n";
    EXPECT_FALSE(RecordedTimes::load(file));
    // A path that does not exist gives an empty result, just like a file with the wrong content.
    EXPECT_FALSE(RecordedTimes::load(file.string() + ".missing"));
}

}  // namespace
}  // namespace vorl::soak
