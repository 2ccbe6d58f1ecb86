#include <cli/watch/view.hpp>

#include <algorithm>
#include <cctype>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <test_support/stats_clock.hpp>

namespace vorl::cli::watch {

using namespace stats;
namespace {

using namespace std::chrono_literals;
using stats::testing::feed;
using stats::testing::running;
using stats::testing::TestClock;

// Two units, 20 s of reports at 4 per second around the band's middle.
void healthy_bench(TelemetryStats& model, TestClock& clock) {
    model.appeared("a", "A1", "VORL DAC");
    model.appeared("b", "B2", "VORL DAC");
    for (std::uint32_t i = 0; i < 80; ++i) {
        const auto s = running(static_cast<std::uint16_t>(500 + i % 20), i * 12000);
        feed(model, clock, "a", s);
        feed(model, clock, "b", s);
        clock.advance(250ms);
    }
}

struct Case {
    const char* name;
    std::function<void(TelemetryStats&, TestClock&)> then;
    int width;
    int height;
    std::vector<std::string> shown;
    std::vector<std::string> not_shown;
    std::size_t selected = 0;
};

std::string underflow_now_text() { return "USB underflow 1 (+1, last 05:00:20)"; }

class ViewTest : public ::testing::TestWithParam<Case> {};

TEST_P(ViewTest, ShowsTheState) {
    const Case& c = GetParam();
    TestClock clock;
    TelemetryStats model(clock);
    healthy_bench(model, clock);
    c.then(model, clock);
    const std::string screen = render_text(model, ViewState{.selected = c.selected, .color = false}, c.width, c.height);
    for (const auto& text : c.shown) EXPECT_NE(screen.find(text), std::string::npos) << text << " in\n" << screen;
    for (const auto& text : c.not_shown) EXPECT_EQ(screen.find(text), std::string::npos) << text << " in\n" << screen;
}

void nothing(TelemetryStats&, TestClock&) {}

void underflow_now(TelemetryStats& model, TestClock& clock) {
    auto s = running(510, 80 * 12000);
    s.usb_underflow_count = 1;
    feed(model, clock, "a", s);
}

void a_silent(TelemetryStats& model, TestClock& clock) {
    for (int i = 0; i < 12; ++i) {
        feed(model, clock, "b", running());
        clock.advance(250ms);
    }
}

void a_gone(TelemetryStats& model, TestClock& clock) { model.gone("a", "Disconnected", testing::wall_of(clock.now())); }

// Only reports that do not decode from b: silent, counted, the reason shown.
void b_unusable(TelemetryStats& model, TestClock& clock) {
    for (int i = 0; i < 12; ++i) {
        feed(model, clock, "a", running());
        model.unusable("b", "Invalid AudioState: 9");
        clock.advance(250ms);
    }
}

void sixteen_units(TelemetryStats& model, TestClock& clock) {
    for (int i = 3; i <= 16; ++i) model.appeared(fmt::format("u{}", i), fmt::format("U{}", i), "VORL DAC");
    feed(model, clock, "a", running());
}

INSTANTIATE_TEST_SUITE_P(
    States, ViewTest,
    ::testing::Values(Case{"healthy",
                           nothing,
                           100,
                           30,
                           {"2 units  window 60 s", "> A1  VORL DAC", "Running", "fill   519", "band 384-640",
                            "DAC underflow 0 (+0)", "rate 48000", "estimate 48000.0 (+0.0 ppm)", "4 reports/s",
                            "80 reports, 0 lost", "q/Esc quit  p pause"},
                           {"gone", "no report"}},
                      Case{"underflow just happened", underflow_now, 100, 30, {underflow_now_text()}, {}},
                      Case{"silent", a_silent, 100, 30, {"A1  VORL DAC", "no report for 3 s"}, {}},
                      Case{"unusable reports",
                           b_unusable,
                           100,
                           30,
                           {"no report for 3 s", "12 unusable: Invalid AudioState: 9"},
                           {},
                           1},
                      Case{"gone", a_gone, 100, 30, {"gone since 05:00:20", "left: Disconnected"}, {"no report"}},
                      Case{"40 columns", nothing, 40, 12, {"2 units", "> A1", "fill", "q/Esc quit"}, {}},
                      Case{"16 units scroll", sixteen_units, 100, 30, {"16 units", "> A1", "q/Esc quit"}, {"U16"}},
                      Case{"16 units, the last selected", sixteen_units, 100, 30, {"> U16", "q/Esc quit"}, {"A1"}, 15}),
    [](const auto& info) {
        std::string name = info.param.name;
        for (char& ch : name) {
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        }
        return name;
    });

// The band is the graph's middle third: a fill inside it marks the middle
// rows, one below it the bottom rows, with the band's dots in between.
TEST(FillGraph, MarksWhereTheFillSitsAgainstTheBand) {
    TestClock clock;
    TelemetryStats model(clock);
    model.appeared("a", "A1", "VORL");
    ViewState state{.detail = true, .window = 0, .color = false};  // 10 s
    for (int i = 0; i < 40; ++i) {
        feed(model, clock, "a", running(i < 20 ? 512 : 200));  // in the band, then far below it
        clock.advance(250ms);
    }
    const std::string screen = render_text(model, state, 44, 24);
    std::vector<std::string> lines;
    for (std::size_t start = 0, end; (end = screen.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(screen.substr(start, end - start));
    // The graph's rows follow the fill line; band rows are rows 3..5 from the bottom of 9.
    const auto fill_line =
        std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return l.starts_with("fill"); });
    ASSERT_NE(fill_line, lines.end()) << screen;
    const std::vector<std::string> graph(fill_line + 1, fill_line + 10);
    const std::string band_dots = [] {
        std::string dots;
        for (int i = 0; i < 20; ++i) dots += "·";
        return dots;
    }();
    for (int row : {0, 1, 2}) EXPECT_EQ(graph[row], "") << "nothing above the band\n" << screen;
    for (int row : {3, 5}) {
        EXPECT_TRUE(graph[row].starts_with(band_dots) && graph[row].find_first_not_of("\xC2\xB7") == std::string::npos)
            << "the band's rows\n"
            << screen;
    }
    EXPECT_TRUE(graph[4].starts_with("▄▄▄")) << "512, the band's middle\n" << screen;
    EXPECT_TRUE(graph[4].ends_with(band_dots)) << screen;
    EXPECT_TRUE(graph[8].ends_with("▇▇▇")) << "200, far below the band\n" << screen;
    EXPECT_TRUE(graph[8].starts_with("     ")) << screen;
}

}  // namespace
}  // namespace vorl::cli::watch
