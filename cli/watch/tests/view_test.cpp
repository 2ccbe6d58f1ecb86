#include <cli/watch/view.hpp>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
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

std::vector<std::string> lines_of(const std::string& screen) {
    std::vector<std::string> lines;
    for (std::size_t start = 0, end; (end = screen.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(screen.substr(start, end - start));
    return lines;
}

struct Case {
    const char* name;
    std::function<void(TelemetryStats&, TestClock&)> then;
    int width;
    int height;
    std::vector<std::string> shown;
    std::vector<std::string> not_shown;
    ViewState state{};
};

class ViewTest : public ::testing::TestWithParam<Case> {};

TEST_P(ViewTest, ShowsTheState) {
    const Case& c = GetParam();
    TestClock clock;
    TelemetryStats model(clock);
    healthy_bench(model, clock);
    c.then(model, clock);
    ViewState state = c.state;
    state.color = false;
    const std::string screen = render_text(model, state, c.width, c.height);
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

// A third unit with a single report, a second ago.
void one_report(TelemetryStats& model, TestClock& clock) {
    model.appeared("c", "C3", "VORL DAC");
    feed(model, clock, "c", running());
    clock.advance(250ms);
}

void sixteen_units(TelemetryStats& model, TestClock& clock) {
    for (int i = 3; i <= 16; ++i) model.appeared(fmt::format("u{}", i), fmt::format("U{}", i), "VORL DAC");
    feed(model, clock, "a", running());
}

constexpr const char* list_keys = "q/Esc quit  p pause  arrows select  Enter details  +/- window  r restart counts";
constexpr const char* detail_keys = "q quit  Esc/Enter back  arrows unit  p pause  +/- window  r restart counts";

INSTANTIATE_TEST_SUITE_P(
    States, ViewTest,
    ::testing::Values(
        Case{"healthy",
             nothing,
             100,
             30,
             {"2 units  window 60 s", "> A1  VORL DAC", "Running", "fill   519", "band 384-640",
              "DAC underflow     0 (+0)", "rate 48000", "estimate 48000.0 (+0.0 ppm)", "4 reports/s",
              "80 reports, 0 lost", list_keys},
             {"gone", "no report", "SERIAL"}},
        Case{"underflow just happened", underflow_now, 100, 30, {"USB underflow     1 (+1)"}, {}},
        Case{"underflow in the detail view",
             underflow_now,
             100,
             30,
             {"USB underflow     1  increase      +1  last increase 05:00:20",
              "DAC overflow      0  increase      +0  last increase -", detail_keys},
             {"B2"},
             {.detail = true}},
        Case{"silent", a_silent, 100, 30, {"A1  VORL DAC", "no report for 3 s"}, {}},
        Case{"unusable reports",
             b_unusable,
             100,
             30,
             {"no report for 3 s", "12 unusable: Invalid AudioState: 9"},
             {},
             {.selected = 1}},
        // At 80 columns the serial and the state stay whole beside the reason.
        Case{"unusable reports at 80 columns",
             [](TelemetryStats& model, TestClock& clock) {
                 model.appeared("c", "00112233445566778899AABBCCDDEEFF", "Vorl Pinecone");
                 for (int i = 0; i < 12; ++i) {
                     model.unusable("c", "Invalid AudioState: 9 (a report of 21 bytes)");
                     clock.advance(250ms);
                 }
             },
             80,
             24,
             {"> 00112233445566778899AABBCCDDEEFF", "no report for 3 s"},
             {},
             {.selected = 2, .detail = true}},
        Case{"gone", a_gone, 100, 30, {"gone since 05:00:20", "left: Disconnected"}, {"no report"}},
        Case{"one report", one_report, 100, 40, {"1 report/s", "1 report, 0 lost", "3 units"}, {"1 reports"}},
        Case{"40 columns", nothing, 40, 12, {"2 units", "> A1", "fill", "q/Esc quit"}, {}},
        Case{"the units fit 80x24", nothing, 80, 24, {"> A1  VORL DAC", "  B2  VORL DAC", list_keys}, {"SERIAL"}},
        // Too many for a block each: a line each, every one in view.
        Case{"16 units in a table",
             sixteen_units,
             80,
             24,
             {"16 units", "SERIAL", "STATE", "FILL", "DAC UF", "PPM", "REP/S", "LOST", "> A1", "  B2", "  U3", "  U16",
              "A1  fill (mean), last 60 s, band 384-640", list_keys},
             {}},
        Case{"16 units, the last selected",
             sixteen_units,
             80,
             24,
             {"> U16", "  A1", "U16  fill (mean)"},
             {"> A1"},
             {.selected = 15}},
        Case{"16 units, too few rows: the table scrolls to the selected",
             sixteen_units,
             80,
             14,
             {"> U16", "U16  fill (mean)"},
             {"  A1 "},
             {.selected = 15}},
        Case{"detail view",
             nothing,
             80,
             24,
             {"fill (mean), last 60 s", "rate deviation in ppm (mean), last 60 s", detail_keys},
             {"B2"},
             {.detail = true}}),
    [](const auto& info) {
        std::string name = info.param.name;
        for (char& ch : name) {
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        }
        return name;
    });

// Serial numbers of a bench that differ only at the end, too long for the
// table at 80 columns: each row still shows a serial of its own.
TEST(Table, BenchSerialsStayApart) {
    TestClock clock;
    TelemetryStats model(clock);
    std::vector<std::string> serials;
    for (int i = 1; i <= 16; ++i) {
        serials.push_back(fmt::format("00112233445566778899AABBCCDDEE{:02X}", i));
        model.appeared(serials.back(), serials.back(), "VORL DAC");
        feed(model, clock, serials.back(), running());
    }
    const std::string screen = render_text(model, ViewState{.color = false}, 80, 24);
    std::set<std::string> shown;
    for (const auto& line : lines_of(screen)) {
        if (line.find("Running") == std::string::npos) continue;
        const std::string serial = line.substr(2, line.find(' ', 2) - 2);
        EXPECT_NE(serial.find("…"), std::string::npos) << "shortened: " << line;
        EXPECT_TRUE(line.ends_with(" 0")) << "the last column, lost reports, in view: " << line;
        shown.insert(serial);
    }
    EXPECT_EQ(shown.size(), 16u) << screen;
    for (const auto& serial : serials) {
        EXPECT_NE(screen.find(serial.substr(serial.size() - 8)), std::string::npos) << serial << " in\n" << screen;
    }
}

// A table too wide for the terminal leaves out its least important columns
// whole: each row holds exactly one value per column it shows, none cut, the
// most important columns stay longest, and a scroll bar keeps a space from
// the numbers.
TEST(Table, NarrowTerminalsLeaveOutWholeColumns) {
    TestClock clock;
    TelemetryStats model(clock);
    for (int i = 1; i <= 16; ++i) model.appeared(fmt::format("u{}", i), fmt::format("UNIT-{:02}", i), "VORL DAC");
    for (std::uint32_t k = 0; k < 40; ++k) {
        for (int i = 1; i <= 16; ++i) feed(model, clock, fmt::format("u{}", i), running(500, k * 12000));
        clock.advance(250ms);
    }
    // The columns after STATE, least important first.
    const std::vector<std::string> by_importance{"REP/S", "PPM", "FILL", "DAC OF", "USB UF", "LOST", "DAC UF"};
    for (const auto& [width, height] : {std::pair{80, 24}, {70, 24}, {60, 24}, {50, 24}, {40, 24}, {80, 12}}) {
        const std::string screen = render_text(model, ViewState{.color = false}, width, height);
        const auto lines = lines_of(screen);
        const auto header = std::ranges::find_if(lines, [](const auto& l) { return l.find("SERIAL") != l.npos; });
        ASSERT_NE(header, lines.end()) << screen;
        std::size_t shown = 0;
        bool dropped_more_important = false;
        for (std::size_t k = 0; k < by_importance.size(); ++k) {
            const bool here = header->find(by_importance[k]) != std::string::npos;
            if (here) ++shown;
            if (!here && shown > 0) dropped_more_important = true;
        }
        EXPECT_FALSE(dropped_more_important) << width << "x" << height << ":\n" << screen;
        EXPECT_GE(shown, width >= 60 ? 5u : 1u) << screen;
        for (const auto& line : lines) {
            if (!line.starts_with("  UNIT-") && !line.starts_with("> UNIT-")) continue;
            std::vector<std::string> values;
            std::string word;
            for (const char c : line.substr(line.find("Running") + 7) + " ") {
                if (c != ' ' && c != '\xe2') {
                    word += c;
                } else if (!word.empty()) {
                    values.push_back(word);
                    word.clear();
                }
            }
            // The scroll bar's glyph, where the table scrolls, is no value.
            if (height == 12 && !values.empty() && !std::isdigit(static_cast<unsigned char>(values.back().back())))
                values.pop_back();
            EXPECT_EQ(values.size(), shown) << width << "x" << height << ": " << line;
            for (const auto& value : values) EXPECT_NE(value.find_first_of("0123456789-"), std::string::npos) << line;
        }
        if (height == 12) {
            const auto row = std::ranges::find_if(lines, [](const auto& l) { return l.starts_with("> UNIT-01"); });
            ASSERT_NE(row, lines.end()) << screen;
            EXPECT_NE(row->find("0 "), std::string::npos) << "a space before the scroll bar: " << *row;
        }
    }
}

// A gone unit says since when, and shows no stale fill or deviation.
TEST(Table, GoneUnitShowsItsTimeAndNoStaleValues) {
    TestClock clock;
    TelemetryStats model(clock);
    for (int i = 1; i <= 16; ++i) {
        model.appeared(fmt::format("u{}", i), fmt::format("UNIT-{:02}", i), "VORL DAC");
        feed(model, clock, fmt::format("u{}", i), running(512));
    }
    model.gone("u2", "Disconnected", testing::wall_of(clock.now()));
    const auto lines = lines_of(render_text(model, ViewState{.color = false}, 100, 24));
    const auto row = std::ranges::find_if(lines, [](const auto& l) { return l.starts_with("  UNIT-02"); });
    ASSERT_NE(row, lines.end());
    EXPECT_NE(row->find("gone 05:00:00"), std::string::npos) << *row;
    EXPECT_EQ(row->find("512"), std::string::npos) << *row;
    const auto healthy = std::ranges::find_if(lines, [](const auto& l) { return l.starts_with("  UNIT-03"); });
    ASSERT_NE(healthy, lines.end());
    EXPECT_NE(healthy->find("512"), std::string::npos) << *healthy;
}

// Two serials that would look alike on a terminal are shown apart.
TEST(Table, InvisibleCharactersInDeviceTextAreShownAsEscapes) {
    TestClock clock;
    TelemetryStats model(clock);
    model.appeared("a", "SN12", "DAC");
    model.appeared("b",
                   "SN\xE2\x80\xAE"
                   "21\xE2\x80\x8B",
                   "DAC\x1b[2J");
    const std::string screen = render_text(model, ViewState{.color = false}, 80, 24);
    EXPECT_NE(screen.find("SN\\u{202e}21\\u{200b}"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("\xE2\x80\xAE"), std::string::npos) << screen;
    EXPECT_EQ(screen.find('\x1b'), std::string::npos) << screen;
}

// Where a text first shows on a screen: line and byte offset in it.
std::pair<std::size_t, std::size_t> place_of(const std::string& screen, const std::string& what) {
    const auto lines = lines_of(screen);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (const auto at = lines[i].find(what); at != std::string::npos) return {i, at};
    }
    return {lines.size(), 0};
}

// Counters, increases and losses that grew by orders of magnitude leave
// every item where it was: no line wraps anew.
TEST(Blocks, GrowingNumbersKeepTheLayout) {
    TestClock clock;
    TelemetryStats small(clock);
    TelemetryStats large(clock);
    small.appeared("a", "A1", "VORL DAC");
    large.appeared("a", "A1", "VORL DAC");
    for (std::uint32_t i = 0; i < 200; ++i) {
        feed(small, clock, "a", running(512, i * 12000));
        auto s = running(512, i * 12000 + (i > 100 ? 1'200'000'000u : 0));  // 100000 reports lost
        s.usb_underflow_count = static_cast<std::uint16_t>(i * 60000);      // 12 million more
        s.dac_underflow_count = 65535;
        feed(large, clock, "a", s);
        clock.advance(5ms);
    }
    for (const int width : {80, 90, 100, 140}) {
        const std::string before = render_text(small, ViewState{.color = false}, width, 24);
        const std::string after = render_text(large, ViewState{.color = false}, width, 24);
        ASSERT_NE(after.find("USB underflow "), std::string::npos) << after;
        for (const char* item : {"USB underflow", "DAC overflow", "rate 48000", "estimate", "reports/s"}) {
            EXPECT_EQ(place_of(before, item), place_of(after, item)) << item << " at " << width << ":\n"
                                                                     << before << after;
        }
        // The line of reports and losses, whose numbers are its start.
        EXPECT_EQ(place_of(before, "lost").first, place_of(after, "lost").first) << before << after;
    }
}

// What the screen says while nothing matches the selector.
TEST(Waiting, SaysWhatItWaitsForAndWhatIsThere) {
    TestClock clock;
    const TelemetryStats model(clock);
    ViewState state{.color = false, .waiting_for = "a unit with serial X9"};
    EXPECT_NE(render_text(model, state, 80, 24).find("waiting for a unit with serial X9..."), std::string::npos);
    state.serials_present = std::vector<std::string>{"A1", "B2"};
    const std::string screen = render_text(model, state, 80, 24);
    EXPECT_NE(screen.find("waiting for a unit with serial X9; serials present: A1, B2"), std::string::npos) << screen;
    state.serials_present = std::vector<std::string>{};
    EXPECT_NE(render_text(model, state, 80, 24).find("no VORL unit is listed"), std::string::npos);
    EXPECT_NE(render_text(model, ViewState{}, 80, 24).find("waiting for units..."), std::string::npos);
}

// A graph's rows between two lines of the screen: each row's label (none
// when blank) and what is drawn right of the axis.
struct GraphRow {
    std::optional<double> label;
    std::string plot;
};

std::vector<GraphRow> graph_rows(const std::vector<std::string>& lines, std::size_t from, std::size_t to) {
    std::vector<GraphRow> rows;
    for (std::size_t i = from; i < to; ++i) {
        const std::string& line = lines[i];
        std::size_t axis = line.find("┤");
        if (axis == std::string::npos) axis = line.find("│");
        EXPECT_NE(axis, std::string::npos) << line;
        if (axis == std::string::npos) continue;
        GraphRow row{std::nullopt, line.substr(axis + std::string("┤").size())};
        const std::string label = line.substr(0, axis);
        if (label.find_first_not_of(' ') != std::string::npos) row.label = std::stod(label);
        rows.push_back(row);
    }
    return rows;
}

std::size_t line_starting(const std::vector<std::string>& lines, const std::string& start) {
    const auto found = std::ranges::find_if(lines, [&](const std::string& l) { return l.starts_with(start); });
    return static_cast<std::size_t>(found - lines.begin());
}

// Labels run from the top down, from `top_at_least` or above to
// `bottom_at_most` or below, and not much further: the scale fits the data.
void expect_labels_around(const std::vector<GraphRow>& rows, double bottom_at_most, double top_at_least,
                          const std::string& screen) {
    std::vector<double> labels;
    for (const auto& row : rows) {
        if (row.label) labels.push_back(*row.label);
    }
    ASSERT_GE(labels.size(), 2u) << screen;
    EXPECT_TRUE(std::ranges::is_sorted(labels, std::greater<>())) << screen;
    EXPECT_GE(labels.front(), top_at_least) << screen;
    EXPECT_LE(labels.back(), bottom_at_most) << screen;
    EXPECT_LE(labels.front() - labels.back(), (top_at_least - bottom_at_most) * 3) << screen;
}

// The fill moving +-30 around 500 and the rate deviation swinging -20..+20
// ppm fill their graphs' height, on labelled scales; the band's edge is
// dotted once the fill comes near it.
TEST(Graphs, ScalesFitTheData) {
    TestClock clock;
    TelemetryStats model(clock);
    model.appeared("a", "A1", "VORL");
    for (int i = 0; i < 240; ++i) {  // a minute
        auto s = running(static_cast<std::uint16_t>(500 + std::lround(30 * std::sin(i / 20.0))));
        s.fb_rate_estimate = static_cast<float>(48000 * (1 + 20e-6 * std::sin(i / 40.0)));
        feed(model, clock, "a", s);
        clock.advance(250ms);
    }
    const ViewState state{.detail = true, .color = false};
    std::string screen = render_text(model, state, 80, 40);
    auto lines = lines_of(screen);
    const std::size_t fill_rule = line_starting(lines, "── fill");
    const std::size_t ppm_rule = line_starting(lines, "── rate deviation");
    ASSERT_LT(fill_rule, ppm_rule) << screen;
    const auto fill = graph_rows(lines, fill_rule + 1, ppm_rule);
    const auto ppm = graph_rows(lines, ppm_rule + 1, lines.size() - 1);
    EXPECT_GE(fill.size(), 10u) << "the graphs share the height\n" << screen;
    EXPECT_GE(ppm.size(), 10u) << screen;
    expect_labels_around(fill, 480, 520, screen);
    expect_labels_around(ppm, -10, 10, screen);
    // Marks in the top and the bottom quarter: the data takes the height.
    const auto marked = [](const GraphRow& row) { return row.plot.find_first_not_of(' ') != std::string::npos; };
    for (const auto* graph : {&fill, &ppm}) {
        const auto quarter = static_cast<std::ptrdiff_t>(graph->size() / 4);
        EXPECT_TRUE(std::any_of(graph->begin(), graph->begin() + quarter, marked)) << screen;
        EXPECT_TRUE(std::any_of(graph->end() - quarter, graph->end(), marked)) << screen;
    }
    const auto dotted = [](const GraphRow& row) { return row.plot.find("···") != std::string::npos; };
    EXPECT_TRUE(std::ranges::none_of(fill, dotted)) << "the band is out of range\n" << screen;

    for (int i = 0; i < 40; ++i) {
        feed(model, clock, "a", running(360));  // below the band
        clock.advance(250ms);
    }
    screen = render_text(model, state, 80, 40);
    lines = lines_of(screen);
    const auto low_fill =
        graph_rows(lines, line_starting(lines, "── fill") + 1, line_starting(lines, "── rate deviation"));
    const auto band_edge = std::ranges::find_if(low_fill, dotted);
    ASSERT_NE(band_edge, low_fill.end()) << "the band's low edge, 384\n" << screen;
    EXPECT_LE(low_fill.back().label.value_or(1e9), 384) << screen;
}

}  // namespace
}  // namespace vorl::cli::watch
