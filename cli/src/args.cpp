// Parsing the command line (command_line.hpp) with CLI11: the checks CLI11
// does not make, its errors and help turned into a ParseExit, and help
// without the exclusions it would list.
#include <cli/args.hpp>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <CLI/CLI.hpp>

#include <cli/option_tree.hpp>
#include <shared/config/value.hpp>
#include <vorl/version.hpp>

#include "command_line.hpp"

namespace vorl::cli {

namespace {

// Help would list the options each one excludes, in the order of their
// addresses, which differs from run to run; it leaves them out. The
// exclusions still hold, and the option tree names them.
class HelpFormatter : public CLI::Formatter {
public:
    std::string make_option_opts(const CLI::Option* option) const override {
        std::string text = CLI::Formatter::make_option_opts(option);
        const auto excludes = text.find(" " + get_label("Excludes") + ":");
        if (excludes != std::string::npos) text.erase(excludes);
        return text;
    }
};

// The top level, then each subcommand.
std::vector<const CLI::App*> levels(const CLI::App& app) {
    std::vector<const CLI::App*> levels = app.get_subcommands([](const CLI::App*) { return true; });
    levels.insert(levels.begin(), &app);
    return levels;
}

// The long names of the flags that take no value, at any level.
std::vector<std::string> valueless_flags(const CLI::App& app) {
    std::vector<std::string> names;
    for (const CLI::App* level : levels(app)) {
        for (const CLI::Option* option : level->get_options()) {
            if (option->get_disable_flag_override()) names.push_back(option->get_name());
        }
    }
    return names;
}

// app.help() would follow the parsed subcommands, which after `help`
// is the help subcommand itself.
std::string top_help(const CLI::App& app) {
    return app.get_formatter()->make_help(&app, app.get_name(), CLI::AppFormatMode::Normal);
}

// CLI11 names the first conflict it meets among the excluded options in
// the order of their addresses. The one reported here: the subcommand's
// before the top level's, within a level the first option given in
// declaration order, then the first it excludes.
CLI::ExcludesError first_conflict(const CLI::App& app) {
    std::vector<const CLI::App*> order = levels(app);
    std::rotate(order.begin(), order.begin() + 1, order.end());
    for (const CLI::App* level : order) {
        const auto given = level->get_options([](const CLI::Option* o) { return o->count() > 0; });
        for (const CLI::Option* option : given) {
            const auto excluded = option->get_excludes();
            for (const CLI::Option* other : given) {
                if (excluded.contains(const_cast<CLI::Option*>(other)))
                    return CLI::ExcludesError(option->get_name(), other->get_name());
            }
        }
    }
    return CLI::ExcludesError("", "");
}

// CLI11 checks exclusions before it looks for words no option took; those
// are the first thing wrong with such a command line all the same.
std::optional<CLI::ExtrasError> unplaced_words(const CLI::App& app) {
    for (const CLI::App* level : levels(app)) {
        if (level->count() > 0 && level->remaining_size() > 0)
            return CLI::ExtrasError(level->get_name(), level->remaining());
    }
    return std::nullopt;
}

// A unit chosen after the subcommand is a word the subcommand does not take:
// after the parser's message, say where the choice goes.
std::string misplaced_selector_hint(const CLI::App& app) {
    for (const CLI::App* level : levels(app)) {
        for (const std::string& word : level->remaining()) {
            for (const std::string_view flag : {"--serial", "--path", "--location", "--unit"}) {
                if (word == flag || (word.starts_with(flag) && word[flag.size()] == '=')) {
                    return fmt::format("{} chooses the unit: give it before the subcommand (vorl-cli {} ... {})\n",
                                       flag, flag, level->get_name());
                }
            }
        }
    }
    return {};
}

ParseExit usage_error(const CLI::App& app, const CLI::Error& e) {
    std::string message = CLI::FailureMessage::simple(&app, e);
    if (dynamic_cast<const CLI::ExtrasError*>(&e) != nullptr) message += misplaced_selector_hint(app);
    return ParseExit{2, "", std::move(message)};
}

std::optional<int> first_invalid_utf8(int argc, const char* const* argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg(argv[i]);
        const std::span bytes(reinterpret_cast<const std::uint8_t*>(arg.data()), arg.size());
        if (!shared::config::value::is_valid_utf8(bytes)) return i;
    }
    return std::nullopt;
}

// CLI11 would read "--reset=true" as the flag itself.
std::optional<std::string> flag_given_a_value(const CLI::App& app, int argc, const char* const* argv) {
    const auto flags = valueless_flags(app);
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg(argv[i]);
        if (arg == "--") break;
        for (const std::string& flag : flags) {
            if (arg.starts_with(flag) && arg.substr(flag.size()).starts_with('=')) return flag;
        }
    }
    return std::nullopt;
}

