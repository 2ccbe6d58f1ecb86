#include <cli/args.hpp>

#include <array>
#include <cstdint>
#include <exception>
#include <functional>
#include <limits>
#include <ranges>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <CLI/CLI.hpp>

#include <shared/config/value.hpp>
#include <vorl/version.hpp>

namespace vorl::cli {

namespace {

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Shared by both value parsers: an optional "+", then hex digits only.
// Checking the bound per digit keeps any number of leading zeros legal
// without ever overflowing.
std::optional<std::uint16_t> parse_hex_number(std::string_view text) {
    if (text.size() > 1 && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint32_t value = 0;
    for (char c : text) {
        const int digit = hex_digit(c);
        if (digit < 0) return std::nullopt;
        value = value * 16 + static_cast<std::uint32_t>(digit);
        if (value > 0xFFFF) return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

// Same shape as the hex rule ("+" allowed before at least one digit), so
// every number on this command line follows one convention. No octal or hex
// guessing from leading zeros, no sign, no whitespace.
std::optional<std::size_t> parse_count(std::string_view text) {
    if (text.size() > 1 && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    constexpr std::size_t max = std::numeric_limits<std::size_t>::max();
    std::size_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::size_t>(c - '0');
        if (value > (max - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

constexpr std::string_view count_reason = "expected an unsigned decimal integer";

// A choice of named values, in the order help lists them; matched exactly,
// lower case only.
template <class Enum, std::size_t N>
using NameTable = std::array<std::pair<std::string_view, Enum>, N>;

constexpr NameTable<Format, 4> format_names{{
    {"debug", Format::Debug},
    {"csv", Format::Csv},
    {"json", Format::Json},
    {"jsonl", Format::JsonLines},
}};

constexpr NameTable<RecordFormat, 2> record_format_names{{
    {"text", RecordFormat::Text},
    {"json", RecordFormat::Json},
}};

// `list` prints a table for people, or JSON or CSV for scripts.
constexpr NameTable<ListFormat, 3> list_format_names{{
    {"table", ListFormat::Table},
    {"json", ListFormat::Json},
    {"csv", ListFormat::Csv},
}};

template <class Enum, std::size_t N>
std::optional<Enum> parse_name(const NameTable<Enum, N>& names, std::string_view text) {
    for (const auto& [name, value] : names) {
        if (name == text) return value;
    }
    return std::nullopt;
}

template <class Enum, std::size_t N>
std::string name_of(const NameTable<Enum, N>& names, Enum value) {
    for (const auto& [name, named] : names) {
        if (named == value) return std::string(name);
    }
    return {};
}

// "{debug,csv,json,jsonl}": help shows it after the value name, a refusal after the text.
template <class Enum, std::size_t N>
std::string choices(const NameTable<Enum, N>& names) {
    return fmt::format("{{{}}}", fmt::join(names | std::views::keys, ","));
}

// What CLI11 prints after the option's name when it refuses a value.
using Refusal = std::function<std::string(const std::string& text)>;

Refusal invalid_value(std::string_view reason) {
    return [reason = std::string(reason)](const std::string& text) {
        return fmt::format("invalid value '{}': {}", text, reason);
    };
}

// The one parse of an option's value. CLI11 runs it as a check on each
// value, so refused text becomes its usage error naming the option, and an
// accepted value lands in `field` as its type. A repeated option has stored
// a value by the time CLI11 refuses the repeat; that error ends the parse.
// `description` follows the value name in help.
template <class Field, class Parse>
CLI::Validator stores_in(Field& field, Parse parse, Refusal refusal, std::string description = "") {
    return CLI::Validator(
        [&field, parse, refusal = std::move(refusal)](std::string& text) -> std::string {
            auto value = parse(text);
            if (!value) return refusal(text);
            field = *std::move(value);
            return {};
        },
        std::move(description));
}

// Text options take any value; only its encoding is checked, before parsing.
std::function<void(std::string)> text_into(std::optional<std::string>& field) {
    return [&field](std::string text) { field = std::move(text); };
}

// The value arrives through the option's check (stores_in), not through a
// bound variable, so CLI11's own conversions never see it.
CLI::Option* add_value(CLI::App& sub, std::string names, std::string value_name, std::string help = "") {
    return sub.add_option(std::move(names), CLI::callback_t{}, std::move(help))->type_name(std::move(value_name));
}

// `-f,--format` from a table of names (a static one: the check keeps a
// reference); help shows the field's initial value as the default.
template <class Enum, std::size_t N>
CLI::Option* add_format(CLI::App& sub, Enum& field, const NameTable<Enum, N>& names, std::string help = "") {
    const auto not_a_format = [&names](const std::string& text) {
        return fmt::format("{} not in {}", text, choices(names));
    };
    const auto parse = [&names](std::string_view text) { return parse_name(names, text); };
    return add_value(sub, "-f,--format", "FORMAT", std::move(help))
        ->default_str(name_of(names, field))
        ->check(stores_in(field, parse, not_a_format, choices(names)));
}

// CLI11 counts a flag's repeats and reads "--reset=true" as the flag itself;
// the tool refuses both (the second before parsing, see valueless_flags).
CLI::Option* add_switch(CLI::App& sub, std::string names, bool& field, std::string help = "") {
    return sub.add_flag(std::move(names), field, std::move(help))
        ->multi_option_policy(CLI::MultiOptionPolicy::Throw)
        ->disable_flag_override();
}

// The command line, declared once: each option stores its typed value into
// the fields below, and a parsed subcommand makes its fields the command.
// The options hold references into this object, so it never moves.
struct Definition {
    CLI::App app{"Interact with VORL UAC2 devices", "vorl-cli"};

    Args args;
    MonitorArgs monitor_fields;
    StatusArgs status_fields;
    ResetArgs reset_fields;
    ConfigArgs config_fields;
    ShowArgs show_fields;
    HardwareArgs hardware_fields;
    ListArgs list_fields;
    WatchArgs watch_fields;

    CLI::App* config = nullptr;
    CLI::Option* config_reset = nullptr;

    CLI::Option* select_serial = nullptr;
    CLI::Option* select_path = nullptr;

    CLI::App* help = nullptr;
    std::string help_topic;

    Definition() {
        app.set_version_flag("--version", fmt::format("{} {}", app.get_name(), vorl::version));
        // One run, one subcommand: "show hardware" is an error, not two commands.
        app.require_subcommand(0, 1);

        const std::string device_text = format_device_id(args.device);
        add_value(app, "-d,--device", "DEVICE",
                  fmt::format("USB device ID to operate on, format `{}` (vendor:product, hex)", device_text))
            ->default_str(device_text)
            ->check(stores_in(args.device, parse_device_id, invalid_value(device_id_reason)));
        add_unit_selectors();

        auto* monitor =
            add_command("monitor", "Continuously print statistics from the connected device", monitor_fields);
        add_format(*monitor, monitor_fields.format, format_names);
        add_value(*monitor, "-c,--count", "COUNT")
            ->check(stores_in(monitor_fields.count, parse_count, invalid_value(count_reason)));

        auto* status = add_command("status", "Print the current state of the connected device", status_fields);
        add_format(*status, status_fields.format, format_names);

        auto* reset =
            add_command("reset", "Reset the connected device or boot to bootloader for firmware upgrade", reset_fields);
        add_switch(*reset, "-b,--bootloader", reset_fields.bootloader);
        add_switch(*reset, "--wait", reset_fields.wait,
                   "Wait until the device is back (with --bootloader: until it has left the HID bus)");

        config = add_command("config", "Update configuration values", config_fields);
        config_reset =
            add_switch(*config, "--reset", config_fields.reset, "Restore the built-in default configuration");
        add_value(*config, "--vendor-id", "VENDOR_ID", "USB vendor ID, in hex")
            ->check(stores_in(config_fields.vendor_id, parse_hex16, invalid_value(hex16_reason)));
        add_value(*config, "--product-id", "PRODUCT_ID", "USB product ID, in hex")
            ->check(stores_in(config_fields.product_id, parse_hex16, invalid_value(hex16_reason)));
        add_value(*config, "--manufacturer", "MANUFACTURER", "USB manufacturer string")
            ->each(text_into(config_fields.manufacturer));
        add_value(*config, "--product", "PRODUCT", "USB product string")->each(text_into(config_fields.product));
        add_value(*config, "--serial", "SERIAL", "USB serial string")->each(text_into(config_fields.serial));

        add_command("show", "Show the device configuration", show_fields);
        add_command("hardware", "Show device hardware information", hardware_fields);
        auto* list = add_command("list", "List the connected devices, one line per unit", list_fields);
        add_format(*list, list_fields.format, list_format_names, "A table for people, or JSON or CSV for scripts");
        add_command("watch", "Show the telemetry of every selected unit live in the terminal", watch_fields);
        add_output_options();

        help = app.add_subcommand("help", "Print this message or the help of the given subcommand");
        help->add_option("SUBCOMMAND", help_topic, "The subcommand whose help to print")
            ->check(CLI::IsMember(subcommand_names()));
    }

    // On a bench of several units under one ID: which one every subcommand
    // uses. Top-level, like --device; `config --serial` sets a serial instead.
    void add_unit_selectors() {
        constexpr std::string_view placement = "; give it before the subcommand";
        select_serial = add_value(app, "--serial", "SERIAL",
                                  fmt::format("Use the unit with this USB serial number (see `list`){}", placement))
                            ->each(text_into(args.serial));
        select_path = add_value(app, "--path", "PATH",
                                fmt::format("Use the unit with an interface at this path (see `list`){}", placement))
                          ->each(text_into(args.path));
    }

    // For scripts and log shippers: receipt times on telemetry, and JSON for
    // the listings of `show` and `hardware`.
    void add_output_options() {
        const std::string timestamps_help = "Add the host's time of receipt to each snapshot (RFC 3339, UTC)";
        add_switch(*app.get_subcommand("monitor"), "--timestamps", monitor_fields.timestamps, timestamps_help);
        add_switch(*app.get_subcommand("status"), "--timestamps", status_fields.timestamps, timestamps_help);
        add_switch(*app.get_subcommand("monitor"), "--summary", monitor_fields.summary,
                   "At the end, print a summary of the run (reports, buffer fill, counter increases, rate "
                   "deviation) on standard error");
        add_format(*app.get_subcommand("show"), show_fields.format, record_format_names);
        add_format(*app.get_subcommand("hardware"), hardware_fields.format, record_format_names);
    }

    Definition(const Definition&) = delete;
    Definition& operator=(const Definition&) = delete;

    template <class Fields>
    CLI::App* add_command(std::string name, std::string about, const Fields& fields) {
        CLI::App* sub = app.add_subcommand(std::move(name), std::move(about));
        sub->callback([&command = args.command, &fields] { command = fields; });
        return sub;
    }

    std::vector<std::string> subcommand_names() const {
        std::vector<std::string> names;
        for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; }))
            names.push_back(sub->get_name());
        return names;
    }

    // The long names of the flags that take no value, at any level.
    std::vector<std::string> valueless_flags() const {
        std::vector<const CLI::App*> levels = app.get_subcommands([](const CLI::App*) { return true; });
        levels.insert(levels.begin(), &app);
        std::vector<std::string> names;
        for (const CLI::App* level : levels) {
            for (const CLI::Option* option : level->get_options()) {
                if (option->get_disable_flag_override()) names.push_back(option->get_name());
            }
        }
        return names;
    }

    // app.help() would follow the parsed subcommands, which after `help`
    // is the help subcommand itself.
    std::string top_help() const {
        return app.get_formatter()->make_help(&app, app.get_name(), CLI::AppFormatMode::Normal);
    }

    // `--reset` excludes every other option of `config`. Checked here rather
    // than with CLI11's excludes(), whose help text lists the excluded
    // options in an order that changes from run to run.
    std::optional<CLI::ExcludesError> reset_conflict() const {
        if (config_reset->count() == 0) return std::nullopt;
        for (const CLI::Option* option : config->get_options()) {
            if (option != config_reset && option->count() > 0)
                return CLI::ExcludesError(config_reset->get_name(), option->get_name());
        }
        return std::nullopt;
    }

    std::optional<CLI::ExcludesError> selector_conflict() const {
        if (select_serial->count() == 0 || select_path->count() == 0) return std::nullopt;
        return CLI::ExcludesError(select_serial->get_name(), select_path->get_name());
    }

    std::string usage_error(const CLI::Error& e) const { return CLI::FailureMessage::simple(&app, e); }
};

std::optional<int> first_invalid_utf8(int argc, const char* const* argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg(argv[i]);
        const std::span bytes(reinterpret_cast<const std::uint8_t*>(arg.data()), arg.size());
        if (!shared::config::value::is_valid_utf8(bytes)) return i;
    }
    return std::nullopt;
}

std::optional<std::string> flag_given_a_value(const Definition& def, int argc, const char* const* argv) {
    const auto flags = def.valueless_flags();
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg(argv[i]);
        if (arg == "--") break;
        for (const std::string& flag : flags) {
            if (arg.starts_with(flag) && arg.substr(flag.size()).starts_with('=')) return flag;
        }
    }
    return std::nullopt;
}

std::variant<Args, ParseExit> parse_with(Definition& def, int argc, const char* const* argv) {
    if (argc < 2 || argv == nullptr) return ParseExit{2, "", def.top_help()};

    if (auto bad = first_invalid_utf8(argc, argv)) {
        return ParseExit{2, "",
                         fmt::format("Argument {} is not valid UTF-8\nRun with --help for more information.\n", *bad)};
    }
    if (auto flag = flag_given_a_value(def, argc, argv))
        return ParseExit{2, "", def.usage_error(CLI::ArgumentMismatch::FlagOverride(*flag))};

    try {
        def.app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        return ParseExit{0, def.app.help(), ""};
    } catch (const CLI::CallForAllHelp&) {
        return ParseExit{0, def.app.help("", CLI::AppFormatMode::All), ""};
    } catch (const CLI::CallForVersion& e) {
        return ParseExit{0, std::string(e.what()) + "\n", ""};
    } catch (const CLI::Error& e) {
        return ParseExit{2, "", def.usage_error(e)};
    }

    if (auto conflict = def.reset_conflict()) return ParseExit{2, "", def.usage_error(*conflict)};
    if (auto conflict = def.selector_conflict()) return ParseExit{2, "", def.usage_error(*conflict)};
    if (def.help->parsed()) {
        if (def.help_topic.empty()) return ParseExit{0, def.top_help(), ""};
        return ParseExit{0, def.app.get_subcommand(def.help_topic)->help(def.app.get_name()), ""};
    }
    return def.args;
}

}  // namespace

std::variant<Args, ParseExit> parse_args(int argc, const char* const* argv) {
    // Building the definition allocates, and CLI11 reports its own faults by
    // throwing: nothing of that may end the process from here.
    try {
        Definition def;
        return parse_with(def, argc, argv);
    } catch (const std::exception& e) {
        return ParseExit{2, "", fmt::format("{}\n", e.what())};
    } catch (...) {
        return ParseExit{2, "", "unexpected failure while reading the command line\n"};
    }
}

std::optional<UsbVidPid> parse_device_id(std::string_view text) {
    const auto colon = text.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const auto vid = parse_hex_number(text.substr(0, colon));
    const auto pid = parse_hex_number(text.substr(colon + 1));
    if (!vid || !pid) return std::nullopt;
    return UsbVidPid{*vid, *pid};
}

std::string format_device_id(UsbVidPid id) { return fmt::format("{:04x}:{:04x}", id.vid, id.pid); }

std::optional<std::uint16_t> parse_hex16(std::string_view text) {
    while (text.starts_with("0x")) text.remove_prefix(2);
    return parse_hex_number(text);
}

}  // namespace vorl::cli
