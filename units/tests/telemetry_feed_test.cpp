#include <units/telemetry_feed.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <map>
#include <string>

#include <hid/virtual_access.hpp>

#include <test_support/fake_hid.hpp>
#include <test_support/telemetry_reports.hpp>

namespace vorl::units {
namespace {

namespace fs = std::filesystem;

struct TempBench {
    fs::path dir =
        fs::temp_directory_path() / ("vorl-feed-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                                     "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    TempBench() { fs::remove_all(dir); }
    ~TempBench() { fs::remove_all(dir); }
};

// What the feed said of each unit after polling for `duration`.
struct Seen {
    std::map<std::string, int> appeared, reports, unusable, gone;
};

Seen poll_for(TelemetryFeed& feed, std::chrono::milliseconds duration) {
    Seen seen;
    const auto end = std::chrono::steady_clock::now() + duration;
    std::vector<FeedEvent> events;
    while (std::chrono::steady_clock::now() < end) {
        EXPECT_TRUE(feed.poll(events));
    }
    for (const FeedEvent& event : events) {
        if (const auto* e = std::get_if<UnitAppeared>(&event)) ++seen.appeared[e->key];
        if (const auto* e = std::get_if<FeedReport>(&event)) ++seen.reports[e->key];
        if (const auto* e = std::get_if<FeedUnusable>(&event)) ++seen.unusable[e->key];
        if (const auto* e = std::get_if<UnitGone>(&event)) ++seen.gone[e->key];
    }
    return seen;
}

emulated::Settings bench_of(unsigned units) {
    emulated::Settings settings;
    settings.units = units;
    settings.rate = 1000;
    return settings;
}

TEST(TelemetryFeed, ReadsEveryUnitUnderTheIdNotOnlyTheFirst) {
    TempBench bench;
    auto hid = hid::make_virtual_access(bench.dir, bench_of(3));
    ASSERT_TRUE(hid) << hid.error().debug();
    FeedOptions options;
    options.read_hardware = true;
    TelemetryFeed feed(**hid, UnitSelector{}, options);
    std::vector<FeedEvent> events;
    ASSERT_TRUE(feed.poll(events));
    EXPECT_EQ(feed.open_units(), 3u);
    for (const FeedEvent& event : events) {
        if (const auto* appeared = std::get_if<UnitAppeared>(&event)) {
            EXPECT_EQ(appeared->key, appeared->unit.serial);
            ASSERT_TRUE(appeared->hardware);
            EXPECT_EQ(appeared->hardware->dac.as_str(), "VDAC-2");
        }
    }
    const Seen seen = poll_for(feed, std::chrono::milliseconds(100));
    ASSERT_EQ(seen.reports.size(), 3u);
    for (const auto& [key, count] : seen.reports) EXPECT_GT(count, 20) << key;
}

// The unit that vanishes is reported gone once; the others read on.
TEST(TelemetryFeed, AVanishedUnitIsGoneAndTheOthersGoOn) {
    TempBench bench;
    auto settings = bench_of(2);
    settings.fault = emulated::Fault{emulated::FaultKind::Vanish, 10};
    settings.fault_unit = 2;
    auto hid = hid::make_virtual_access(bench.dir, settings);
    ASSERT_TRUE(hid) << hid.error().debug();
    TelemetryFeed feed(**hid, UnitSelector{});
    const Seen seen = poll_for(feed, std::chrono::milliseconds(150));
    ASSERT_EQ(seen.appeared.size(), 2u);
    ASSERT_EQ(seen.gone.size(), 1u);
    const std::string& gone = seen.gone.begin()->first;
    EXPECT_EQ(seen.reports.at(gone), 10);
    EXPECT_EQ(feed.open_units(), 1u);
    for (const auto& [key, count] : seen.reports) {
        if (key != gone) {
            EXPECT_GT(count, 50);
        }
    }
}

TEST(TelemetryFeed, ReportsThatDoNotDecodeAreCountedAndReadingGoesOn) {
    TempBench bench;
    auto settings = bench_of(1);
    settings.fault = emulated::Fault{emulated::FaultKind::BadState, 0};
    auto hid = hid::make_virtual_access(bench.dir, settings);
    ASSERT_TRUE(hid);
    TelemetryFeed feed(**hid, UnitSelector{});
    const Seen seen = poll_for(feed, std::chrono::milliseconds(50));
    ASSERT_EQ(seen.unusable.size(), 1u);
    EXPECT_GT(seen.unusable.begin()->second, 10);
    EXPECT_TRUE(seen.reports.empty());
    EXPECT_TRUE(seen.gone.empty());
}

TEST(TelemetryFeed, AFailedListingIsReturnedAndNothingOpens) {
    test::ListingHid hid({});
    hid.fail_with = DeviceError::other("no bus");
    TelemetryFeed feed(hid, UnitSelector{});
    std::vector<FeedEvent> events;
    EXPECT_FALSE(feed.poll(events));
    EXPECT_TRUE(events.empty());
}

// A replayed unit whose recording has played to its end is said to have
// ended, once, with its reports' recorded times; it is not gone, and the
// feed does not read it again.
TEST(TelemetryFeed, AReplayPlayedToItsEndEndsOnceAndStaysOpen) {
    using namespace std::chrono_literals;
    auto replay = std::make_unique<test::ScriptedReader>(std::vector<test::ReaderEvent>{test::running, test::first(3)},
                                                         std::vector<std::chrono::microseconds>{5ms, 7ms});
    const test::ScriptedReader& reader = *replay;
    test::OneReaderHid hid({test::interface(0x1209, 0x7c4f, 0xff00, 1, "A", "p1")}, std::move(replay));
    TelemetryFeed feed(hid, UnitSelector{});
    std::vector<FeedEvent> events;
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(feed.poll(events));
    ASSERT_EQ(events.size(), 4u);
    EXPECT_TRUE(std::holds_alternative<UnitAppeared>(events[0]));
    EXPECT_EQ(std::get<FeedReport>(events[1]).recorded, 5ms);
    EXPECT_EQ(std::get<FeedUnusable>(events[2]).recorded, 7ms);
    EXPECT_EQ(std::get<RecordingEnded>(events[3]).key, "A");
    EXPECT_EQ(reader.reads, 2u);
    EXPECT_EQ(feed.open_units(), 1u);
}

// The machine's own devices: unit A opens at once with reports queued; unit
// B's open is under way until the test lets it finish (or a while passes).
class SlowOpeningHid final : public hid::HidAccess {
public:
    static constexpr int queued = 50;
    std::promise<void> let_b_open;
    std::atomic<bool> b_opening = false;

