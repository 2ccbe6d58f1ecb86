/*
 * Pins the byte layout of a configuration snapshot, the order in which parsing rejects bad input,
 * and the trip back to bytes. Small builders turn tags and values into wire bytes; the tests feed
 * these to the parser and compare either the decoded entries or the exact error. One builder takes
 * the announced count separately from the entries, so a payload can contradict itself. The table
 * of malformed payloads fixes which error wins when several apply: structure first, then content.
 */
#include <shared/config/container.hpp>

#include <gtest/gtest.h>

#include <string>

namespace shared::config {
namespace {

using Bytes = std::vector<std::uint8_t>;
using namespace error;

// The result of `from_slice` is dereferenced unchecked, so the value must fit one entry, which
// means at most 64 bytes.
Tlv entry(std::uint16_t tag, const Bytes& value) { return Tlv{ConfigTag{tag}, *ConfigBytes::from_slice(value)}; }

// A snapshot payload: slot, count, then the entries' list encoding.
Bytes payload(std::uint8_t slot, std::uint16_t count, std::initializer_list<Tlv> tlvs, const Bytes& tail = {}) {
    // The count goes out low byte first, so 5 becomes 05 00. It is not derived from `tlvs`: a
    // caller may announce more or fewer entries than follow.
    Bytes out{slot, static_cast<std::uint8_t>(count), static_cast<std::uint8_t>(count >> 8)};
    for (const Tlv& tlv : tlvs) tlv.encode(out);
    out.insert(out.end(), tail.begin(), tail.end());
    return out;
}

// Here the count does match the entries. Each one takes 2 tag bytes, 2 length bytes and 1 value
// byte, so 64 entries give 3 + 64 * 5 = 323 bytes.
Bytes many(std::size_t count, std::uint16_t tag) {
    Bytes out{0, static_cast<std::uint8_t>(count), static_cast<std::uint8_t>(count >> 8)};
    for (std::size_t i = 0; i < count; ++i) entry(tag, {static_cast<std::uint8_t>(i)}).encode(out);
    return out;
}

TEST(ConfigSnapshot, ParsesSlotAndEntries) {
    auto snapshot = ConfigSnapshot::parse(Bytes{0x00, 0x00, 0x00});
    ASSERT_TRUE(snapshot.has_value());
    EXPECT_EQ(snapshot->active_slot, 0);
    EXPECT_TRUE(snapshot->config.tlvs.empty());

    // Slot 2, count 1, then tag 1, length 2 and the value 09 12; the 16-bit fields are low byte
    // first.
    snapshot = ConfigSnapshot::parse(Bytes{0x02, 0x01, 0x00, 0x01, 0x00, 0x02, 0x00, 0x09, 0x12});
    ASSERT_TRUE(snapshot.has_value());
    EXPECT_EQ(snapshot->active_slot, 2);
    ASSERT_EQ(snapshot->config.tlvs.size(), 1u);
    EXPECT_EQ(snapshot->config.tlvs.items()[0], entry(1, {0x09, 0x12}));

    // Unknown tags are kept in the list; the 64th entry still fits.
    snapshot = ConfigSnapshot::parse(many(64, 9));
    ASSERT_TRUE(snapshot.has_value());
    EXPECT_EQ(snapshot->config.tlvs.size(), 64u);
}

TEST(ConfigSnapshot, ChecksRunInOrder) {
    const Bytes bad_vendor{0x01, 0x00, 0x03, 0x00, 0xAA, 0xBB, 0xCC};
    // An entry is measured in two steps: its 4-byte head, then head plus value. In "value cut"
    // that is 4 + 2 = 6 needed with 5 left.
    const struct {
        std::string_view what;
        Bytes bytes;
        std::string_view message;
    } cases[] = {
        {"empty", {}, "config truncated: need 1 bytes, have 0"},
        {"count cut", {0x07, 0x05}, "config truncated: need 2 bytes, have 1"},
        {"entry missing", {0x00, 0x01, 0x00}, "config truncated: need 4 bytes, have 0"},
        // `available` counts from the entry's start, not from the payload's.
        {"value cut", {0x00, 0x01, 0x00, 0x01, 0x00, 0x02, 0x00, 0x09}, "config truncated: need 6 bytes, have 5"},
        {"second entry oversized", payload(0, 2, {entry(9, {})}, {0x01, 0x00, 0x41, 0x00}),
         "config value too long: 65 > 64"},
        {"trailing byte", {0x00, 0x00, 0x00, 0xFF}, "trailing config bytes: 1"},
        {"fewer entries announced", payload(0, 1, {entry(9, {}), entry(9, {1})}), "trailing config bytes: 5"},
        {"65 entries", many(65, 9), "too many TLVs"},
        {"bad vendor length", payload(0, 1, {entry(1, {0xAA, 0xBB, 0xCC})}),
         "bad value length for tag ConfigTag(1): expected 2, got 3"},
        {"vendor 0", payload(0, 1, {entry(1, {0x00, 0x00})}), "config validation failed (1 errors)"},
        // Structure is checked before content.
        {"trailing beats invalid", payload(0, 1, {entry(1, {0x00, 0x00})}, {0xFF}), "trailing config bytes: 1"},
        {"truncated beats invalid",
         payload(0, 3, {entry(1, {0x00, 0x00}), entry(3, {})}, {0x04, 0x00, 0x05, 0x00, 'a'}),
         "config truncated: need 9 bytes, have 5"},
        {"65 entries, the last one invalid",
         [] {
             // The 64 entries already fill the list; patching the low count byte announces one
             // more. That last entry has vendor 0, yet the full list is what gets reported.
             Bytes b = many(64, 9);
             b[1] = 65;
             entry(1, {0x00, 0x00}).encode(b);
             return b;
         }(),
         "too many TLVs"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto snapshot = ConfigSnapshot::parse(c.bytes);
        ASSERT_FALSE(snapshot.has_value());
        EXPECT_EQ(snapshot.error().message(), c.message);
    }
}

TEST(ConfigSnapshot, BadVendorLengthIsReportedWithItsFields) {
    const auto snapshot = ConfigSnapshot::parse(payload(0, 1, {entry(1, {0xAA, 0xBB, 0xCC})}));
    ASSERT_FALSE(snapshot.has_value());
    EXPECT_EQ(snapshot.error(), ConfigError(BadValueLength{ConfigTag{1}, 2, 3}));
}

TEST(ConfigSnapshot, EncodeIsTheInverseOfParse) {
    // The second input holds a repeated tag, an unknown tag and a value of the full 64 bytes, so
    // encoding must keep duplicates and order.
    const Bytes inputs[] = {
        {0x00, 0x00, 0x00},
        payload(3, 5,
                {entry(1, {0x09, 0x12}), entry(2, {0x4F, 0x7C}), entry(3, {'N'}), entry(1, {0x01, 0x00}),
                 entry(0xBEEF, Bytes(64, 0xEE))}),
        many(64, 7),
    };
    for (const Bytes& bytes : inputs) {
        SCOPED_TRACE(bytes.size());
        const auto snapshot = ConfigSnapshot::parse(bytes);
        ASSERT_TRUE(snapshot.has_value());
        EXPECT_EQ(snapshot->encode(), bytes);
        EXPECT_EQ(ConfigV1::parse(snapshot->config.encode()), snapshot->config);
    }
}

TEST(ConfigV1, ValidateReportsTheSchemaError) {
    ConfigV1 config;
    EXPECT_TRUE(config.validate().has_value());
    // An absent product falls back to its default, which is why the empty list passed; a product
    // that is present but empty breaks one rule.
    ASSERT_TRUE(config.tlvs.push(entry(4, {})));
    EXPECT_EQ(config.validate().error(), ConfigError(Invalid{1}));
}

}  // namespace
}  // namespace shared::config
