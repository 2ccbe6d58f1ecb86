// The program's one logger: levels, the filter read from VORL_LOG, the line
// format "[" token "]" message on standard error, and the colour decisions.
// It is set up once as the program starts (log::init) and shared by every
// thread.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

namespace re2 {
class RE2;
}  // namespace re2

namespace vorl::log {

enum class Level { Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

inline constexpr std::string_view program_target = "vorl_cli";

// What the colour decisions and the filter look at, read once at start-up.
struct Environment {
    std::optional<std::string> no_color{};
    std::optional<std::string> clicolor{};
    std::optional<std::string> clicolor_force{};
    std::optional<std::string> term{};
    std::optional<std::string> ci{};
    std::optional<std::string> filter{};  // VORL_LOG
    bool stdout_is_console = false;
    bool stderr_is_console = false;  // a terminal that shows colour
    // Any terminal, colour or not: log lines carry device text (its product
    // name, say), whose control characters are then shown, not obeyed.
    bool stderr_is_terminal = false;

    static Environment from_process();
};

// Formatting decision: CLICOLOR_FORCE not "0" -> on; NO_COLOR set (even
// empty) -> off; CLICOLOR "0" -> off; else whether stdout is a console.
bool formatting_allows_colour(const Environment& env);
// Output decision for standard error: NO_COLOR non-empty -> off;
// CLICOLOR_FORCE non-empty -> on; CLICOLOR "0" -> off; stderr not a console
// -> off; TERM "dumb" -> on only with CLICOLOR set (not "0") or CI set.
bool output_allows_colour(const Environment& env);

// The VORL_LOG grammar: comma-separated directives (level | target |
// target=level), optionally "/" and a regular expression on the message.
class Filter {
public:
    Filter();  // info and up for every target
    // Unparsable entries are skipped; each adds "warning: {e}, ignoring it"
    // text (without the "warning: " framing: just {e}) to `warnings`.
    static Filter parse(std::string_view spec, std::vector<std::string>& warnings);

    bool enabled(std::string_view target, Level level) const;
    bool matches(std::string_view message) const;

private:
    // Thresholds are a Level's value, or 0 for "off".
    struct Directive {
        std::string target;  // a prefix of the targets it applies to
        int threshold;
    };
    std::vector<Directive> directives_;  // longest target first
    // Linear-time matching without recursion: neither a pattern from the
    // environment nor a long message can exhaust the stack or the clock.
    std::shared_ptr<const re2::RE2> pattern_;
    int default_threshold_;
    int max_threshold_;  // the most verbose threshold of all: the quick refusal
};

// "[E] message", multi-line continuation "\n | ", colour as decided.
std::string format_line(Level level, std::string_view message, bool colour);

// Sets up the logger; prints the filter's warnings to standard error.
void init(const Environment& env);

bool enabled(Level level, std::string_view target = program_target);
void write(Level level, std::string_view message, std::string_view target = program_target);

// A line for `target`, formatted only when the filter lets it through.
template <class... A>
void log_to(std::string_view target, Level level, fmt::format_string<A...> format, A&&... args) {
    if (enabled(level, target)) write(level, fmt::format(format, std::forward<A>(args)...), target);
}
template <class... A>
void log(Level level, fmt::format_string<A...> format, A&&... args) {
    log_to(program_target, level, format, std::forward<A>(args)...);
}
// Debug lines of a part with a target of its own ("vorl_cli::hid"), which
// VORL_LOG can show or hide apart from the program's.
template <class... A>
void debug_to(std::string_view target, fmt::format_string<A...> f, A&&... a) {
    log_to(target, Level::Debug, f, std::forward<A>(a)...);
}
template <class... A>
void error(fmt::format_string<A...> f, A&&... a) {
    log(Level::Error, f, std::forward<A>(a)...);
}
template <class... A>
void warn(fmt::format_string<A...> f, A&&... a) {
    log(Level::Warn, f, std::forward<A>(a)...);
}
template <class... A>
void info(fmt::format_string<A...> f, A&&... a) {
    log(Level::Info, f, std::forward<A>(a)...);
}
template <class... A>
void debug(fmt::format_string<A...> f, A&&... a) {
    log(Level::Debug, f, std::forward<A>(a)...);
}
template <class... A>
void trace(fmt::format_string<A...> f, A&&... a) {
    log(Level::Trace, f, std::forward<A>(a)...);
}

}  // namespace vorl::log
