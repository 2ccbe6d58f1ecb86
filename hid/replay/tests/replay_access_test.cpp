#include <hid/replay_access.hpp>

#include <array>
#include <fstream>
#include <memory>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <hid/recording_access.hpp>
#include <hid/virtual_access.hpp>
#include <hid/vorl_descriptor.hpp>
#include <shared/interfaces.hpp>
#include <test_support/device_fixtures.hpp>

namespace vorl::hid {
namespace {

using namespace std::chrono_literals;
using recording::Event;
using Kind = recording::Event::Kind;

// A clock that moves only when the backend sleeps.
struct FakeClock {
    std::chrono::steady_clock::time_point now{};
    TimeSource source() {
        return TimeSource{[this] { return now; },
                          [this](std::chrono::steady_clock::time_point t) { now = std::max(now, t); }};
    }
};

recording::Interface vorl_interface(std::uint16_t usage, std::string path) {
    return recording::Interface{.descriptor = *vorl_descriptor(shared::hid::vendor_usage_page, usage),
                                .name = "VORL DAC",
                                .path = std::move(path),
                                .vendor_id = 0x1209,
                                .product_id = 0x7c4f,
                                .serial = "00AB",
                                .manufacturer = "VORL"};
}

// Telemetry on interface 0 (three reports, then gone), a ReadConfig of seq 4
// answered in two chunks on interface 1, and a Hardware request answered once.
recording::Recording unit() {
    recording::Recording rec;
    rec.interfaces = {vorl_interface(1, "rec:1"), vorl_interface(2, "rec:2")};
    rec.events = {
        Event{Kind::Feature, 1, 0us, {0x00, 0x03, 0x04, 0, 0, 0, 0, 0}},
        Event{Kind::Input, 1, 100us, {0x02, 0x04, 0xaa}},
        Event{Kind::Input, 1, 200us, {0x02, 0x05, 0xbb}},  // a stale seq stays one off
        Event{Kind::Feature, 1, 300us, {0x00, 0x06, 0x05, 0, 0, 0, 0, 0}},
        Event{Kind::Input, 1, 400us, {0x04, 0x05, 0xcc}},
        Event{Kind::Input, 0, 1'000'000us, {1}},
        Event{Kind::Input, 0, 1'000'500us, {2}},
        Event{Kind::Input, 0, 1'250'000us, {3}},
        Event{Kind::Gone, 0, 1'300'000us, {}},
    };
    return rec;
}

struct Opened {
    std::unique_ptr<HidAccess> hid;
    std::vector<HidInterface> listing;
};

Opened open(FakeClock& clock, bool paced = true) {
    Opened o{make_replay_access(unit(), ReplaySettings{.paced = paced}, clock.source()), {}};
    o.listing = *o.hid->enumerate();
    return o;
}

TEST(ReplayAccess, ListsTheRecordedInterfacesByTheirDescriptorsUsage) {
    FakeClock clock;
    const Opened o = open(clock);
    ASSERT_EQ(o.listing.size(), 2u);
    EXPECT_EQ(o.listing[0].usage_page, shared::hid::vendor_usage_page);
    EXPECT_EQ(o.listing[0].usage, shared::hid::telemetry_usage);
    EXPECT_EQ(o.listing[1].usage, shared::hid::command_usage);
    EXPECT_EQ(o.listing[1].path, "rec:2");
    EXPECT_EQ(o.listing[1].serial, "00AB");
    EXPECT_EQ(o.listing[1].manufacturer, "VORL");
    EXPECT_EQ(o.listing[1].vendor_id, 0x1209);
    EXPECT_EQ(o.hid->report_descriptor(o.listing[1]), unit().interfaces[1].descriptor);
}

TEST(ReplayAccess, SaysWhichVorlInterfaceTheRecordingWasMadeWithout) {
    recording::Interface keyboard = vorl_interface(1, "rec:k");
    keyboard.descriptor = {0x05, 0x01, 0x09, 0x06, 0xa1, 0x01, 0xc0};
    struct Case {
        const char* name;
        std::vector<recording::Interface> interfaces;
        std::optional<std::string> telemetry, command;  // never_listed
    };
    const std::vector<Case> cases{
        {"Both", {vorl_interface(1, "rec:1"), vorl_interface(2, "rec:2")}, std::nullopt, std::nullopt},
        {"TelemetryOnly",
         {vorl_interface(1, "rec:1")},
         std::nullopt,
         "the recording unit.rec has no command interface: it was made of telemetry only"},
        {"CommandsOnly",
         {vorl_interface(2, "rec:2")},
         "the recording unit.rec has no telemetry interface: it was made of the command interface only",
         std::nullopt},
        {"NoVorlInterface",
         {keyboard},
         "the recording unit.rec holds no VORL interface",
         "the recording unit.rec holds no VORL interface"},
    };
    FakeClock clock;
    for (const Case& c : cases) {
        auto hid = make_replay_access(recording::Recording{c.interfaces, {}},
                                      ReplaySettings{.paced = false, .name = "unit.rec"}, clock.source());
        EXPECT_EQ(hid->never_listed(shared::hid::telemetry_usage), c.telemetry) << c.name;
        EXPECT_EQ(hid->never_listed(shared::hid::command_usage), c.command) << c.name;
        EXPECT_EQ(hid->never_listed(3), std::nullopt) << c.name;
    }

    // A command interface that was listed but never used answers nothing.
    auto unused = make_replay_access(recording::Recording{{vorl_interface(1, "rec:1"), vorl_interface(2, "rec:2")}, {}},
                                     ReplaySettings{.paced = false, .name = "unit.rec"}, clock.source());
    const auto listing = *unused->enumerate();
    const auto writer = unused->open_feature(listing[1]);
    ASSERT_FALSE(writer);
    EXPECT_EQ(writer.error().text(),
              "the recording unit.rec holds no command exchange: it was made of telemetry only (the command "
              "interface was not used while it was recorded)");
}

TEST(ReplayAccess, StreamsAtTheRecordedPaceFromTheFirstReportThenGoes) {
    FakeClock clock;
    Opened o = open(clock);
    clock.now += 5s;  // the stream starts when it is opened
    const auto opened = clock.now;
    auto reader = *o.hid->open_input(o.listing[0]);
    std::array<std::uint8_t, 8> buffer{};
    ASSERT_EQ(reader->read(buffer, 1000ms).value(), std::optional<std::size_t>(1));
    EXPECT_EQ(buffer[0], 1);
    EXPECT_EQ(clock.now, opened);
    ASSERT_EQ(reader->read(buffer, 1000ms).value(), std::optional<std::size_t>(1));
    EXPECT_EQ(clock.now - opened, 500us);
    // Not due within the timeout: the read times out and the report waits.
    EXPECT_EQ(reader->read(buffer, 100ms).value(), std::optional<std::size_t>());
    ASSERT_EQ(reader->read(buffer, 1000ms).value(), std::optional<std::size_t>(1));
    EXPECT_EQ(buffer[0], 3);
    EXPECT_EQ(clock.now - opened, 250ms);
    const auto gone = reader->read(buffer, 1000ms);
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error(), DeviceError::disconnected());