    DeviceResult<std::vector<hid::HidInterface>> enumerate() override {
        return std::vector{test::interface(0x1209, 0x7c4f, 0xff00, 1, "A", "pa"),
                           test::interface(0x1209, 0x7c4f, 0xff00, 1, "B", "pb")};
    }
    DeviceResult<std::unique_ptr<hid::InputReader>> open_input(const hid::HidInterface& device) override {
        if (device.path == "pa") return std::make_unique<test::ScriptedReader>(a_reports());
        b_opening = true;
        (void)b_may_open_.wait_for(std::chrono::seconds(2));
        b_opening = false;
        return std::make_unique<test::ScriptedReader>();
    }
    DeviceResult<std::unique_ptr<hid::FeatureWriter>> open_feature(const hid::HidInterface&) override {
        return std::unexpected(DeviceError::not_connected());
    }
    bool independent_handles() const override { return true; }

private:
    static std::vector<test::ReaderEvent> a_reports() { return std::vector<test::ReaderEvent>(queued, test::running); }
    std::shared_future<void> b_may_open_ = let_b_open.get_future().share();
};

// Polls until `done` says so of everything polled, or a while has passed.
template <typename Done>
std::vector<FeedEvent> poll_until(TelemetryFeed& feed, Done done) {
    std::vector<FeedEvent> events;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done(events) && std::chrono::steady_clock::now() < give_up) EXPECT_TRUE(feed.poll(events));
    return events;
}

int reports_of(const std::vector<FeedEvent>& events, const std::string& key) {
    return static_cast<int>(std::ranges::count_if(events, [&](const FeedEvent& event) {
        const auto* report = std::get_if<FeedReport>(&event);
        return report != nullptr && report->key == key;
    }));
}

bool appeared(const std::vector<FeedEvent>& events, const std::string& key) {
    return std::ranges::any_of(events, [&](const FeedEvent& event) {
        const auto* unit = std::get_if<UnitAppeared>(&event);
        return unit != nullptr && unit->key == key;
    });
}

// Opening a unit takes long on a real bus, longer than the system queues
// the reports of the units already open: those are read meanwhile.
TEST(TelemetryFeed, TheOpenUnitsAreReadWhileAnotherUnitOpens) {
    SlowOpeningHid hid;
    TelemetryFeed feed(hid, UnitSelector{});
    const auto while_b_opens =
        poll_until(feed, [](const auto& events) { return reports_of(events, "A") == SlowOpeningHid::queued; });
    EXPECT_EQ(reports_of(while_b_opens, "A"), SlowOpeningHid::queued);
    EXPECT_TRUE(hid.b_opening) << "A's reports were read only once B had opened";
    EXPECT_FALSE(appeared(while_b_opens, "B"));
    EXPECT_EQ(feed.open_units(), 1u);

    hid.let_b_open.set_value();
    const auto after = poll_until(feed, [](const auto& events) { return appeared(events, "B"); });
    EXPECT_TRUE(appeared(after, "B"));
    EXPECT_EQ(feed.open_units(), 2u);
}

TEST(UnitKeys, SerialUnlessItIsMissingOrShared) {
    const auto unit = [](std::string serial, std::string path) {
        Unit u;
        u.serial = std::move(serial);
        u.telemetry = test::interface(0x1209, 0x7c4f, 0xff00, 1, u.serial, std::move(path));
        return u;
    };
    const std::vector<Unit> units{unit("A", "p1"), unit("B", "p2"), unit("B", "p3"), unit("", "p4")};
    EXPECT_EQ(unit_keys(units), (std::vector<std::string>{"A", "B@p2", "B@p3", "@p4"}));
}

}  // namespace
}  // namespace vorl::units
