/*
 * Fixes the wording of each configuration error and the way errors compare. One table pairs an
 * error value with its full text, so a changed placeholder or number format shows up here; the
 * second test covers equality and typed access to the fields.
 */
#include <shared/config/error.hpp>

#include <gtest/gtest.h>

namespace shared::config {
namespace {

using namespace error;

TEST(ConfigError, MessagesFillTheirPlaceholders) {
    // Sizes and tags print in decimal, while the CRC values print as 0x and eight lower-case hex
    // digits, zero-padded: 0x0000000F becomes 0x0000000f.
    const struct {
        ConfigError error;
        std::string_view text;
    } cases[] = {
        {NotPresent{}, "config not present"},
        {BadMagic{}, "bad config magic"},
        {Truncated{17, 5}, "config truncated: need 17 bytes, have 5"},
        {Truncated{1, 0}, "config truncated: need 1 bytes, have 0"},
        {UnsupportedVersion{65535}, "unsupported config version 65535"},
        {ValueTooLong{65, 64}, "config value too long: 65 > 64"},
        {BadValueLength{ConfigTag{1}, 2, 3}, "bad value length for tag ConfigTag(1): expected 2, got 3"},
        {InvalidUtf8{ConfigTag{5}}, "invalid UTF-8 for tag ConfigTag(5)"},
        {Invalid{1}, "config validation failed (1 errors)"},
        {UnknownTag{ConfigTag{42}}, "unknown config tag ConfigTag(42)"},
        {InvalidHardwareInfo{}, "invalid hardware info"},
        {TooManyTlvs{}, "too many TLVs"},
        {TrailingBytes{1}, "trailing config bytes: 1"},
        {CrcMismatch{0x1234ABCD, 0}, "CRC mismatch: expected 0x1234abcd, got 0x00000000"},
        {CrcMismatch{0xFFFFFFFF, 0x0000000F}, "CRC mismatch: expected 0xffffffff, got 0x0000000f"},
        {Missing{ConfigTag{2}}, "missing config tag ConfigTag(2)"},
        {BufferTooSmall{10, 3}, "buffer too small: need 10, have 3"},
        {ConfigTooLarge{70000}, "config too large: 70000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.error.message(), c.text);
    }
}

TEST(ConfigError, ComparesVariantAndFields) {
    EXPECT_EQ(ConfigError(Truncated{4, 3}), ConfigError(Truncated{4, 3}));
    EXPECT_NE(ConfigError(Truncated{4, 3}), ConfigError(Truncated{4, 2}));
    // Both errors carry the fields 4 and 3, so only the kind of error can make them differ.
    EXPECT_NE(ConfigError(BufferTooSmall{4, 3}), ConfigError(Truncated{4, 3}));
    const ConfigError e = BadValueLength{ConfigTag{1}, 2, 3};
    // A fatal assertion, because the next line dereferences the pointer. Asking for a kind that is
    // not held gives null.
    ASSERT_NE(e.get_if<BadValueLength>(), nullptr);
    EXPECT_EQ(e.get_if<BadValueLength>()->tag, ConfigTag{1});
    EXPECT_EQ(e.get_if<Truncated>(), nullptr);
}

}  // namespace
}  // namespace shared::config