    FakeClock fast_clock;
    Opened fast = open(fast_clock, false);
    auto fast_reader = *fast.hid->open_input(fast.listing[0]);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(fast_reader->read(buffer, 1000ms).value());
    EXPECT_EQ(fast_clock.now, std::chrono::steady_clock::time_point{});
}

TEST(ReplayAccess, AnswersRequestsWithTheHostsSequenceNumbers) {
    FakeClock clock;
    Opened o = open(clock);
    auto reader = *o.hid->open_input(o.listing[1]);
    auto writer = *o.hid->open_feature(o.listing[1]);
    std::array<std::uint8_t, 64> buffer{};
    const auto answer = [&] {
        const auto n = reader->read(buffer, 2000ms);
        return std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + static_cast<long>(n.value().value_or(0)));
    };

    // Hardware first, under seq 0: found after the ReadConfig.
    ASSERT_TRUE(writer->write(std::array<std::uint8_t, 8>{0x00, 0x06, 0x00, 0, 0, 0, 0, 0}));
    EXPECT_EQ(answer(), (std::vector<std::uint8_t>{0x04, 0x00, 0xcc}));
    EXPECT_EQ(answer(), std::vector<std::uint8_t>{});  // nothing more: a timeout

    // ReadConfig under seq 0 again: the search wraps round to the start.
    ASSERT_TRUE(writer->write(std::array<std::uint8_t, 8>{0x00, 0x03, 0x00, 0, 0, 0, 0, 0}));
    EXPECT_EQ(answer(), (std::vector<std::uint8_t>{0x02, 0x00, 0xaa}));
    EXPECT_EQ(answer(), (std::vector<std::uint8_t>{0x02, 0x01, 0xbb}));

    const auto unknown = writer->write(std::array<std::uint8_t, 3>{0x00, 0x00, 0x07});
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().text(), "the recording holds no answer to this Noop request: [00, 00, 07]");
    const auto change = writer->write(std::array<std::uint8_t, 8>{0x00, 0x04, 0x01, 0, 0, 0, 0, 0});
    ASSERT_FALSE(change);
    EXPECT_EQ(change.error().text(), "a replayed unit cannot be changed (ReplaceTlv refused)");
}

// "ok", or the error's debug form.
template <typename T>
std::string outcome(const DeviceResult<T>& result) {
    return result ? "ok" : result.error().debug();
}

