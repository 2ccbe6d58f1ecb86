#include <bench/bench_file.hpp>

#include <string>
#include <string_view>

#include <gtest/gtest.h>
#include <toml++/toml.h>

namespace vorl::bench {
namespace {

constexpr std::string_view good = R"(name = "bench-3"
[[unit]]
name = "left"
serial = "00112233445566778899AABBCCDDEEFF"
[[unit]]
name = "right"
location = "1-2.3"
firmware = "0.3.2"
labels = { slot = "B", rack = "2" }
)";

TEST(BenchFile, ReadsTheUnitsInTheirOrderAndTellsThemApart) {
    const auto bench = parse_bench(good, "bench.toml");
    ASSERT_TRUE(bench) << bench.error().reason;
    EXPECT_EQ(bench->name, "bench-3");
    ASSERT_EQ(bench->units.size(), 2U);
    const BenchUnit& left = bench->units[0];
    const BenchUnit& right = bench->units[1];
    EXPECT_EQ(left.serial, "00112233445566778899AABBCCDDEEFF");
    EXPECT_EQ(left.line, 2U);
    EXPECT_EQ(right.firmware, "0.3.2");
    EXPECT_EQ(right.labels, (std::vector<std::pair<std::string, std::string>>{{"rack", "2"}, {"slot", "B"}}));
    EXPECT_EQ(bench->unit_named("right"), &right);
    EXPECT_EQ(bench->unit_named("middle"), nullptr);
    // A location names the unit whatever its serial number (a rename in
    // place); without one the serial does, wherever it is plugged in.
    EXPECT_EQ(bench->unit_for("RENAMED", "1-2.3"), &right);
    EXPECT_EQ(bench->unit_for("00112233445566778899AABBCCDDEEFF", "3-1"), &left);
    EXPECT_EQ(bench->unit_for("00112233445566778899AABBCCDDEEFF", "1-2.3"), &right);
    EXPECT_EQ(bench->unit_for("OTHER", "3-1"), nullptr);
}

TEST(BenchFile, ABenchWithoutUnitsIsABench) {
    const auto bench = parse_bench("name = \"empty\"\n", "b.toml");
    ASSERT_TRUE(bench);
    EXPECT_TRUE(bench->units.empty());
}

// The cases live in a file the Python package's reader runs too.
TEST(BenchFile, RefusesWhatItCannotUseNamingTheLine) {
    const toml::table cases = toml::parse_file(VORL_BENCH_REFUSED);
    const toml::array* refused = cases["refused"].as_array();
    ASSERT_NE(refused, nullptr);
    ASSERT_FALSE(refused->empty());
    for (const toml::node& node : *refused) {
        const toml::table& refusal = *node.as_table();
        const std::string what = refusal["what"].value_or(std::string());
        const auto bench = parse_bench(refusal["text"].value_or(std::string()), "bench.toml");
        ASSERT_FALSE(bench) << what;
        EXPECT_EQ(bench.error().file, "bench.toml");
        EXPECT_EQ(bench.error().line, refusal["line"].value_or(std::size_t{0})) << what << ": " << bench.error().reason;
        EXPECT_NE(bench.error().reason.find(refusal["reason"].value_or(std::string())), std::string::npos)
            << what << ": " << bench.error().reason;
    }
}

TEST(BenchFile, AFileThatCannotBeReadIsRefusedAsAWhole) {
    const auto bench = read_bench("/nonexistent/bench.toml");
    ASSERT_FALSE(bench);
    EXPECT_EQ(bench.error().line, 0U);
}

}  // namespace
}  // namespace vorl::bench
