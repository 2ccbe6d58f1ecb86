#include <log/log.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vorl::log {
namespace {

// --- colour decisions --------------------------------------------------------

struct ColourCase {
    const char* name;
    Environment env;
    bool formatting;
    bool output;
};

class ColourDecision : public testing::TestWithParam<ColourCase> {};

TEST_P(ColourDecision, FollowsEnvironmentAndConsoles) {
    const auto& c = GetParam();
    EXPECT_EQ(formatting_allows_colour(c.env), c.formatting);
    EXPECT_EQ(output_allows_colour(c.env), c.output);
}

const std::string empty;

// Fields in declaration order: no_color, clicolor, clicolor_force, term, ci,
// filter, stdout_is_console, stderr_is_console.
INSTANTIATE_TEST_SUITE_P(
    Table, ColourDecision,
    testing::Values(
        ColourCase{"BothConsoles", {.stdout_is_console = true, .stderr_is_console = true}, true, true},
        // Formatting looks at stdout, output at stderr.
        ColourCase{"StdoutRedirected", {.stdout_is_console = false, .stderr_is_console = true}, false, true},
        ColourCase{"StderrRedirected", {.stdout_is_console = true, .stderr_is_console = false}, true, false},
        ColourCase{"ForceWithoutConsoles", {.clicolor_force = "1"}, true, true},
        // "0" refuses forcing for formatting, but any non-empty value forces output.
        ColourCase{"ForceZero", {.clicolor_force = "0"}, false, true},
        ColourCase{"ForceEmpty", {.clicolor_force = empty}, true, false},
        // The asymmetry: an empty NO_COLOR turns formatting off but not output.
        ColourCase{
            "NoColorEmpty", {.no_color = empty, .stdout_is_console = true, .stderr_is_console = true}, false, true},
        ColourCase{"NoColorSet", {.no_color = "1", .stdout_is_console = true, .stderr_is_console = true}, false, false},
        ColourCase{"NoColorBeatsForceForOutput", {.no_color = "1", .clicolor_force = "1"}, true, false},
        ColourCase{
            "ClicolorZero", {.clicolor = "0", .stdout_is_console = true, .stderr_is_console = true}, false, false},
        ColourCase{"ClicolorOne", {.clicolor = "1", .stdout_is_console = true, .stderr_is_console = true}, true, true},
        ColourCase{"DumbTerm", {.term = "dumb", .stdout_is_console = true, .stderr_is_console = true}, true, false},
        ColourCase{"DumbTermWithClicolor",
                   {.clicolor = "1", .term = "dumb", .stdout_is_console = true, .stderr_is_console = true},
                   true,
                   true},
        ColourCase{"DumbTermWithCi",
                   {.term = "dumb", .ci = empty, .stdout_is_console = true, .stderr_is_console = true},
                   true,
                   true},
        ColourCase{"DumbTermNotConsole", {.clicolor = "1", .term = "dumb", .ci = "true"}, false, false},
        ColourCase{"OtherTerm", {.term = "xterm", .stdout_is_console = true, .stderr_is_console = true}, true, true}),
    [](const auto& info) { return std::string(info.param.name); });

// --- filter grammar ----------------------------------------------------------

struct Probe {
    const char* target;
    Level level;
    bool shown;
};

struct FilterCase {
    const char* name;
    const char* spec;
    std::vector<Probe> probes;
    std::vector<std::string> warnings;
};

class FilterGrammar : public testing::TestWithParam<FilterCase> {};

TEST_P(FilterGrammar, DecidesPerTargetAndLevel) {
    const auto& c = GetParam();
    std::vector<std::string> warnings;
    const Filter filter = Filter::parse(c.spec, warnings);
    EXPECT_EQ(warnings, c.warnings);
    for (const auto& p : c.probes) {
        EXPECT_EQ(filter.enabled(p.target, p.level), p.shown)
            << "target " << p.target << ", level " << static_cast<int>(p.level);
    }
}

constexpr const char* cli = "vorl_cli";
constexpr const char* hid = "vorl_cli::hid";

INSTANTIATE_TEST_SUITE_P(
    Table, FilterGrammar,
    testing::Values(
        FilterCase{"Empty", "", {{cli, Level::Info, true}, {cli, Level::Debug, false}, {hid, Level::Debug, false}}, {}},
        FilterCase{"BareLevelIsNewDefault",
                   "debug",
                   {{cli, Level::Debug, true}, {hid, Level::Debug, true}, {"other", Level::Trace, false}},
                   {}},
        FilterCase{"LevelNamesIgnoreCase", "WaRn", {{cli, Level::Warn, true}, {cli, Level::Info, false}}, {}},
        // A bare target enables all its levels; unnamed targets keep info.
        FilterCase{"BareTarget",
                   "vorl_cli::hid",
                   {{hid, Level::Trace, true}, {cli, Level::Info, true}, {cli, Level::Debug, false}},
                   {}},
        FilterCase{"TargetIsPrefix",
                   "vorl_cli=debug",
                   {{cli, Level::Debug, true}, {hid, Level::Debug, true}, {"vorl", Level::Debug, false}},
                   {}},
        FilterCase{"MostSpecificWinsInAnyOrder",
                   "vorl_cli::hid=error,vorl_cli=debug",
                   {{cli, Level::Debug, true}, {hid, Level::Warn, false}, {hid, Level::Error, true}},
                   {}},
        FilterCase{"TargetOverridesDefault",
                   "trace,vorl_cli=warn",
                   {{cli, Level::Info, false}, {hid, Level::Warn, true}, {"other", Level::Trace, true}},
                   {}},
        FilterCase{"LastOfSameTargetWins", "vorl_cli=debug,vorl_cli=error", {{cli, Level::Warn, false}}, {}},
        FilterCase{"Off",
                   "off,vorl_cli::hid=debug",
                   {{cli, Level::Error, false}, {hid, Level::Debug, true}, {hid, Level::Trace, false}},
                   {}},
        FilterCase{"Whitespace",
                   " debug , vorl_cli::hid = trace ,",
                   {{cli, Level::Debug, true}, {hid, Level::Trace, true}},
                   {}},
        // A bad entry is skipped; the rest still applies.
        FilterCase{"BadLevelSkipped",
                   "debug,vorl_cli=loud",
                   {{cli, Level::Debug, true}},
                   {"invalid logging spec 'vorl_cli=loud'"}},
        FilterCase{
            "MissingTargetOrLevel",
            "=debug,vorl_cli=,a=b=c",
            {{cli, Level::Debug, false}, {cli, Level::Info, true}},
            {"invalid logging spec '=debug'", "invalid logging spec 'vorl_cli='", "invalid logging spec 'a=b=c'"}},
        // A second "/" refuses the whole value, directives included.
        FilterCase{"SecondSlash",
                   "debug/a/b",
                   {{cli, Level::Debug, false}, {cli, Level::Info, true}},
                   {"invalid logging spec 'debug/a/b'"}},
        FilterCase{"BadRegexKeepsDirectives", "debug/[", {{cli, Level::Debug, true}}, {"invalid logging spec '['"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FilterPattern, MatchesAnywhereInTheMessage) {
    std::vector<std::string> warnings;
    const Filter filter = Filter::parse("debug/read(ing)? [0-9]+", warnings);
    EXPECT_TRUE(warnings.empty());
    EXPECT_TRUE(filter.matches("reading 12 bytes"));
    EXPECT_TRUE(filter.matches("after read 3"));
    EXPECT_FALSE(filter.matches("reading config"));

    EXPECT_TRUE(Filter::parse("debug", warnings).matches("anything"));
    EXPECT_TRUE(Filter::parse("debug/[", warnings).matches("anything"));
}

// VORL_LOG comes from the user: patterns that overflowed the stack of a
// backtracking engine, while compiling or while matching the longest message
// the tool logs (a full configuration at debug level), must neither crash
// nor stall. A pattern too large to run cheaply is refused like a bad one.
TEST(FilterPattern, HostilePatternsNeitherCrashNorStall) {
    std::string listing = "config tlvs: TlvList { items: [";
    for (int i = 0; i < 64 * 64; ++i) listing += "255, ";
    listing += "] }";

    struct Case {
        std::string pattern;
        bool kept;
        bool matches_listing;
    };
    const std::vector<Case> cases{
        {std::string(20000, '('), false, true},
        {std::string(5000, '(') + "x" + std::string(5000, ')'), true, false},
        {std::string(100000, 'a'), false, true},
        {"(.|\n)*x", true, false},
        {"(a*)*b", true, false},
        {"((a{100}){100}){100}", false, true},
        {"items.*(255, )+\\]", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern.substr(0, 40));
        std::vector<std::string> warnings;
        const Filter filter = Filter::parse("debug/" + c.pattern, warnings);
        EXPECT_EQ(warnings.empty(), c.kept);
        EXPECT_TRUE(filter.enabled("vorl_cli", Level::Debug));
        EXPECT_EQ(filter.matches(listing), c.matches_listing);
    }
}

// --- line format -------------------------------------------------------------

#define BLUE(s) "\x1b[1;34m" s "\x1b[0m"

struct LineCase {
    Level level;
    const char* message;
    bool colour;
    const char* expected;
};

class LineFormat : public testing::TestWithParam<LineCase> {};

TEST_P(LineFormat, ExactBytes) {
    const auto& c = GetParam();
    EXPECT_EQ(format_line(c.level, c.message, c.colour), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, LineFormat,
    testing::Values(LineCase{Level::Error, "boom", false, "[E] boom\n"}, LineCase{Level::Warn, "w", false, "[W] w\n"},
                    LineCase{Level::Info, "monitoring telemetry", false, "[*] monitoring telemetry\n"},
                    LineCase{Level::Debug, "d", false, "[D] d\n"}, LineCase{Level::Trace, "", false, "[T] \n"},
                    LineCase{Level::Error, "boom", true, BLUE("[") "\x1b[1;31mE\x1b[0m" BLUE("]") " boom\n"},
                    LineCase{Level::Warn, "w", true, BLUE("[") "\x1b[1;33mW\x1b[0m" BLUE("]") " w\n"},
                    LineCase{Level::Info, "i", true, BLUE("[") "\x1b[1;32m*\x1b[0m" BLUE("]") " i\n"},
                    LineCase{Level::Debug, "d", true, BLUE("[") "\x1b[1;32mD\x1b[0m" BLUE("]") " d\n"},
                    LineCase{Level::Trace, "t", true, BLUE("[") "\x1b[1;35mT\x1b[0m" BLUE("]") " t\n"},
                    LineCase{Level::Info, "one\ntwo\n", false, "[*] one\n |  two\n |  \n"},
                    LineCase{Level::Info, "one\ntwo", true,
                             BLUE("[") "\x1b[1;32m*\x1b[0m" BLUE("]") " one\n\x1b[1;37m | \x1b[0m two\n"}));

#undef BLUE

// --- the process-wide logger -------------------------------------------------

class GlobalLogger : public testing::Test {
protected:
    void TearDown() override { init(Environment{}); }
};

TEST_F(GlobalLogger, InitWarnsAndWriteAppliesFilterAndPattern) {
    testing::internal::CaptureStderr();
    init(Environment{.filter = "warn,vorl_cli::hid=trace,x=y/keep"});
    EXPECT_FALSE(enabled(Level::Info));
    EXPECT_TRUE(enabled(Level::Trace, "vorl_cli::hid"));
    info("hidden by level, keep");
    warn("shown, keep {}", 1);
    error("hidden by pattern");
    write(Level::Debug, "hid line\nkeep", "vorl_cli::hid");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "warning: invalid logging spec 'x=y', ignoring it\n"
              "[W] shown, keep 1\n"
              "[D] hid line\n |  keep\n");
}

// A part's debug lines follow its own target's level, not the program's.
TEST_F(GlobalLogger, DebugToFollowsItsTargetsLevel) {
    testing::internal::CaptureStderr();
    init(Environment{.filter = "info,vorl_cli::hid=debug"});
    debug_to("vorl_cli::hid", "opening {}", "/dev/hidraw3");
    debug_to("vorl_cli::virtual", "virtual device {}", "restarting");
    debug("the program's debug line");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[D] opening /dev/hidraw3\n");
}

// Device text reaches log lines ("found command interface: 1209:7c4f
// <product>"): on a terminal its controls are shown, not obeyed, while the
// logger's own line breaks stay continuation lines. Into a file or a pipe
// the bytes pass unchanged.
TEST_F(GlobalLogger, ControlCharactersAreShownOnATerminalOnly) {
    const std::string_view product =
        "\x1b[2J\x1b]0;owned\x07"
        "Evil\r\xC2\x9B";
    testing::internal::CaptureStderr();
    init(Environment{.stderr_is_terminal = true});
    info("found: {}\nnext {}", product, "\xff");
    init(Environment{});
    info("found: {}", product);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[*] found: \\x1b[2J\\x1b]0;owned\\x07Evil\\x0d\\u{9b}\n |  next \\xff\n"
              "[*] found: \x1b[2J\x1b]0;owned\x07"
              "Evil\r\xC2\x9B\n");
}

TEST_F(GlobalLogger, ColourNeedsBothDecisions) {
    testing::internal::CaptureStderr();
    init(Environment{.clicolor_force = "1"});
    info("a");
    init(Environment{.no_color = "", .stderr_is_console = true});  // output would allow it, formatting does not
    info("b");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "\x1b[1;34m[\x1b[0m\x1b[1;32m*\x1b[0m\x1b[1;34m]\x1b[0m a\n"
              "[*] b\n");
}

}  // namespace
}  // namespace vorl::log
