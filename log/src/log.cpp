#include <log/log.hpp>

#include <re2/re2.h>

#include <algorithm>
#include <cstdlib>

#include <console/console.hpp>
#include <log/visible_controls.hpp>

namespace vorl::log {

namespace {

constexpr std::string_view reset = "\x1b[0m";

struct LevelInfo {
    std::string_view name;
    std::string_view token;
    std::string_view colour;  // SGR foreground code
};

constexpr LevelInfo level_info(Level level) {
    switch (level) {
    case Level::Error: return {"error", "E", "31"};
    case Level::Warn: return {"warn", "W", "33"};
    case Level::Info: return {"info", "*", "32"};
    case Level::Debug: return {"debug", "D", "32"};
    case Level::Trace: return {"trace", "T", "35"};
    }
    return {"?", "?", "37"};
}

constexpr int threshold_of(Level level) { return static_cast<int>(level); }
constexpr int threshold_off = 0;
constexpr int threshold_all = threshold_of(Level::Trace);

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) {
        auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
        return lower(x) == lower(y);
    });
}

// "off" is accepted beside the five levels so a user can silence a noisy target.
std::optional<int> parse_threshold(std::string_view text) {
    if (equals_ignoring_case(text, "off")) return threshold_off;
    for (Level level : {Level::Error, Level::Warn, Level::Info, Level::Debug, Level::Trace}) {
        if (equals_ignoring_case(text, level_info(level).name)) return threshold_of(level);
    }
    return std::nullopt;
}

