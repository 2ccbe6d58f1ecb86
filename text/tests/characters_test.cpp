#include <text/characters.hpp>

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vorl::text {
namespace {

// The edges of every range, on both sides.
TEST(Characters, ControlsAreC0DelAndC1AndInvisiblesTheBidiAndZeroWidthOnes) {
    enum Kind { Plain, Control, Invisible };
    const struct {
        char32_t code;
        Kind kind;
    } cases[] = {
        {0x00, Control},     {0x1B, Control},     {0x1F, Control},     {0x20, Plain},       {0x7E, Plain},
        {0x7F, Control},     {0x80, Control},     {0x9F, Control},     {0xA0, Plain},       {0x061B, Plain},
        {0x061C, Invisible}, {0x061D, Plain},     {0x200A, Plain},     {0x200B, Invisible}, {0x200D, Invisible},
        {0x200E, Invisible}, {0x200F, Invisible}, {0x2010, Plain},     {0x2029, Plain},     {0x202A, Invisible},
        {0x202E, Invisible}, {0x202F, Plain},     {0x205F, Plain},     {0x2060, Invisible}, {0x2061, Plain},
        {0x2065, Plain},     {0x2066, Invisible}, {0x2069, Invisible}, {0x206A, Plain},     {0xFEFE, Plain},
        {0xFEFF, Invisible}, {0xFF00, Plain},     {0x10FFFF, Plain},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_control(c.code), c.kind == Control) << std::hex << static_cast<std::uint32_t>(c.code);
        EXPECT_EQ(is_invisible(c.code), c.kind == Invisible) << std::hex << static_cast<std::uint32_t>(c.code);
    }
}

TEST(Characters, FirstControlIsACharacterNeverAStrayByte) {
    const struct {
        std::string_view text;
        std::optional<char32_t> first;
    } cases[] = {
        {"Vorl Pinecone", std::nullopt},
        {"Caf\xC3\xA9 \xE2\x80\xAE", std::nullopt},  // an invisible is no control
        {"bad\x1b"
         "name",
         0x1B},
        {"tab\there\x7f", 0x09},
        {"del\x7f", 0x7F},
        {"next\xC2\x85line", 0x85},
        {"csi\xC2\x9B", 0x9B},
        {"nbsp\xC2\xA0", std::nullopt},
        {"lone\x85 and cut\xC2", std::nullopt},  // not UTF-8: the argument check refuses those apart
        {std::string_view("nul\0", 4), 0x00},
    };
    for (const auto& c : cases) EXPECT_EQ(first_control(c.text), c.first) << c.text;
}

TEST(Characters, WalkTakesEachSequenceWholeAndEachStrayByteAlone) {
    std::vector<std::string> seen;
    each_character("a\xC3\xA9\xFF\xE2\x80\xAE",
                   [&seen](const Character& c) { seen.push_back(std::string(c.bytes) + (c.valid ? "" : "!")); });
    EXPECT_EQ(seen, (std::vector<std::string>{"a", "\xC3\xA9", "\xFF!", "\xE2\x80\xAE"}));
}

}  // namespace
}  // namespace vorl::text