std::variant<Args, ParseExit> parse_with(CommandLine& line, int argc, const char* const* argv) {
    const CLI::App& app = line.app;
    if (argc < 2 || argv == nullptr) return ParseExit{2, "", top_help(app)};

    // Read before CLI11 sees the command line: an option of CLI11's would show
    // in help, a hidden one leaves a blank line there.
    if (argc == 2 && std::string_view(argv[1]) == dump_options_flag)
        return ParseExit{0, option_tree_json(line.app, vorl::version), ""};
    if (auto bad = first_invalid_utf8(argc, argv)) {
        return ParseExit{2, "",
                         fmt::format("Argument {} is not valid UTF-8\nRun with --help for more information.\n", *bad)};
    }
    if (auto flag = flag_given_a_value(app, argc, argv))
        return usage_error(app, CLI::ArgumentMismatch::FlagOverride(*flag));

    try {
        line.app.parse(argc, argv);
    } catch (const CLI::ExcludesError&) {
        if (auto extras = unplaced_words(app)) return usage_error(app, *extras);
        return usage_error(app, first_conflict(app));
    } catch (const CLI::CallForHelp&) {
        return ParseExit{0, app.help(), ""};
    } catch (const CLI::CallForAllHelp&) {
        return ParseExit{0, app.help("", CLI::AppFormatMode::All), ""};
    } catch (const CLI::CallForVersion& e) {
        return ParseExit{0, std::string(e.what()) + "\n", ""};
    } catch (const CLI::Error& e) {
        return usage_error(app, e);
    }

    if (line.help->parsed()) {
        if (line.help_topic.empty()) return ParseExit{0, top_help(app), ""};
        return ParseExit{0, app.get_subcommand(line.help_topic)->help(app.get_name()), ""};
    }
    return line.args;
}

// Declaring the command line allocates, and CLI11 reports its own faults by
// throwing: nothing of that may end the process from here.
template <class Parse>
std::variant<Args, ParseExit> guarded(Parse parse) {
    try {
        return parse();
    } catch (const std::exception& e) {
        return ParseExit{2, "", fmt::format("{}\n", e.what())};
    } catch (...) {
        return ParseExit{2, "", "unexpected failure while reading the command line\n"};
    }
}

}  // namespace

std::variant<Args, ParseExit> parse_args(int argc, const char* const* argv) {
    return guarded([&] {
        CommandLine line(std::make_shared<HelpFormatter>());
        return parse_with(line, argc, argv);
    });
}

ReusableParser::ReusableParser() : line_(std::make_unique<CommandLine>(std::make_shared<HelpFormatter>())) {}
ReusableParser::~ReusableParser() = default;

std::variant<Args, ParseExit> ReusableParser::parse(int argc, const char* const* argv) {
    return guarded([&] {
        line_->reset();
        return parse_with(*line_, argc, argv);
    });
}

void with_command_line(const std::function<void(CLI::App&)>& use) {
    CommandLine line(std::make_shared<HelpFormatter>());
    use(line.app);
}

}  // namespace vorl::cli
