#include <shared/config/tlv.hpp>

#include <gtest/gtest.h>

#include <shared/config/schema.hpp>

namespace shared::config {
namespace {

using Bytes = std::vector<std::uint8_t>;
using namespace error;

Tlv entry(std::uint16_t tag, const Bytes& value) { return Tlv{ConfigTag{tag}, *ConfigBytes::from_slice(value)}; }

TEST(TlvParse, ReadsOneEntryAndItsSize) {
    const struct {
        Bytes bytes;
        Tlv tlv;
        std::size_t used;
    } cases[] = {
        {{0x01, 0x00, 0x02, 0x00, 0x09, 0x12}, entry(1, {0x09, 0x12}), 6},
        {{0x05, 0x00, 0x00, 0x00}, entry(5, {}), 4},
        {{0x05, 0x00, 0x00, 0x00, 0xFF, 0xFF}, entry(5, {}), 4},  // what follows is the next entry's
        {{0x34, 0x12, 0x01, 0x00, 0xAA, 0xBB}, entry(0x1234, {0xAA}), 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(entry(0, c.bytes).value.debug());
        const auto parsed = Tlv::parse(c.bytes);
        ASSERT_TRUE(parsed.has_value());
        EXPECT_EQ(parsed->first, c.tlv);
        EXPECT_EQ(parsed->second, c.used);
    }
    Bytes largest{0x01, 0x00, 0x40, 0x00};
    largest.resize(4 + 64, 0x5A);
    EXPECT_EQ(Tlv::parse(largest)->second, 68u);
}

TEST(TlvParse, ChecksInOrder) {
    Bytes oversized_present{0x01, 0x00, 0x41, 0x00};
    oversized_present.resize(4 + 65);
    const struct {
        std::string_view what;
        Bytes bytes;
        ConfigError error;
    } cases[] = {
        {"empty", {}, Truncated{4, 0}},
        {"short header", {0x01, 0x00, 0x02}, Truncated{4, 3}},
        {"length above capacity", {0x01, 0x00, 0x41, 0x00}, ValueTooLong{65, 64}},
        {"length above capacity, bytes present", oversized_present, ValueTooLong{65, 64}},
        {"largest length", {0x01, 0x00, 0xFF, 0xFF}, ValueTooLong{65535, 64}},
        {"value cut", {0x01, 0x00, 0x03, 0x00, 0xAA}, Truncated{7, 5}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto parsed = Tlv::parse(c.bytes);
        ASSERT_FALSE(parsed.has_value());
        EXPECT_EQ(parsed.error(), c.error);
    }
}

TEST(TlvEncode, IsTheInverseOfParse) {
    for (const Tlv& tlv : {entry(1, {0x09, 0x12}), entry(0xFFFF, {}), entry(0x0102, Bytes(64, 0xC3))}) {
        SCOPED_TRACE(tlv.debug());
        Bytes out{0xEE};
        tlv.encode(out);
        ASSERT_EQ(out.size(), 1 + 4 + tlv.value.size());
        EXPECT_EQ(out[0], 0xEE);
        const auto parsed = Tlv::parse(std::span(out).subspan(1));
        ASSERT_TRUE(parsed.has_value());
        EXPECT_EQ(parsed->first, tlv);
        EXPECT_EQ(parsed->second, out.size() - 1);
    }
    Bytes out;
    entry(0x0201, {0x09}).encode(out);
    EXPECT_EQ(out, (Bytes{0x01, 0x02, 0x01, 0x00, 0x09}));
}

TEST(ReplaceTlvPayload, IsTagThenValueWithNoLength) {
    const Bytes value{0x34, 0x12, 0xFF};
    const auto payload = replace_tlv_payload(ConfigTag{0x0102}, value);
    EXPECT_EQ(payload, (Bytes{0x02, 0x01, 0x34, 0x12, 0xFF}));
    const auto parsed = parse_replace_tlv_payload(payload);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->tag, ConfigTag{0x0102});
    EXPECT_EQ(Bytes(parsed->value.begin(), parsed->value.end()), value);
    // A tag alone carries an empty value; less than a tag is no payload.
    EXPECT_TRUE(parse_replace_tlv_payload(Bytes{5, 0})->value.empty());
    EXPECT_FALSE(parse_replace_tlv_payload(Bytes{5}));
}

TEST(TlvDebug, NestsTagAndBytes) {
    EXPECT_EQ(entry(1, {9, 18}).debug(), "Tlv { tag: ConfigTag(1), value: ConfigBytes([9, 18]) }");
    TlvList list;
    EXPECT_EQ(list.debug(), "TlvList { items: [] }");
    ASSERT_TRUE(list.push(entry(1, {9, 18})).has_value());
    EXPECT_EQ(list.debug(), "TlvList { items: [Tlv { tag: ConfigTag(1), value: ConfigBytes([9, 18]) }] }");
    ASSERT_TRUE(list.push(entry(7, {})).has_value());
    EXPECT_EQ(list.debug(),
              "TlvList { items: [Tlv { tag: ConfigTag(1), value: ConfigBytes([9, 18]) }, "
              "Tlv { tag: ConfigTag(7), value: ConfigBytes([]) }] }");
}

TEST(TlvList, HoldsExactlySixtyFourEntries) {
    TlvList list;
    for (std::uint16_t i = 0; i < TlvList::capacity; ++i) {
        ASSERT_TRUE(list.push(entry(static_cast<std::uint16_t>(100 + i), {static_cast<std::uint8_t>(i)})).has_value())
            << i;
    }
    const TlvList full = list;
    EXPECT_EQ(list.push(entry(1, {})).error(), ConfigError(TooManyTlvs{}));
    EXPECT_EQ(list.upsert(entry(1, {})).error(), ConfigError(TooManyTlvs{}));
    EXPECT_EQ(list, full);

    ASSERT_TRUE(list.upsert(entry(130, {0xAA, 0xBB})).has_value());
    EXPECT_EQ(list.size(), 64u);
    EXPECT_EQ(list.items()[30], entry(130, {0xAA, 0xBB}));
    EXPECT_EQ(list.items()[31], full.items()[31]);
}

TEST(TlvList, UpsertChangesOnlyTheFirstMatchInPlace) {
    TlvList list;
    for (const Tlv& tlv : {entry(1, {1}), entry(3, {2}), entry(4, {3}), entry(3, {4})}) ASSERT_TRUE(list.push(tlv));
    ASSERT_TRUE(list.upsert(entry(3, {9, 9})));
    ASSERT_TRUE(list.upsert(entry(8, {5})));
    const Tlv expected[] = {entry(1, {1}), entry(3, {9, 9}), entry(4, {3}), entry(3, {4}), entry(8, {5})};
    EXPECT_TRUE(std::ranges::equal(list.items(), expected));
    EXPECT_EQ(list.find(ConfigTag{3}), &list.items()[1]);
    EXPECT_EQ(list.find(ConfigTag{2}), nullptr);
}

TEST(TlvList, GetAndSetGoThroughTheKeysCodec) {
    TlvList list;
    EXPECT_FALSE(list.get<schema::VendorId>().has_value());

    ASSERT_TRUE(list.set<schema::VendorId>(0x1209));
    ASSERT_TRUE(list.set<schema::ManufString>(*ConfigString<32>::try_from("Norvel")));
    ASSERT_TRUE(list.set<schema::VendorId>(0x0001));
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list.items()[0], entry(1, {0x01, 0x00}));
    EXPECT_EQ(list.get<schema::VendorId>()->value(), 1);
    EXPECT_EQ(list.get<schema::ManufString>()->value().as_str(), "Norvel");

    ASSERT_TRUE(list.upsert(entry(2, {0x01, 0x02, 0x03})));
    EXPECT_EQ(list.get<schema::ProductId>()->error(), ConfigError(BadValueLength{ConfigTag{2}, 2, 3}));
}

TEST(TlvList, EqualityIsPositional) {
    TlvList a;
    TlvList b;
    ASSERT_TRUE(a.push(entry(1, {1})) && a.push(entry(2, {2})));
    ASSERT_TRUE(b.push(entry(2, {2})) && b.push(entry(1, {1})));
    EXPECT_NE(a, b);
    TlvList c = a;
    EXPECT_EQ(a, c);
    ASSERT_TRUE(c.push(entry(3, {})));
    EXPECT_NE(a, c);
}

}  // namespace
}  // namespace shared::config
