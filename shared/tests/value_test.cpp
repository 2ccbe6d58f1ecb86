#include <shared/config/value.hpp>

#include <gtest/gtest.h>

#include <vector>

namespace shared::config {
namespace {

using Bytes = std::vector<std::uint8_t>;
using namespace error;

TEST(Utf8, AcceptsOnlyWellFormedSequences) {
    const struct {
        std::string_view what;
        Bytes bytes;
        bool valid;
    } cases[] = {
        {"empty", {}, true},
        {"ascii with NUL", {'a', 0x00, 'z'}, true},
        {"smallest two-byte", {0xC2, 0x80}, true},
        {"largest two-byte", {0xDF, 0xBF}, true},
        {"smallest three-byte", {0xE0, 0xA0, 0x80}, true},
        {"below the surrogates", {0xED, 0x9F, 0xBF}, true},
        {"above the surrogates", {0xEE, 0x80, 0x80}, true},
        {"largest three-byte", {0xEF, 0xBF, 0xBF}, true},
        {"smallest four-byte", {0xF0, 0x90, 0x80, 0x80}, true},
        {"U+10FFFF", {0xF4, 0x8F, 0xBF, 0xBF}, true},
        {"overlong two-byte C0", {0xC0, 0x80}, false},
        {"overlong two-byte C1", {0xC1, 0xBF}, false},
        {"overlong three-byte", {0xE0, 0x9F, 0xBF}, false},
        {"overlong four-byte", {0xF0, 0x8F, 0xBF, 0xBF}, false},
        {"first surrogate", {0xED, 0xA0, 0x80}, false},
        {"last surrogate", {0xED, 0xBF, 0xBF}, false},
        {"above U+10FFFF", {0xF4, 0x90, 0x80, 0x80}, false},
        {"lead F5", {0xF5, 0x80, 0x80, 0x80}, false},
        {"byte FF", {0xFF}, false},
        {"stray continuation", {'a', 0x80}, false},
        {"bad second byte", {0xC3, 0x28}, false},
        {"bad third byte", {0xE2, 0x82, 0x28}, false},
        {"bad fourth byte", {0xF0, 0x9F, 0x98, 0x28}, false},
        {"cut two-byte", {'a', 0xC3}, false},
        {"cut three-byte", {0xE2, 0x82}, false},
        {"cut four-byte", {0xF0, 0x9F, 0x98}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(value::is_valid_utf8(c.bytes), c.valid);
    }
}

TEST(Utf8, StopsAtTheEndOfTheSlice) {
    // The bytes after the slice would complete the sequence.
    const Bytes euro{0xE2, 0x82, 0xAC};
    EXPECT_TRUE(value::is_valid_utf8(euro));
    EXPECT_FALSE(value::is_valid_utf8(std::span(euro).first(2)));
    EXPECT_FALSE(value::is_valid_utf8(std::span(euro).first(1)));
}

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
