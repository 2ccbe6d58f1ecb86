#include <cli/watch/layout.hpp>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vorl::cli::watch {
namespace {

// A bench's serial numbers differ at their end: that part stays.
TEST(Layout, ShortenedSerialsKeepTheirEnd) {
    struct Case {
        std::string text;
        int width;
        std::string shown;
    };
    for (const Case& c : std::vector<Case>{
             {"BENCH-0016", 10, "BENCH-0016"},
             {"BENCH-0016", 7, "BE…0016"},
             {"00112233445566778899AABBCCDDEE0E", 19, "001122…AABBCCDDEE0E"},
             {"00112233445566778899AABBCCDDEE0E", 1, "…"},
             {"00112233445566778899AABBCCDDEE0E", 0, ""},
             // A wide character is never cut in two.
             {"機器機器機器機器", 7, "機…機器"},
             {"機器機器機器機器", 8, "機…機器"},
             {"機器機器機器機器", 6, "…機器"},
         }) {
        const std::string shown = shorten_middle(c.text, c.width);
        EXPECT_EQ(shown, c.shown) << c.text << " in " << c.width;
        EXPECT_LE(text_width(shown), c.width) << c.text << " in " << c.width;
    }
}

// Numbers keep their cells as they grow; shortened, they never overstate.
TEST(Layout, NumbersFitTheirCells) {
    struct Case {
        std::uint64_t value;
        int width;
        std::string shown;
    };
    for (const Case& c : std::vector<Case>{
             {0, 6, "0"},
             {999999, 6, "999999"},
             {1000000, 6, "1000k"},
             {1234567, 5, "1234k"},
             {1299999, 4, "1.2M"},
             {999999, 4, "999k"},
             {std::numeric_limits<std::uint64_t>::max(), 6, "18446P"},
             {123456, 2, "##"},
         }) {
        EXPECT_EQ(abbreviated(c.value, c.width), c.shown) << c.value << " in " << c.width;
    }
    struct Ppm {
        double value;
        std::string shown;
    };
    for (const Ppm& c : std::vector<Ppm>{
             {-20.83, "-20.8"},
             {0.0, "+0.0"},
             {-12345.6, "-12346"},
             {3.4e30, "+3e+30"},
             {std::nan(""), "NaN"},
             {-std::numeric_limits<double>::infinity(), "-inf"},
         }) {
        EXPECT_EQ(ppm_text(c.value, 7), c.shown) << c.value;
    }
}

TEST(Layout, NounsAgreeWithTheirCount) {
    EXPECT_EQ(counted(1, "report"), "1 report");
    EXPECT_EQ(counted(0, "report"), "0 reports");
    EXPECT_EQ(counted(2, "unit"), "2 units");
    EXPECT_EQ(counted("1", "report"), "1 report");
    EXPECT_EQ(counted("1.2M", "report"), "1.2M reports");
}

TEST(Layout, ItemsWrapOntoLines) {
    const std::vector<int> items{29, 29, 29};
    EXPECT_EQ(line_starts(items, 100, 3), (std::vector<std::size_t>{0}));
    EXPECT_EQ(line_starts(items, 80, 3), (std::vector<std::size_t>{0, 2}));
    EXPECT_EQ(line_starts(items, 20, 3), (std::vector<std::size_t>{0, 1, 2}));
}

// The scale fits the data with a margin, its labels on round values; a
// flat series gets the smallest span around it.
TEST(Layout, ScaleFitsTheData) {
    struct Case {
        double low;
        double high;
        double min_span;
        int rows;
        double bottom;
        double top;
        std::vector<std::string> labels;  // top row first
    };
    for (const Case& c : std::vector<Case>{
             // The fill moving +-30 around 500: 464..536, not 0..1024.
             {470, 530, 16, 4, 464, 536, {"520", "", "500", "480"}},
             {470, 530, 16, 9, 464, 536, {"", "", "520", "", "500", "", "", "480", ""}},
             // A flat deviation of -20.8 ppm.
             {-20.8, -20.8, 2, 4, -22, -19.6, {"-20", "", "-21", "-22"}},
             {-0.3, 0.2, 2, 3, -1.25, 1.15, {"1", "0", "-1"}},
             // Nothing finite: around 0.
             {std::nan(""), 1, 2, 3, -1.2, 1.2, {"1", "0", "-1"}},
         }) {
        const YScale scale = fit_scale(c.low, c.high, c.min_span, c.rows);
        EXPECT_NEAR(scale.bottom, c.bottom, 1e-9) << c.low << ".." << c.high << " on " << c.rows;
        EXPECT_NEAR(scale.top, c.top, 1e-9) << c.low << ".." << c.high << " on " << c.rows;
        EXPECT_EQ(axis_labels(scale, c.rows), c.labels) << c.low << ".." << c.high << " on " << c.rows;
    }
    EXPECT_EQ(axis_labels(fit_scale(0.1, 0.3, 0.1, 4), 4), (std::vector<std::string>{"0.3", "", "0.2", "0.1"}))
        << "decimals as the step needs";
}

TEST(Layout, MarksLandInTheirRows) {
    const YScale scale{.bottom = 0, .top = 40, .step = 10};
    EXPECT_EQ(scale.row(0, 4), 0);
    EXPECT_EQ(scale.row(15, 4), 1);
    EXPECT_EQ(scale.row(40, 4), 3);
    EXPECT_EQ(scale.row(1e9, 4), 3) << "clamped";
    EXPECT_EQ(scale.row(-1e9, 4), 0) << "clamped";
    EXPECT_EQ(scale.row(std::nan(""), 4), 0);
}

}  // namespace
}  // namespace vorl::cli::watch
