// The top-level pairs the listing shows for a descriptor, and that a
// descriptor, however broken, is never read past its end.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include <hid/report_descriptor.hpp>

namespace vorl::hid {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Pairs = std::vector<TopLevelUsage>;

// The telemetry interface's descriptor as the device declares it.
const Bytes telemetry{0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x09, 0x01, 0x15, 0x00,
                      0x26, 0xFF, 0x00, 0x75, 0x08, 0x95, 0x15, 0x81, 0x02, 0xC0};

struct Case {
    std::string name;
    Bytes descriptor;
    Pairs expected;
};

class TopLevelUsages : public ::testing::TestWithParam<Case> {};

TEST_P(TopLevelUsages, AreTheCollectionsAtDepthZero) {
    EXPECT_EQ(top_level_usages(GetParam().descriptor), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Descriptors, TopLevelUsages,
    ::testing::Values(
        Case{"empty", {}, {}}, Case{"vendor_telemetry_interface", telemetry, {{0xFF00, 1}}},
        Case{"two_top_level_collections",
             {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0xC0, 0x09, 0x02, 0xA1, 0x01, 0xC0},
             {{0xFF00, 1}, {0xFF00, 2}}},
        // A mouse: the pointer's physical collection is not a top-level one.
        Case{"nested_collection_not_listed",
             {0x05, 0x01, 0x09, 0x02, 0xA1, 0x01, 0x09, 0x01, 0xA1, 0x00, 0x81, 0x02, 0xC0, 0xC0},
             {{0x0001, 2}}},
        // Stray End Collections neither close nor open a top level too early.
        Case{"unbalanced_end_collection_ignored",
             {0xC0, 0x05, 0x01, 0x09, 0x02, 0xA1, 0x01, 0x09, 0x03, 0xA1, 0x00, 0xC0, 0xC0, 0xC0, 0x09, 0x04, 0xA1,
              0x01, 0xC0},
             {{0x0001, 2}, {0x0001, 4}}},
        Case{
            "page_in_force_when_the_collection_opens", {0x09, 0x02, 0x06, 0x00, 0xFF, 0xA1, 0x01, 0xC0}, {{0xFF00, 2}}},
        Case{"last_usage_before_the_collection", {0x05, 0x01, 0x09, 0x02, 0x09, 0x06, 0xA1, 0x01, 0xC0}, {{1, 6}}},
        // The extended usage carries its page for itself; the global page stays.
        Case{"four_byte_usage_brings_its_page",
             {0x05, 0x01, 0x0B, 0x01, 0x00, 0x0C, 0x00, 0xA1, 0x01, 0xC0, 0x09, 0x02, 0xA1, 0x01, 0xC0},
             {{0x000C, 1}, {0x0001, 2}}},
        Case{"usage_used_up_by_a_main_item", {0x05, 0x01, 0x09, 0x02, 0x81, 0x02, 0xA1, 0x01, 0xC0}, {}},
        Case{"collection_without_usage_left_out",
             {0x05, 0x01, 0xA1, 0x01, 0xC0, 0x09, 0x02, 0xA1, 0x01, 0xC0},
             {{0x0001, 2}}},
        Case{"push_and_pop_restore_the_page",
             {0x05, 0x01, 0xA4, 0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0xC0, 0xB4, 0x09, 0x02, 0xA1, 0x01, 0xC0},
             {{0xFF00, 1}, {0x0001, 2}}},
        Case{"pop_without_push_ignored", {0xB4, 0x05, 0x01, 0x09, 0x02, 0xA1, 0x01, 0xC0}, {{1, 2}}},
        // Its data would read as Usage (7) if the long item were taken for a short one.
        Case{"long_item_skipped_whole",
             {0x05, 0x01, 0x09, 0x02, 0xFE, 0x02, 0x10, 0x09, 0x07, 0xA1, 0x01, 0xC0},
             {{1, 2}}},
        Case{"size_code_three_is_four_bytes",
             {0x07, 0x00, 0xFF, 0x00, 0x00, 0x09, 0x01, 0xA1, 0x01, 0xC0},
             {{0xFF00, 1}}},
        Case{"usage_without_any_collection", {0x05, 0x0C, 0x09, 0x01}, {{0x000C, 1}}},
        Case{"short_item_past_the_end_keeps_earlier_pairs",
             {0x05, 0x01, 0x09, 0x02, 0xA1, 0x01, 0xC0, 0x09, 0x03, 0xA1, 0x01, 0xC0, 0x06, 0x00},
             {{1, 2}, {1, 3}}},
        Case{"long_item_past_the_end", {0x05, 0x01, 0x09, 0x02, 0xA1, 0x01, 0xC0, 0xFE, 0xFF, 0x00}, {{1, 2}}},
        Case{"long_item_header_cut", {0x05, 0x01, 0x09, 0x02, 0xA1, 0x01, 0xC0, 0xFE, 0x01}, {{1, 2}}}),
    [](const auto& info) { return info.param.name; });

// Each cut is a heap block of exactly its length, so a read past the end
// shows under the sanitizers. Before the Usage is complete there is nothing;
// from then on the cut descriptor still names the interface.
TEST(TopLevelUsagesOfCutDescriptors, NeverReadPastTheEnd) {
    for (std::size_t length = 0; length <= telemetry.size(); ++length) {
        const Bytes cut(telemetry.begin(), telemetry.begin() + static_cast<std::ptrdiff_t>(length));
        const Pairs expected = length >= 5 ? Pairs{{0xFF00, 1}} : Pairs{};
        EXPECT_EQ(top_level_usages(cut), expected) << "cut at " << length;
    }
}

// Arbitrary bytes, as a broken or hostile device may declare them: the scan
// ends, at the end of the bytes, whatever they hold.
TEST(TopLevelUsagesOfArbitraryBytes, EndWithinTheBytes) {
    std::uint32_t seed = 12345;
    for (int round = 0; round < 2000; ++round) {
        seed = seed * 1664525 + 1013904223;
        Bytes bytes((seed >> 8) % 80);
        for (auto& b : bytes) {
            seed = seed * 1664525 + 1013904223;
            b = static_cast<std::uint8_t>(seed >> 24);
        }
        EXPECT_LE(top_level_usages(bytes).size(), bytes.size());
    }
    EXPECT_EQ(top_level_usages(Bytes(4096, 0xA4)), Pairs{});  // pushes without end
    EXPECT_EQ(top_level_usages(Bytes(4096, 0xA1)).size(), 0U);
}

}  // namespace
}  // namespace vorl::hid
