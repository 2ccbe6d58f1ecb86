// One rule for the characters text from outside must not carry as they are
// (<text/characters.hpp>), as each output writes them: the "Error:" line's
// quoted form, a terminal (records and log lines), JSON, and the soak's
// JSON and HTML reports.
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include <cli/render/json.hpp>
#include <hid/device_error.hpp>
#include <log/visible_controls.hpp>
#include <soak/reports.hpp>

namespace vorl::cli {
namespace {

struct Forms {
    std::string_view text;
    std::string_view error_line;
    std::string_view terminal;
    std::string_view json;
    std::string_view soak_json;
    std::string_view soak_html;
};

TEST(Escapes, EveryOutputFollowsTheOneRule) {
    const Forms rows[] = {
        {"plain \"q\" \\ &", R"("plain \"q\" \\ &")", "plain \"q\" \\ &", R"("plain \"q\" \\ &")",
         R"("plain \"q\" \\ &")", "plain &quot;q&quot; \\ &amp;"},
        {"esc\x1b[2J", R"("esc\u{1b}[2J")", R"(esc\x1b[2J)", R"("esc\u001b[2J")", R"("esc\u001b[2J")", R"(esc\x1b[2J)"},
        {"del\x7f", R"("del\u{7f}")", R"(del\x7f)", R"("del\u007f")", R"("del\u007f")", R"(del\x7f)"},
        // C1: a terminal obeys U+009B as it obeys ESC [.
        {"csi\xc2\x9b"
         "31m",
         R"("csi\u{9b}31m")", R"(csi\u{9b}31m)", R"("csi\u009b31m")", R"("csi\u009b31m")", R"(csi\x9b31m)"},
        {"line\nnext", R"("line\nnext")", R"(line\x0anext)", R"("line\u000anext")", R"("line\u000anext")",
         "line&#10;next"},
        // Invisible on a terminal: escaped where people read it, kept in data.
        {"SN\xe2\x80\xae"
         "21",
         R"("SN\u{202e}21")", R"(SN\u{202e}21)",
         "\"SN\xe2\x80\xae"
         "21\"",
         "\"SN\xe2\x80\xae"
         "21\"",
         "SN\xe2\x80\xae"
         "21"},
        {"nbsp\xc2\xa0", "\"nbsp\xc2\xa0\"", "nbsp\xc2\xa0", "\"nbsp\xc2\xa0\"", "\"nbsp\xc2\xa0\"", "nbsp\xc2\xa0"},
    };
    for (const Forms& row : rows) {
        EXPECT_EQ(quoted_debug(row.text), row.error_line) << row.text;
        EXPECT_EQ(log::visible_controls(row.text), row.terminal) << row.text;
        EXPECT_EQ(json_string(row.text), row.json) << row.text;
        EXPECT_EQ(soak::json_quoted(row.text), row.soak_json) << row.text;
        EXPECT_EQ(soak::markup_escaped(row.text), row.soak_html) << row.text;
    }
}

}  // namespace
}  // namespace vorl::cli