// What a host sees of a unit it reads telemetry from until the stream ends:
// the listing before and after, and how the end came.
struct ReadToTheEnd {
    std::vector<std::string> listed_before;
    std::size_t reports = 0;
    std::string end;
    std::vector<std::string> listed_after;
    std::string reopened;  // opening each interface listed before, again
};

std::vector<std::string> paths(HidAccess& hid) {
    const auto listing = hid.enumerate().value();
    std::vector<std::string> listed;
    for (const HidInterface& entry : listing) listed.push_back(entry.path);
    return listed;
}

ReadToTheEnd read_to_the_end(HidAccess& hid) {
    ReadToTheEnd seen;
    seen.listed_before = paths(hid);
    const auto listing = hid.enumerate().value();
    auto telemetry = hid.open_input(listing.at(0)).value();
    std::array<std::uint8_t, 64> buffer{};
    DeviceResult<std::optional<std::size_t>> read;
    while (seen.reports < 1000 && (read = telemetry->read(buffer, 1000ms)) && *read) ++seen.reports;
    seen.end = read ? "timeout" : read.error().debug();
    seen.listed_after = paths(hid);
    for (const HidInterface& entry : listing) seen.reopened += outcome(hid.open_input(entry)) + ";";
    return seen;
}

// A unit that vanished while it was recorded vanishes from its replay's
// listing when the replay gets there, for good, as it did live.
TEST(ReplayAccess, AUnitThatVanishedLeavesTheListingWhenTheReplayGetsThere) {
    emulated::test::TempDir dir;
    FakeClock clock;
    emulated::Settings settings;
    settings.rate = 0;
    settings.fault = emulated::Fault{emulated::FaultKind::Vanish, 30};
    auto live = make_virtual_access(dir.path() / "state", settings, clock.source());
    ASSERT_TRUE(live) << live.error().debug();
    const auto unit = (*live)->enumerate().value();
    auto file = RecordingFile::create(dir.path() / "unit.rec");
    ASSERT_TRUE(file);
    auto recorder = RecordingAccess::start(**live, unit, *file, clock.source());
    ASSERT_TRUE(recorder);
    const ReadToTheEnd recorded = read_to_the_end(**recorder);
    ASSERT_TRUE((*recorder)->finish());
    EXPECT_EQ(recorded.listed_before.size(), 2u);
    EXPECT_EQ(recorded.reports, 30u);
    EXPECT_EQ(recorded.end, "Disconnected");
    EXPECT_EQ(recorded.listed_after, std::vector<std::string>{});
    EXPECT_EQ(recorded.reopened, "NotConnected;NotConnected;");

    std::ifstream in(dir.path() / "unit.rec", std::ios::binary);
    auto parsed = recording::parse(in);
    ASSERT_TRUE(parsed) << parsed.error().message();
    FakeClock replay_clock;
    // Given whole, and read from the file as it goes.
    auto held = make_replay_access(std::move(*parsed), ReplaySettings{.paced = false}, replay_clock.source());
    auto from_file = make_replay_access(dir.path() / "unit.rec");
    ASSERT_TRUE(from_file) << from_file.error().debug();
    for (HidAccess* replay : {held.get(), from_file->get()}) {
        const ReadToTheEnd replayed = read_to_the_end(*replay);
        EXPECT_EQ(replayed.listed_before, recorded.listed_before);
        EXPECT_EQ(replayed.reports, recorded.reports);
        EXPECT_EQ(replayed.end, recorded.end);
        EXPECT_EQ(replayed.listed_after, recorded.listed_after);
        EXPECT_EQ(replayed.reopened, recorded.reopened);
        EXPECT_EQ(paths(*replay), std::vector<std::string>{}) << "gone for good";
    }
}

