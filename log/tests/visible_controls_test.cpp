#include <log/visible_controls.hpp>

#include <gtest/gtest.h>

namespace vorl::log {
namespace {

TEST(VisibleControls, EscapesWhatATerminalWouldObey) {
    struct Case {
        std::string_view text, shown;
    };
    const Case cases[] = {
        {"Vorl Pinecone", "Vorl Pinecone"},
        {"Caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xA7", "Caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xA7"},
        {"\x1b[2J\x1b]0;title\x07", "\\x1b[2J\\x1b]0;title\\x07"},
        {"line\r\nnext\ttab", "line\\x0d\\x0anext\\x09tab"},
        {std::string_view("nul\0", 4), "nul\\x00"},
        {"del\x7F", "del\\x7f"},
        {"csi\xC2\x9B"
         "31m next\xC2\x85 nbsp\xC2\xA0",
         "csi\\u{9b}31m next\\u{85} nbsp\xC2\xA0"},
        {"raw\x9B"
         "31m cut\xC3",
         "raw\\x9b31m cut\\xc3"},
        {"overlong\xC0\xAF", "overlong\\xc0\\xaf"},
        // Two serials that would look alike: reordered, or with a character of no width.
        {"SN\xE2\x80\xAE"
         "21",
         "SN\\u{202e}21"},
        {"SN1\xE2\x80\x8B"
         "2",
         "SN1\\u{200b}2"},
        {"\xEF\xBB\xBF"
         "bom \xE2\x81\xA6"
         "isolate\xE2\x81\xA9 \xD8\x9C",
         "\\u{feff}bom \\u{2066}isolate\\u{2069} \\u{61c}"},
        {"dash\xE2\x80\x90 nnbsp\xE2\x80\xAF", "dash\xE2\x80\x90 nnbsp\xE2\x80\xAF"},
    };
    for (const auto& [text, shown] : cases) EXPECT_EQ(visible_controls(text), shown) << text;
}

}  // namespace
}  // namespace vorl::log
