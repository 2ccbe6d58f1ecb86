#include <cli/render/json.hpp>

#include <gtest/gtest.h>

namespace vorl::cli {
namespace {

TEST(JsonString, EscapesWhatJsonAndTerminalsWouldMisread) {
    struct Case {
        std::string_view text, json;
    };
    const Case cases[] = {
        {"", R"("")"},
        {"Vorl Pinecone", R"("Vorl Pinecone")"},
        {R"(say "hi" \ bye)", R"("say \"hi\" \\ bye")"},
        {"/ stays", R"("/ stays")"},
        {"line\r\nnext\ttab\b\f", R"("line\u000d\u000anext\u0009tab\u0008\u000c")"},
        {std::string_view("nul\0end", 7), R"("nul\u0000end")"},
        {"\x1b[2J\x1f del\x7f", R"("\u001b[2J\u001f del\u007f")"},
        // Multi-byte UTF-8 passes through; C1 controls are escaped, U+00A0 is not.
        {"Caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xA7", "\"Caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xA7\""},
        {"csi\xC2\x9B"
         "31m nel\xC2\x85 nbsp\xC2\xA0",
         "\"csi\\u009b31m nel\\u0085 nbsp\xC2\xA0\""},
        // Each byte outside valid UTF-8 becomes one replacement character.
        {"raw\xFF", R"("raw\ufffd")"},
        {"cut\xE2\x82", R"("cut\ufffd\ufffd")"},
        {"overlong\xC0\xAF!", R"("overlong\ufffd\ufffd!")"},
        {"surrogate\xED\xA0\x80", R"("surrogate\ufffd\ufffd\ufffd")"},
        {"lone\x80"
         "continuation",
         R"("lone\ufffdcontinuation")"},
        {"above\xF4\x90\x80\x80", R"("above\ufffd\ufffd\ufffd\ufffd")"},
    };
    for (const auto& [text, json] : cases) EXPECT_EQ(json_string(text), json) << text;
}

TEST(JsonHex, TwoLowerCaseDigitsPerByte) {
    std::string out;
    append_json_hex(out, std::vector<std::uint8_t>{0x0a, 0x0b, 0x00, 0xff});
    append_json_hex(out, {});
    EXPECT_EQ(out, R"("0a0b00ff""")");
}

}  // namespace
}  // namespace vorl::cli
