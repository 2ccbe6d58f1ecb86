/*
 * Checks the one-line text that config_difference makes from an expected and a reported list of
 * entries: values that differ, entries missing or unexpected, and a change of order alone.
 */
#include <units/config_difference.hpp>

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace vorl::units {
namespace {

using shared::config::Tlv;

Tlv entry(std::uint16_t tag, std::vector<std::uint8_t> bytes) {
    // The result of from_slice is dereferenced unchecked, so a test may pass only bytes that
    // ConfigBytes accepts.
    return Tlv{shared::config::tag::ConfigTag{tag}, *shared::config::ConfigBytes::from_slice(bytes)};
}

Tlv text(std::uint16_t tag, std::string_view value) { return entry(tag, {value.begin(), value.end()}); }

TEST(ConfigDifference, NamesEachDifferingEntryWithBothValues) {
    const std::vector<Tlv> expected{entry(1, {0x34, 0x12}), text(4, "P2"), text(5, "S1")};
    struct Case {
        std::vector<Tlv> reported;
        std::string said;
    };
    // Number bytes are little-endian, so {0x09, 0x12} reads as 1209. In text, a newline and a
    // quote become \x0a and \x22, hence "P\x0a\x222" for P, newline, quote, 2.
    for (const Case& c : std::vector<Case>{
             {{entry(1, {0x34, 0x12}), text(4, "Vorl Pinecone"), text(5, "S1")},
              "ProductString is \"Vorl Pinecone\", expected \"P2\""},
             {{entry(1, {0x09, 0x12}), text(4, "P2")},
              "VendorId is 1209, expected 1234; SerialString is missing, expected \"S1\""},
             {{entry(1, {0x34, 0x12}), text(4, "P\n\"2"), text(5, "S1"), entry(9, {1, 2})},
              "ProductString is \"P\\x0a\\x222\", expected \"P2\"; ConfigTag(9) is 01 02, not expected"},
             {{text(4, "P2"), entry(1, {0x34, 0x12}), text(5, "S1")}, "its entries are in another order"},
         }) {
        EXPECT_EQ(config_difference(expected, c.reported), c.said);
    }
}

}  // namespace
}  // namespace vorl::units
