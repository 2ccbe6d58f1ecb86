/*
 * Covers the step between a list of tagged entries and a typed device configuration, in both
 * directions. Decoding starts from defaults, takes the first entry of each known tag and then
 * validates the whole; the tests pin the defaults, the order of failures and the number of broken
 * rules. Further tests cover counting UTF-16 units, deriving a serial from an identifier and
 * writing entries in ascending tag order. Helpers build entries, lists and bounded strings from
 * literals that must fit, since their results are used unchecked.
 */
#include <shared/config/schema.hpp>

#include <gtest/gtest.h>

#include <numeric>

namespace shared::config {
namespace {

using Bytes = std::vector<std::uint8_t>;
using namespace error;

Tlv entry(std::uint16_t tag, const Bytes& value) { return Tlv{ConfigTag{tag}, *ConfigBytes::from_slice(value)}; }
Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }

TlvList list_of(std::initializer_list<Tlv> tlvs) {
    TlvList list;
    // `ASSERT_TRUE` returns without a value and so cannot be used in a function that returns a
    // list. A refused entry is recorded as a failure and left out.
    for (const Tlv& tlv : tlvs) EXPECT_TRUE(list.push(tlv));
    return list;
}

template <std::size_t N>
ConfigString<N> str(std::string_view s) {
    return *ConfigString<N>::try_from(s);
}

TEST(Utf16Length, CountsSurrogatePairsForAstralCharacters) {
    // Characters up to U+FFFF count as one unit and those above as two, whatever their UTF-8
    // length. The mixed text gives 1 + 1 + 1 + 2 + 1 = 6.
    const struct {
        std::string_view text;
        std::size_t units;
    } cases[] = {
        {"", 0},
        {"Norvel", 6},
        {"\u00E9", 1},      // 2 bytes
        {"\u20AC", 1},      // 3 bytes
        {"\U0001F600", 2},  // 4 bytes
        {"a\u00E9\u20AC\U0001F600z", 6},
        {"\U0010FFFF\U00010000", 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(schema::utf16_length(c.text), c.units);
    }
}

TEST(DeviceConfig, EmptyListGivesTheDefaults) {
    const auto config = DeviceConfig::from_tlvs(TlvList{});
    ASSERT_TRUE(config.has_value());
    EXPECT_EQ(config->usb_vendor_id, 0x1209);
    EXPECT_EQ(config->usb_product_id, 0x7C4F);
    EXPECT_EQ(config->usb_manufacturer.as_str(), "Norvel");
    EXPECT_EQ(config->usb_product.as_str(), "Vorl Pinecone");
    // The serial is the one field without a default, so it stays absent.
    EXPECT_EQ(config->usb_serial, std::nullopt);
}

TEST(DeviceConfig, FromTlvsTakesFirstEntriesAndIgnoresUnknownTags) {
    // Ids are stored low byte first: 34 12 reads as 0x1234. The unknown tag 9 is skipped, and the
    // missing product id keeps its default.
    auto c = DeviceConfig::from_tlvs(list_of({entry(1, {0x34, 0x12}), entry(9, {0xFF})}));
    ASSERT_TRUE(c.has_value());
    EXPECT_EQ(c->usb_vendor_id, 0x1234);
    EXPECT_EQ(c->usb_product_id, 0x7C4F);

    // The second serial is empty and would break a rule if it were looked at, so success shows
    // that later repeats are not judged.
    c = DeviceConfig::from_tlvs(
        list_of({entry(1, {0x01, 0x00}), entry(1, {0x02, 0x00}), entry(5, text("S1")), entry(5, {})}));
    ASSERT_TRUE(c.has_value());
    EXPECT_EQ(c->usb_vendor_id, 1);
    EXPECT_EQ(c->usb_serial, str<32>("S1"));

    // Tag 4 comes before tag 3, so the order of different tags in the list does not matter. Both
    // texts have the longest permitted length.
    c = DeviceConfig::from_tlvs(list_of({entry(4, Bytes(64, 'p')), entry(3, Bytes(32, 'm'))}));
    ASSERT_TRUE(c.has_value());
    EXPECT_EQ(c->usb_product.as_str(), std::string(64, 'p'));
    EXPECT_EQ(c->usb_manufacturer.as_str(), std::string(32, 'm'));
}

TEST(DeviceConfig, FromTlvsReportsTheFirstFailure) {
    // Decoding stops at its first failure, while validation counts all broken rules. The 33-byte
    // manufacturer fits an entry, which holds 64 bytes, but not its field, which holds 32.
    const struct {
        std::string_view what;
        TlvList tlvs;
        ConfigError error;
        std::string_view message;
    } cases[] = {
        {"short product id", list_of({entry(2, {0x1D})}), BadValueLength{ConfigTag{2}, 2, 1},
         "bad value length for tag ConfigTag(2): expected 2, got 1"},
        {"long manufacturer", list_of({entry(3, Bytes(33, 'a'))}), ValueTooLong{33, 32},
         "config value too long: 33 > 32"},
        {"bad serial", list_of({entry(5, {0xC3, 0x28})}), InvalidUtf8{ConfigTag{5}},
         "invalid UTF-8 for tag ConfigTag(5)"},
        // Decoding runs in field order, before any validation.
        {"decode order", list_of({entry(5, {0xFF}), entry(4, {0xFF}), entry(2, {0x00})}),
         BadValueLength{ConfigTag{2}, 2, 1}, "bad value length for tag ConfigTag(2): expected 2, got 1"},
        {"decode before validation", list_of({entry(1, {0, 0}), entry(5, {0xFF})}), InvalidUtf8{ConfigTag{5}},
         "invalid UTF-8 for tag ConfigTag(5)"},
        {"empty manufacturer", list_of({entry(3, {})}), Invalid{1}, "config validation failed (1 errors)"},
        {"three rules", list_of({entry(1, {0, 0}), entry(2, {0, 0}), entry(4, {})}), Invalid{3},
         "config validation failed (3 errors)"},
        {"all five rules", list_of({entry(1, {0, 0}), entry(2, {0, 0}), entry(3, {}), entry(4, {}), entry(5, {})}),
         Invalid{5}, "config validation failed (5 errors)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto config = DeviceConfig::from_tlvs(c.tlvs);
        ASSERT_FALSE(config.has_value());
        EXPECT_EQ(config.error(), c.error);
        EXPECT_EQ(config.error().message(), c.message);
    }
}

TEST(DeviceConfig, ValidateCountsFailedRules) {
    const DeviceConfig good{1, 1, str<32>("M"), str<64>("\U0001F600"), std::nullopt};
    EXPECT_EQ(good.validate(), 0u);

    // An absent serial is fine, but an empty one counts as a failure. "ids and product" adds up
    // two zero ids and an empty product to 3.
    const struct {
        std::string_view what;
        DeviceConfig config;
        std::size_t failed;
    } cases[] = {
        {"vendor 0", {0, 1, str<32>("M"), str<64>("P"), std::nullopt}, 1},
        {"largest ids", {0xFFFF, 0xFFFF, str<32>("M"), str<64>("P"), std::nullopt}, 0},
        {"empty serial counts", {1, 1, str<32>("M"), str<64>("P"), str<32>("")}, 1},
        {"one-character serial", {1, 1, str<32>("M"), str<64>("P"), str<32>("1")}, 0},
        {"ids and product", {0, 0, str<32>("M"), str<64>(""), std::nullopt}, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.config.validate(), c.failed);
    }
}

// Sixteen bytes give two digits each, 32 characters, which exactly fills the serial. The high half
// comes first and leading zeros stay: 0x0A becomes "0A", and 0xF0 becomes "F0".
TEST(DeviceConfig, SerialFromUuidIsUpperCaseHex) {
    std::array<std::uint8_t, 16> uuid{};
    std::iota(uuid.begin(), uuid.end(), std::uint8_t{0});
    EXPECT_EQ(DeviceConfig::serial_from_uuid(uuid), str<32>("000102030405060708090A0B0C0D0E0F"));
    uuid.fill(0xAB);
    EXPECT_EQ(DeviceConfig::serial_from_uuid(uuid), str<32>("ABABABABABABABABABABABABABABABAB"));
    uuid.fill(0xF0);
    EXPECT_EQ(DeviceConfig::serial_from_uuid(uuid), str<32>("F0F0F0F0F0F0F0F0F0F0F0F0F0F0F0F0"));
}

TEST(DeviceConfig, DefaultsConvertToAscendingTlvs) {
    std::array<std::uint8_t, 16> uuid{};
    std::iota(uuid.begin(), uuid.end(), std::uint8_t{0});
    const auto serial = DeviceConfig::serial_from_uuid(uuid);

    const auto with_serial = DeviceConfig::with_defaults(serial);
    ASSERT_TRUE(with_serial.has_value());
    const auto tlvs = with_serial->to_tlvs();
    ASSERT_TRUE(tlvs.has_value());
    // The default ids appear low byte first, so 0x1209 is 09 12. The entries must match in this
    // order, not just as a set.
    const Tlv expected[] = {entry(1, {0x09, 0x12}), entry(2, {0x4F, 0x7C}), entry(3, text("Norvel")),
                            entry(4, text("Vorl Pinecone")), entry(5, text("000102030405060708090A0B0C0D0E0F"))};
    EXPECT_TRUE(std::ranges::equal(tlvs->items(), expected));
    EXPECT_EQ(DeviceConfig::from_tlvs(*tlvs), with_serial);

    const auto without = DeviceConfig::with_defaults(std::nullopt);
    ASSERT_TRUE(without.has_value());
    // Without a serial the list ends after tag 4; no empty entry is written for tag 5, as that
    // would fail validation when read back.
    EXPECT_TRUE(std::ranges::equal(without->to_tlvs()->items(), std::span(expected).first(4)));

    // The given serial is validated along with the defaults, so an empty one is refused here
    // already.
    EXPECT_EQ(DeviceConfig::with_defaults(str<32>("")).error(), ConfigError(Invalid{1}));
}

TEST(DeviceConfig, ToTlvsRoundTripsThroughFromTlvs) {
    // The first configuration fills each text to its limit. The second has multi-byte characters,
    // no serial, and ids whose two bytes differ, so swapped bytes would show.
    const DeviceConfig configs[] = {
        {1, 0xFFFF, str<32>(std::string(32, 'm')), str<64>(std::string(64, 'p')), str<32>(std::string(32, 's'))},
        {0xABCD, 0x0102, str<32>("\u00C9cole \U0001F600"), str<64>("\u20AC"), std::nullopt},
    };
    for (const auto& config : configs) {
        SCOPED_TRACE(config.usb_product.as_str());
        const auto tlvs = config.to_tlvs();
        ASSERT_TRUE(tlvs.has_value());
        EXPECT_EQ(DeviceConfig::from_tlvs(*tlvs), config);
    }
}

}  // namespace
}  // namespace shared::config
