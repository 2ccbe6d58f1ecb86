#include <cli/export/metrics_model.hpp>

#include <gtest/gtest.h>

#include "exposition_fixture.hpp"

namespace vorl::cli {
namespace {

using namespace std::chrono_literals;

class MetricsModelTest : public testing::Test {
protected:
    MetricsModel model{MetricsTiming{3s, 60s}};
    MetricsModel::SteadyTime t0{std::chrono::hours(1)};
    MetricsModel::SystemTime wall{std::chrono::seconds(1765688400)};

    void report(const std::string& key, MetricsModel::SteadyTime at) {
        model.report(key, test::running_snapshot(), at, wall + (at - t0));
    }
    // serial -> up, as shown at `at`
    std::vector<std::pair<std::string, bool>> shown(MetricsModel::SteadyTime at) {
        std::vector<std::pair<std::string, bool>> out;
        for (const auto& unit : model.units(at)) out.emplace_back(unit.serial, unit.up);
        return out;
    }
};

TEST_F(MetricsModelTest, UpWhileReportsKeepComing) {
    model.unit_appeared("k1", "S1", test::plain_labels());
    EXPECT_EQ(shown(t0), (std::vector<std::pair<std::string, bool>>{{"S1", false}})) << "no report yet";
    report("k1", t0);
    report("k1", t0 + 1s);
    EXPECT_EQ(shown(t0 + 3s), (std::vector<std::pair<std::string, bool>>{{"S1", true}}));
    EXPECT_EQ(shown(t0 + 4s), (std::vector<std::pair<std::string, bool>>{{"S1", false}})) << "silent";
    report("k1", t0 + 5s);
    const auto units = model.units(t0 + 5s);
    ASSERT_EQ(units.size(), 1u);
    EXPECT_TRUE(units[0].up);
    EXPECT_EQ(units[0].reports, 3u);
    EXPECT_DOUBLE_EQ(*units[0].last_report_unix_seconds, 1765688405.0);
}

// Reports that do not decode are counted, the first one said to be the
// first (the flow logs it), and they never make a unit up.
TEST_F(MetricsModelTest, UndecodableReportsAreCountedNotTakenForReports) {
    model.unit_appeared("k1", "S1", test::plain_labels());
    EXPECT_TRUE(model.invalid_report("k1"));
    EXPECT_FALSE(model.invalid_report("k1"));
    EXPECT_FALSE(model.invalid_report("unknown"));
    const auto units = model.units(t0);
    ASSERT_EQ(units.size(), 1u);
    EXPECT_FALSE(units[0].up);
    EXPECT_EQ(units[0].reports, 0u);
    EXPECT_EQ(units[0].invalid_reports, 2u);
}

TEST_F(MetricsModelTest, AGoneUnitShowsZeroThenGoesAndComesBackAsTheSameSeries) {
    model.unit_appeared("k1", "S1", test::plain_labels());
    model.unit_appeared("k2", "S2", test::plain_labels());
    model.hardware_read("k1", "1.2.3", "DAC-X");
    report("k1", t0);
    report("k2", t0);
    model.unit_gone("k1", t0 + 1s);
    EXPECT_EQ(shown(t0 + 1s), (std::vector<std::pair<std::string, bool>>{{"S1", false}, {"S2", true}}));
    EXPECT_EQ(shown(t0 + 60s), (std::vector<std::pair<std::string, bool>>{{"S1", false}, {"S2", false}}));
    EXPECT_EQ(shown(t0 + 61s), (std::vector<std::pair<std::string, bool>>{{"S2", false}})) << "forgotten";

    model.unit_appeared("k2", "S2", test::plain_labels());
    model.unit_gone("k2", t0 + 62s);
    model.unit_appeared("k3", "S2", test::plain_labels());  // back under another key
    report("k3", t0 + 63s);
    const auto units = model.units(t0 + 63s);
    ASSERT_EQ(units.size(), 1u);
    EXPECT_TRUE(units[0].up);
    EXPECT_EQ(units[0].reports, 2u) << "the counter goes on";

    // Hardware text survives a reappearance until it is read again.
    model.unit_appeared("k1", "S1", test::plain_labels());
    const auto again = model.units(t0 + 64s);
    ASSERT_EQ(again.size(), 2u);
    EXPECT_EQ(again[0].labels.firmware_version, "");
    EXPECT_EQ(again[0].reports, 0u) << "a forgotten unit starts afresh";
}

TEST_F(MetricsModelTest, AnotherSerialUnderTheSameKeyIsANewSeries) {
    model.unit_appeared("k1", "OLD", test::plain_labels());
    model.hardware_read("k1", "1.0", "DAC-X");
    report("k1", t0);
    model.unit_appeared("k1", "NEW", test::plain_labels());
    report("k1", t0 + 1s);
    const auto units = model.units(t0 + 1s);
    ASSERT_EQ(units.size(), 2u);
    EXPECT_EQ(units[0].serial, "NEW");
    EXPECT_TRUE(units[0].up);
    EXPECT_EQ(units[0].reports, 1u);
    EXPECT_EQ(units[0].labels.firmware_version, "") << "the old unit's record is not the new one's";
    EXPECT_EQ(units[1].serial, "OLD");
    EXPECT_FALSE(units[1].up);
    EXPECT_EQ(shown(t0 + 61s), (std::vector<std::pair<std::string, bool>>{{"NEW", false}}));
}

// Restarts the exporter can see: the unit back after it had gone (under its
// key or another), and its frame counter reset while it stayed listed; a
// counter that wraps is no restart, nor is the new count after a return.
TEST_F(MetricsModelTest, RestartsAreCounted) {
    const auto frames = [&](const std::string& key, std::uint32_t count, MetricsModel::SteadyTime at) {
        auto snapshot = test::running_snapshot();
        snapshot.frame_count = count;
        model.report(key, snapshot, at, wall);
    };
    const auto restarts = [&](MetricsModel::SteadyTime at) { return model.units(at).at(0).restarts; };
    model.unit_appeared("k1", "S1", test::plain_labels());
    frames("k1", 0xFFFFFF00u, t0);
    frames("k1", 0xFFFFFF30u, t0 + 1ms);
    frames("k1", 0x20u, t0 + 2ms);  // wraps
    frames("k1", 0x50u, t0 + 3ms);
    EXPECT_EQ(restarts(t0), 0u);
    frames("k1", 0x10u, t0 + 4ms);  // reset in place
    EXPECT_EQ(restarts(t0), 1u);
    model.unit_gone("k1", t0 + 5ms);
    model.unit_appeared("k1", "S1", test::plain_labels());
    frames("k1", 0, t0 + 6ms);
    EXPECT_EQ(restarts(t0 + 6ms), 2u) << "back, once";
    model.unit_gone("k1", t0 + 7ms);
    model.unit_appeared("k2", "S1", test::plain_labels());  // back under another key
    EXPECT_EQ(restarts(t0 + 7ms), 3u);
}

}  // namespace
}  // namespace vorl::cli