std::string_view trim(std::string_view text) {
    constexpr std::string_view blanks = " \t\r\n";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

constexpr std::int64_t pattern_memory = 1 << 20;

std::string invalid(std::string_view entry) { return fmt::format("invalid logging spec '{}'", entry); }

std::optional<std::string> env_var(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

// The logger: the program's one global variable (the Ctrl-C thread that
// monitor starts keeps the only other state outside a call). Filter::enabled
// refuses the common case, a disabled debug line on the telemetry path, with
// one comparison before it looks at any directive.
struct Logger {
    Filter filter;
    bool colour = false;
    bool escape_controls = false;
};
Logger logger;

// One write per line keeps each line whole when standard error is shared
// with other writers (`2>&1` into one pipe, a terminal, a service log). A
// failure has nowhere left to be reported.
void write_stderr(std::string_view text) { (void)console::write_all(2, text); }

// The message with every line's control characters made visible, its line
// breaks kept (they become the logger's continuation lines).
std::string visible_lines(std::string_view message) {
    std::string shown;
    shown.reserve(message.size());
    for (;;) {
        const auto end = message.find('\n');
        shown += visible_controls(message.substr(0, end));
        if (end == std::string_view::npos) return shown;
        shown += '\n';
        message.remove_prefix(end + 1);
    }
}

}  // namespace

Environment Environment::from_process() {
    Environment env;
    env.no_color = env_var("NO_COLOR");
    env.clicolor = env_var("CLICOLOR");
    env.clicolor_force = env_var("CLICOLOR_FORCE");
    env.term = env_var("TERM");
    env.ci = env_var("CI");
    env.filter = env_var("VORL_LOG");
    env.stdout_is_console = console::is_terminal(1);
    // A console that cannot show colour sequences (Windows before 10) is
    // treated like no console: no colour.
    env.stderr_is_console = console::enable_colour(2);
    env.stderr_is_terminal = console::is_terminal(2);
    return env;
}

bool formatting_allows_colour(const Environment& env) {
    if (env.clicolor_force && *env.clicolor_force != "0") return true;
    if (env.no_color) return false;
    if (env.clicolor == "0") return false;
    return env.stdout_is_console;
}

bool output_allows_colour(const Environment& env) {
    if (env.no_color && !env.no_color->empty()) return false;
    if (env.clicolor_force && !env.clicolor_force->empty()) return true;
    if (env.clicolor == "0") return false;
    if (!env.stderr_is_console) return false;
    if (env.term == "dumb") return (env.clicolor && *env.clicolor != "0") || env.ci.has_value();
    return true;
}

Filter::Filter() : default_threshold_(threshold_of(Level::Info)), max_threshold_(threshold_of(Level::Info)) {}

Filter Filter::parse(std::string_view spec, std::vector<std::string>& warnings) {
    Filter filter;
    std::string_view directives = spec;
    std::optional<std::string_view> pattern;
    if (const auto slash = spec.find('/'); slash != std::string_view::npos) {
        if (spec.find('/', slash + 1) != std::string_view::npos) {
            warnings.push_back(invalid(spec));
            return filter;
        }
        directives = spec.substr(0, slash);
        pattern = spec.substr(slash + 1);
    }

    while (!directives.empty()) {
        const auto comma = directives.find(',');
        const std::string_view raw = directives.substr(0, comma);
        directives = comma == std::string_view::npos ? std::string_view{} : directives.substr(comma + 1);

        const std::string_view entry = trim(raw);
        if (entry.empty()) continue;

        const auto equals = entry.find('=');
        if (equals == std::string_view::npos) {
            if (const auto threshold = parse_threshold(entry)) {
                filter.default_threshold_ = *threshold;
            } else {
                filter.directives_.push_back({std::string(entry), threshold_all});
            }
            continue;
        }
        const std::string_view target = trim(entry.substr(0, equals));
        const auto threshold = parse_threshold(trim(entry.substr(equals + 1)));
        if (target.empty() || !threshold) {
            warnings.push_back(invalid(entry));
            continue;
        }
        filter.directives_.push_back({std::string(target), *threshold});
    }

    if (pattern) {
        RE2::Options options;
        options.set_log_errors(false);
        // Refuses patterns whose program would make every log line slow.
        options.set_max_mem(pattern_memory);
        auto compiled = std::make_shared<const RE2>(re2::StringPiece(pattern->data(), pattern->size()), options);
        if (compiled->ok()) {
            filter.pattern_ = std::move(compiled);
        } else {
            warnings.push_back(invalid(*pattern));
        }
    }

    // Later directives for the same target override earlier ones; keeping
    // only the last lets lookup stop at the first longest match.
    std::vector<Directive> kept;
    for (auto it = filter.directives_.rbegin(); it != filter.directives_.rend(); ++it) {
        const bool seen = std::ranges::any_of(kept, [&](const Directive& d) { return d.target == it->target; });
        if (!seen) kept.push_back(std::move(*it));
    }
    std::ranges::stable_sort(kept, std::ranges::greater{}, [](const Directive& d) { return d.target.size(); });
    filter.directives_ = std::move(kept);

    filter.max_threshold_ = filter.default_threshold_;
    for (const auto& d : filter.directives_) filter.max_threshold_ = std::max(filter.max_threshold_, d.threshold);
    return filter;
}

bool Filter::enabled(std::string_view target, Level level) const {
    const int wanted = threshold_of(level);
    if (wanted > max_threshold_) return false;
    // Sorted longest first: the first prefix that matches is the most specific.
    for (const auto& d : directives_) {
        if (target.starts_with(d.target)) return wanted <= d.threshold;
    }
    return wanted <= default_threshold_;
}

bool Filter::matches(std::string_view message) const {
    if (!pattern_) return true;
    return RE2::PartialMatch(re2::StringPiece(message.data(), message.size()), *pattern_);
}

std::string format_line(Level level, std::string_view message, bool colour) {
    const LevelInfo info = level_info(level);
    std::string line;
    line.reserve(message.size() + 48);

    const auto piece = [&](std::string_view code, std::string_view text) {
        if (colour) {
            line += "\x1b[1;";
            line += code;
            line += 'm';
            line += text;
            line += reset;
        } else {
            line += text;
        }
    };

    piece("34", "[");
    piece(info.colour, info.token);
    piece("34", "]");
    line += ' ';
    for (char c : message) {
        line += c;
        if (c == '\n') {
            piece("37", " | ");
            line += ' ';
        }
    }
    line += '\n';
    return line;
}

void init(const Environment& env) {
    std::vector<std::string> warnings;
    Filter filter = env.filter ? Filter::parse(*env.filter, warnings) : Filter{};
    for (const auto& w : warnings) write_stderr(fmt::format("warning: {}, ignoring it\n", w));

    logger.colour = formatting_allows_colour(env) && output_allows_colour(env);
    logger.escape_controls = env.stderr_is_terminal;
    logger.filter = std::move(filter);
}

bool enabled(Level level, std::string_view target) { return logger.filter.enabled(target, level); }

void write(Level level, std::string_view message, std::string_view target) {
    if (!enabled(level, target) || !logger.filter.matches(message)) return;
    if (logger.escape_controls) {
        write_stderr(format_line(level, visible_lines(message), logger.colour));
    } else {
        write_stderr(format_line(level, message, logger.colour));
    }
}

}  // namespace vorl::log
