#include <shared/utf8.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>
#include <vector>

namespace shared {
namespace {

using Bytes = std::vector<std::uint8_t>;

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
        EXPECT_EQ(is_valid_utf8(c.bytes), c.valid);
    }
}

TEST(Utf8, StopsAtTheEndOfTheSlice) {
    // The bytes after the slice would complete the sequence.
    const Bytes euro{0xE2, 0x82, 0xAC};
    EXPECT_TRUE(is_valid_utf8(euro));
    EXPECT_FALSE(is_valid_utf8(std::span(euro).first(2)));
    EXPECT_FALSE(is_valid_utf8(std::span(euro).first(1)));
}

TEST(Utf8, CharacterAtTheStartIsItsValidSequenceAndCodePoint) {
    const struct {
        std::string_view rest;
        std::size_t length;
        char32_t code;  // the first byte's value where no sequence starts
    } cases[] = {
        {"a\xff", 1, U'a'},                 // ASCII, whatever follows
        {"\xc2\x85x", 2, 0x85},             // two bytes (a C1 control)
        {"\xe2\x80\xae", 3, 0x202E},        // three bytes
        {"\xf0\x9f\x98\x80", 4, 0x1F600},   // four bytes
        {"\xf4\x8f\xbf\xbf", 4, 0x10FFFF},  // the last code point
        {"\xe2\x98", 0, 0xE2},              // cut
        {"\xed\xa0\x80", 0, 0xED},          // surrogate
        {"\x80", 0, 0x80},                  // continuation without a lead
        {"\xc0\xaf", 0, 0xC0},              // overlong
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utf8_sequence_length(c.rest), c.length) << c.rest;
        const Utf8Character character = utf8_character(c.rest);
        EXPECT_EQ(character.length, c.length) << c.rest;
        EXPECT_EQ(character.code, c.code) << c.rest;
    }
}

TEST(Utf16, ConvertsTextAndMarksUnpairedSurrogatesInvalid) {
    struct Case {
        std::u16string_view utf16;
        std::string_view utf8;
    };
    const Case cases[] = {
        {u"", ""},
        {u"--product", "--product"},
        {u"Caf\u00e9 \u2603", "Caf\xc3\xa9 \xe2\x98\x83"},
        {u"\U0001F600", "\xf0\x9f\x98\x80"},  // a surrogate pair is one code point
        // Unpaired surrogates keep their place as bytes no UTF-8 check accepts.
        {u"a\xd800z", "a\xed\xa0\x80z"},
        {u"\xdc00", "\xed\xb0\x80"},
        {u"end\xd83d", "end\xed\xa0\xbd"},
        {u"\xde00\xd83d", "\xed\xb8\x80\xed\xa0\xbd"},  // the wrong order is no pair
    };
    for (const auto& c : cases) EXPECT_EQ(utf8_from_utf16(c.utf16), c.utf8);
}

}  // namespace
}  // namespace shared
