#include <bench/bench_file.hpp>

#include <string>
#include <string_view>

#include <gtest/gtest.h>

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

struct Refused {
    std::string_view text;
    std::size_t line;
    std::string_view reason;  // a part of it
};

TEST(BenchFile, RefusesWhatItCannotUseNamingTheLine) {
    const Refused cases[] = {
        {"name = \"b\"\n[[unit]\n", 2, ""},  // malformed TOML
        {"name = \"b\"\nname = \"c\"\n", 2, ""},
        {"name = \"b\"\nhost = \"x\"\n", 2, "unknown key 'host' at the top"},
        {"name = \"b\"\n[[unit]]\nname = \"a\"\nserial = \"S\"\nslot = \"B\"\n", 5, "unknown key 'slot' in [[unit]]"},
        {"[[unit]]\nname = \"a\"\nserial = \"S\"\n", 1, "the bench needs a 'name'"},
        {"name = 3\n", 1, "'name' must be a string"},
        {"name = \"b\"\n[[unit]]\nserial = \"S\"\n", 2, "a unit needs a 'name'"},
        {"name = \"b\"\n[[unit]]\nname = \"a\"\n", 2, "needs a 'serial' or a 'location'"},
        {"name = \"b\"\n[[unit]]\nname = \"a\"\nserial = \"\"\n", 4, "'serial' must not be empty"},
        {"name = \"b\"\n[[unit]]\nname = \"a\\u001b[2J\"\nserial = \"S\"\n", 3, "control character"},
        {"name = \"b\"\n[[unit]]\nname = \"a\"\nserial = \"S\"\nlabels = { slot = 2 }\n", 5, "'slot' must be a string"},
        {"name = \"b\"\nunit = \"x\"\n", 2, "'unit' must be an array of tables"},
        {"name = \"b\"\n[[unit]]\nname = \"a\"\nserial = \"S\"\n[[unit]]\nname = \"a\"\nserial = \"T\"\n", 5,
         "a second unit named 'a' (the first is on line 2)"},
        {"name = \"b\"\n[[unit]]\nname = \"a\"\nlocation = \"1-2\"\n[[unit]]\nname = \"c\"\nlocation = \"1-2\"\n", 5,
         "at location '1-2' as unit 'a' is (line 2)"},
    };
    for (const Refused& refused : cases) {
        const auto bench = parse_bench(refused.text, "bench.toml");
        ASSERT_FALSE(bench) << refused.text;
        EXPECT_EQ(bench.error().file, "bench.toml");
        EXPECT_EQ(bench.error().line, refused.line) << refused.text << "\n" << bench.error().reason;
        EXPECT_NE(bench.error().reason.find(refused.reason), std::string::npos) << bench.error().reason;
    }
}

TEST(BenchFile, AFileThatCannotBeReadIsRefusedAsAWhole) {
    const auto bench = read_bench("/nonexistent/bench.toml");
    ASSERT_FALSE(bench);
    EXPECT_EQ(bench.error().line, 0U);
}

}  // namespace
}  // namespace vorl::bench
