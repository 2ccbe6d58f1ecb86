#include <stats/telemetry_stats.hpp>

#include <limits>

#include <gtest/gtest.h>

#include <test_support/stats_clock.hpp>

namespace vorl::stats {
namespace {

using namespace std::chrono_literals;
using testing::feed;
using testing::running;
using testing::TestClock;

class ModelTest : public ::testing::Test {
protected:
    TestClock clock;
    TelemetryStats model{clock};

    void SetUp() override { model.appeared("a", "A1", "VORL"); }
    const UnitStats& unit(std::size_t i = 0) const { return model.units().at(i); }
    const Counter& usb() const { return unit().counter(CounterKind::UsbUnderflow); }
    void feed_usb(std::uint16_t value) {
        auto s = running();
        s.usb_underflow_count = value;
        feed(model, clock, "a", s);
    }
};

// What the counters read when watching started is no increase; each later
// rise counts, across the 16-bit wrap, and is highlighted for a while.
TEST_F(ModelTest, CountsIncreasesAcrossWrapAndHighlightsThem) {
    feed_usb(65530);
    EXPECT_EQ(usb().increase, 0u);
    EXPECT_FALSE(usb().last_increase);

    clock.advance(1s);
    feed_usb(65534);
    clock.advance(1s);
    feed_usb(2);  // wrapped: 4 more
    EXPECT_EQ(usb().value, 2);
    EXPECT_EQ(usb().increase, 8u);
    EXPECT_EQ(usb().last_increase, clock.now());
    EXPECT_EQ(unit().counter(CounterKind::DacUnderflow).increase, 0u);

    clock.advance(2900ms);
    EXPECT_TRUE(model.highlighted(usb()));
    clock.advance(200ms);
    EXPECT_FALSE(model.highlighted(usb()));
}

// A unit that left and came back may have restarted: its counters resume
// from its next report without counting the drop to 0, and it keeps its row.
TEST_F(ModelTest, UnitGoneAndBackKeepsItsRowAndCounts) {
    model.appeared("b", "B2", "VORL");
    feed_usb(10);
    clock.advance(1s);
    feed_usb(12);
    model.gone("a", "Disconnected", testing::wall_of(clock.now()));
    EXPECT_FALSE(unit().present);
    EXPECT_FALSE(model.silent_for(unit())) << "gone is shown as gone, not as silent";

    clock.advance(5s);
    model.appeared("a", "A1", "VORL");
    feed_usb(0);
    feed_usb(1);
    ASSERT_EQ(model.units().size(), 2u);
    EXPECT_EQ(unit().key, "a");
    EXPECT_TRUE(unit().present);
    EXPECT_FALSE(unit().left_at);
    EXPECT_EQ(usb().increase, 3u);
    EXPECT_EQ(unit().reports, 4u);
}

TEST_F(ModelTest, SilentAfterOneSecondWithoutReports) {
    EXPECT_FALSE(model.silent_for(unit()));
    clock.advance(1500ms);
    EXPECT_EQ(model.silent_for(unit()), 1500ms) << "never reported: silent since it appeared";
    feed(model, clock, "a", running());
    clock.advance(999ms);
    EXPECT_FALSE(model.silent_for(unit()));
    clock.advance(3001ms);
    EXPECT_EQ(model.silent_for(unit()), 4s);
}

// Reports per second over the last complete second, as received.
TEST_F(ModelTest, ReportRateCountsTheLastSecond) {
    for (int i = 0; i < 3000; ++i) {  // 1000 per second for 3 s
        feed(model, clock, "a", running());
        clock.advance(1ms);
    }
    EXPECT_DOUBLE_EQ(model.report_rate(unit()), 1000.0);
    clock.advance(1s);
    EXPECT_DOUBLE_EQ(model.report_rate(unit()), 0.0);
}

// The frame counter advances by one fixed step per report; a larger jump is
// reports that never arrived. Standing still, running backwards (restart) and
// wrapping around 2^32 lose nothing.
TEST_F(ModelTest, LostReportsFromFrameCounterJumps) {
    struct Case {
        const char* what;
        std::vector<std::uint32_t> frames;
        std::uint64_t lost;
    };
    const Case cases[] = {
        {"steady", {0, 48, 96, 144}, 0},
        {"two missing", {0, 48, 96, 240}, 2},
        {"first jump corrected by later steps", {0, 96, 144, 192}, 0},
        {"stopped pipeline", {480, 480, 480, 528}, 0},
        {"restarted device", {96000, 48, 96}, 0},
        {"wrap of the counter", {0xFFFFFFD0u, 0, 48, 96}, 0},
        {"jitter of a 44.1 kHz stream", {0, 44, 88, 133, 177, 221}, 0},
    };
    for (const auto& c : cases) {
        TelemetryStats fresh(clock);
        fresh.appeared("a", "A1", "VORL");
        for (auto frames : c.frames) feed(fresh, clock, "a", running(512, frames));
        EXPECT_EQ(fresh.units()[0].lost, c.lost) << c.what;
    }
}

TEST(DeviationPpm, FromCurrentRateAndEstimate) {
    struct Case {
        std::uint32_t current;
        float estimate;
        std::optional<double> ppm;
    };
    const Case cases[] = {
        {48000, 48000.0f, 0.0},
        {48000, 47999.0f, -1e6 / 48000},
        {48000, 48002.0f, 2e6 / 48000},
        {0, 48000.0f, std::nullopt},
    };
    for (const auto& c : cases) {
        auto s = running();
        s.cur_rate = c.current;
        s.fb_rate_estimate = c.estimate;
        const auto ppm = deviation_ppm(s);
        ASSERT_EQ(ppm.has_value(), c.ppm.has_value()) << c.current;
        if (ppm) {
            EXPECT_NEAR(*ppm, *c.ppm, 1e-9);
        }
    }
}

// Each column is an equal slice of the window with the fill's min, mean and
// max in it; slices without reports, and reports older than the window, are
// not drawn.
TEST_F(ModelTest, GraphBucketsTheWindowIntoColumns) {
    feed(model, clock, "a", running(100));  // 12 s before the end: outside a 10 s window
    clock.advance(2s);
    feed(model, clock, "a", running(500));  // first column (10 s .. 7.5 s before the end)
    feed(model, clock, "a", running(520));
    clock.advance(5s);
    feed(model, clock, "a", running(700));      // third column
    clock.advance(5s - TelemetryStats::slice);  // the end: the slice now is the last one

    const auto graph = model.fill_graph(unit(), 10s, 4);
    ASSERT_EQ(graph.size(), 4u);
    ASSERT_TRUE(graph[0]);
    EXPECT_EQ(graph[0]->min, 500);
    EXPECT_EQ(graph[0]->max, 520);
    EXPECT_DOUBLE_EQ(graph[0]->mean, 510.0);
    EXPECT_FALSE(graph[1]);
    ASSERT_TRUE(graph[2]);
    EXPECT_EQ(graph[2]->max, 700);
    EXPECT_FALSE(graph[3]);
}

// The rate deviation is kept per slice like the fill; a report without a
// rate or with a NaN estimate has no deviation to draw.
TEST_F(ModelTest, DeviationHistoryKeepsTheDrawableValues) {
    const auto estimate = [](float value, std::uint32_t rate = 48000) {
        auto s = running();
        s.cur_rate = rate;
        s.fb_rate_estimate = value;
        return s;
    };
    feed(model, clock, "a", estimate(47999.04f));  // -20 ppm
    feed(model, clock, "a", estimate(48000.96f));  // +20 ppm
    feed(model, clock, "a", estimate(std::numeric_limits<float>::quiet_NaN()));
    clock.advance(5s);
    feed(model, clock, "a", estimate(48000.0f, 0));  // no rate
    clock.advance(5s - TelemetryStats::slice);

    const auto graph = model.deviation_history(unit(), 10s).columns(2);
    ASSERT_TRUE(graph[0]);
    EXPECT_NEAR(graph[0]->min, -20.0, 0.1);
    EXPECT_NEAR(graph[0]->max, 20.0, 0.1);
    EXPECT_NEAR(graph[0]->mean, 0.0, 0.1);
    EXPECT_FALSE(graph[1]);
}

TEST_F(ModelTest, RestartedBaselinesCountAfresh) {
    feed_usb(1);
    clock.advance(1s);
    feed_usb(3);
    model.unusable("a", "Invalid AudioState: 9");
    EXPECT_EQ(unit().unusable, 1u);
    model.restart_baselines();
    EXPECT_EQ(usb().increase, 0u);
    EXPECT_EQ(unit().reports, 0u);
    EXPECT_EQ(unit().unusable, 0u);
    EXPECT_EQ(unit().since, clock.now());
    feed_usb(4);
    EXPECT_EQ(usb().increase, 1u) << "the value seen before the restart is the new base";
    EXPECT_EQ(unit().fill.count, 1u);
}

TEST_F(ModelTest, SummaryNamesTheAggregates) {
    feed(model, clock, "a", running(500, 0));
    clock.advance(1s);
    feed(model, clock, "a", running(510, 48));
    clock.advance(1s);
    auto s = running(520, 144);  // one report lost
    s.dac_overflow_count = 2;
    s.fb_rate_estimate = 47999.0f;
    feed(model, clock, "a", s);
    EXPECT_EQ(summary_text(model, unit()),
              "summary of A1: 3 reports in 2.0 s, 1 lost\n"
              "  buffer fill: min 500, mean 510.0, max 520\n"
              "  increases: dac underflow +0, usb underflow +0, dac overflow +2\n"
              "  rate deviation (ppm): min -20.8, mean -6.9, max +0.0\n");
}

TEST_F(ModelTest, EventsOfUnknownUnitsAreIgnored) {
    const auto before = model.generation();
    feed(model, clock, "nobody", running());
    model.gone("nobody", "", {});
    EXPECT_EQ(model.generation(), before);
    EXPECT_EQ(model.units().size(), 1u);
}

}  // namespace
}  // namespace vorl::stats
