#include <shared/config/value.hpp>

#include <gtest/gtest.h>

#include <vector>

namespace shared::config {
namespace {

using Bytes = std::vector<std::uint8_t>;
using namespace error;

TEST(ConfigBytes, HoldsAtMostSixtyFourBytes) {
    EXPECT_EQ(ConfigBytes::from_slice(Bytes(64, 7))->size(), 64u);
    EXPECT_EQ(ConfigBytes::from_slice(Bytes(65, 7)).error(), ConfigError(ValueTooLong{65, 64}));

    auto bytes = *ConfigBytes::from_slice(Bytes(60, 1));
    EXPECT_EQ(bytes.extend_from_slice(Bytes(10, 2)).error(), ConfigError(ValueTooLong{70, 64}));
    EXPECT_TRUE(std::ranges::equal(bytes.as_slice(), Bytes(60, 1)));

    ASSERT_TRUE(bytes.extend_from_slice(Bytes(4, 2)).has_value());
    EXPECT_EQ(bytes.size(), 64u);
    EXPECT_EQ(bytes.as_slice()[63], 2);
    EXPECT_EQ(bytes.extend_from_slice(Bytes(1, 3)).error(), ConfigError(ValueTooLong{65, 64}));
    EXPECT_TRUE(bytes.extend_from_slice({}).has_value());
}

TEST(ConfigBytes, DebugListsDecimalBytes) {
    EXPECT_EQ(ConfigBytes{}.debug(), "ConfigBytes([])");
    EXPECT_EQ(ConfigBytes::from_slice(Bytes{0x09, 0x12})->debug(), "ConfigBytes([9, 18])");
    EXPECT_EQ(ConfigBytes::from_slice(Bytes{0, 255})->debug(), "ConfigBytes([0, 255])");
}

TEST(ConfigString, CapacityCountsBytesNotCharacters) {
    EXPECT_EQ(ConfigString<32>::try_from(std::string(32, 'a'))->as_str(), std::string(32, 'a'));
    std::string euros;
    for (int i = 0; i < 11; ++i) euros += "\u20AC";
    EXPECT_EQ(ConfigString<32>::try_from(euros).error(), ConfigError(ValueTooLong{33, 32}));
    EXPECT_EQ(ConfigString<32>::try_from(euros.substr(3))->as_bytes().size(), 30u);
}

TEST(ConfigValue, DecodesAndEncodes) {
    const ConfigTag tag{7};
    using U16 = ConfigValue<std::uint16_t>;
    using S32 = ConfigValue<ConfigString<32>>;

    EXPECT_EQ(U16::decode(tag, Bytes{0x09, 0x12}), 0x1209);
    EXPECT_EQ(U16::decode(tag, Bytes{0x12, 0x09, 0x00}).error(), ConfigError(BadValueLength{tag, 2, 3}));
    EXPECT_EQ(U16::decode(tag, Bytes{0x12}).error(), ConfigError(BadValueLength{tag, 2, 1}));
    EXPECT_EQ(U16::decode(tag, Bytes{}).error(), ConfigError(BadValueLength{tag, 2, 0}));

    EXPECT_EQ(S32::decode(tag, Bytes{0xFF}).error(), ConfigError(InvalidUtf8{tag}));
    EXPECT_EQ(S32::decode(tag, Bytes(33, 'a')).error(), ConfigError(ValueTooLong{33, 32}));
    // Bad UTF-8 is reported before the length.
    Bytes long_and_bad(33, 'a');
    long_and_bad[32] = 0xFF;
    EXPECT_EQ(S32::decode(tag, long_and_bad).error(), ConfigError(InvalidUtf8{tag}));
    EXPECT_EQ(S32::decode(tag, Bytes{0xC3, 0xA9})->as_str(), "\u00E9");

    ConfigBytes out;
    ASSERT_TRUE(U16::encode(0x7C4F, out).has_value());
    ASSERT_TRUE(S32::encode(*ConfigString<32>::try_from("ab"), out).has_value());
    EXPECT_TRUE(std::ranges::equal(out.as_slice(), Bytes{0x4F, 0x7C, 'a', 'b'}));

    auto full = *ConfigBytes::from_slice(Bytes(63, 0));
    EXPECT_EQ(U16::encode(1, full).error(), ConfigError(ValueTooLong{65, 64}));
    EXPECT_EQ(full.size(), 63u);
}

}  // namespace
}  // namespace shared::config