// Every handle of a replay ends when its interface's recording has played:
// a stream once it has read its last report, an interface that answers once
// it has been open as long as its recording lasted and no answer waits. The
// telemetry interface streams what it recorded also when the host wrote to it.
TEST(ReplayAccess, EveryHandleEndsWhenItsRecordingHasPlayed) {
    recording::Recording rec;
    rec.interfaces = {vorl_interface(1, "rec:1"), vorl_interface(2, "rec:2")};
    rec.events = {
        Event{Kind::Feature, 0, 0us, {0x00}},
        Event{Kind::Feature, 1, 0us, {0x00, 0x06, 0x00, 0, 0, 0, 0, 0}},
        Event{Kind::Input, 1, 50us, {0x04, 0x00, 0xcc}},
        Event{Kind::Input, 0, 100us, {1}},
        Event{Kind::Input, 0, 200us, {2}},
        Event{Kind::Feature, 1, 1'000'000us, {0x00, 0x03, 0x00, 0, 0, 0, 0, 0}},
    };
    std::array<std::uint8_t, 8> buffer{};
    FakeClock clock;
    auto hid = make_replay_access(rec, ReplaySettings{}, clock.source());
    const auto listing = hid->enumerate().value();

    auto telemetry = hid->open_input(listing[0]).value();
    EXPECT_FALSE(telemetry->ended());
    for (std::uint8_t expected : {1, 2}) {
        ASSERT_EQ(telemetry->read(buffer, 1000ms).value(), std::optional<std::size_t>(1));
        EXPECT_EQ(buffer[0], expected);
    }
    EXPECT_TRUE(telemetry->ended());
    EXPECT_EQ(telemetry->recorded_at(), std::optional(200us));
    const auto ended_at = clock.now;
    EXPECT_EQ(telemetry->read(buffer, 1000ms).value(), std::nullopt);
    EXPECT_EQ(clock.now, ended_at) << "an ended stream answers at once";

    const auto opened = clock.now;
    auto answers = hid->open_input(listing[1]).value();
    auto requests = hid->open_feature(listing[1]).value();
    EXPECT_FALSE(answers->ended()) << "its recording lasts a second";
    EXPECT_EQ(answers->read(buffer, 300ms).value(), std::nullopt);
    EXPECT_EQ(clock.now - opened, 300ms);
    EXPECT_EQ(answers->read(buffer, 5000ms).value(), std::nullopt);
    EXPECT_EQ(clock.now - opened, 1s) << "it waits no longer than its recording lasts";
    EXPECT_TRUE(answers->ended());
    ASSERT_TRUE(requests->write(std::array<std::uint8_t, 8>{0x00, 0x06, 0x07, 0, 0, 0, 0, 0}));
    EXPECT_FALSE(answers->ended()) << "an answer waits";
    ASSERT_EQ(answers->read(buffer, 1000ms).value(), std::optional<std::size_t>(3));
    EXPECT_EQ(buffer[1], 0x07);
    EXPECT_EQ(answers->recorded_at(), std::optional(50us));
    EXPECT_TRUE(answers->ended());

    FakeClock fast_clock;
    auto fast = make_replay_access(rec, ReplaySettings{.paced = false}, fast_clock.source());
    EXPECT_TRUE(fast->open_input(listing[1]).value()->ended()) << "unpaced, nothing waits for time";
}

TEST(ReplayAccess, ADescriptorOfTooManyCollectionsIsAnErrorNamingItsLine) {
    emulated::test::TempDir dir;
    std::filesystem::create_directories(dir.path());
    const auto write = [&](std::size_t collections) {
        std::string descriptor = "06 00 ff";
        for (std::size_t i = 0; i < collections; ++i) descriptor += " 09 01 a1 01 c0";
        std::ofstream(dir.path() / "unit.rec")
            << "# a composite device\nD: 0\nR: " << 3 + 5 * collections << ' ' << descriptor << "\nI: 3 1209 7c4f\n";
        return make_replay_access(dir.path() / "unit.rec");
    };
    const auto within = write(usages_max);
    ASSERT_TRUE(within) << within.error().debug();
    EXPECT_EQ((*within)->enumerate().value().size(), usages_max);
    const auto over = write(usages_max + 1);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().text(),
              fmt::format("recording {}: line 3: descriptor of interface 0 has 17 top-level collections, over the "
                          "limit of 16",
                          (dir.path() / "unit.rec").string()));
}

// Where one interface of a unit went, the unit went: its other interface
// leaves the listing too, and its open handles find it gone.
TEST(ReplayAccess, AnInterfaceGoneTakesItsUnitAlong) {
    FakeClock clock;
    Opened o = open(clock, false);
    auto answers = *o.hid->open_input(o.listing[1]);
    auto requests = *o.hid->open_feature(o.listing[1]);
    auto telemetry = *o.hid->open_input(o.listing[0]);
    std::array<std::uint8_t, 8> buffer{};
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(telemetry->read(buffer, 1000ms).value());
    ASSERT_EQ(o.hid->enumerate().value().size(), 2u) << "there until the replay gets to its going";
    EXPECT_EQ(outcome(telemetry->read(buffer, 1000ms)), "Disconnected");
    EXPECT_TRUE(o.hid->enumerate().value().empty());
    EXPECT_EQ(outcome(requests->write(std::array<std::uint8_t, 8>{0x00, 0x06, 0x00, 0, 0, 0, 0, 0})), "Disconnected");
    EXPECT_EQ(outcome(answers->read(buffer, 10ms)), "Disconnected");
    EXPECT_EQ(outcome(o.hid->open_feature(o.listing[1])), "NotConnected");
    EXPECT_FALSE(o.hid->report_descriptor(o.listing[0]));
}

}  // namespace
}  // namespace vorl::hid
