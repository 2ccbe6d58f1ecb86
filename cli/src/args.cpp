#include <cli/args.hpp>

#include <algorithm>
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
#include <CLI/CLI.hpp>

#include <cli/option_tree.hpp>
#include <shared/config/value.hpp>
#include <vorl/version.hpp>

namespace vorl::cli {

namespace {

// Same shape as the hex rule of parse_usb_id ("+" allowed before at least
// one digit), so every number on this command line follows one convention.
// No octal or hex guessing from leading zeros, no sign, no whitespace.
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
std::string name_of(const NameTable<Enum, N>& names, Enum value) {
    for (const auto& [name, named] : names) {
        if (named == value) return std::string(name);
    }
    return {};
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
template <class Field, class Parse>
CLI::Validator stores_in(Field& field, Parse parse, Refusal refusal) {
    return CLI::Validator(
        [&field, parse, refusal = std::move(refusal)](std::string& text) -> std::string {
            auto value = parse(text);
            if (!value) return refusal(text);
            field = *std::move(value);
            return {};
        },
        "");
}

// Text options take any value; only its encoding is checked, before parsing.
std::function<void(std::string)> text_into(std::optional<std::string>& field) {
    return [&field](std::string text) { field = std::move(text); };
}

// Text stored on the device is shown later in tables and on terminals, where
// a control character (C0, DEL, C1) would break them: refused here.
CLI::Validator no_control_characters() {
    return CLI::Validator(
        [](std::string& text) -> std::string {
            for (std::size_t i = 0; i < text.size(); ++i) {
                const auto byte = static_cast<unsigned char>(text[i]);
                // C1 controls, U+0080..U+009F, are 0xC2 0x80..0x9F in UTF-8.
                const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0u;
                const unsigned code = byte == 0xC2 ? next : byte;
                if (code < 0x20 || code == 0x7F || (byte == 0xC2 && code <= 0x9F)) {
                    return fmt::format("control character U+{:04X} not allowed", code);
                }
            }
            return {};
        },
        "");
}

// The value arrives through the option's check (stores_in), not through a
// bound variable, so CLI11's own conversions never see it.
CLI::Option* add_value(CLI::App& sub, std::string names, std::string value_name, std::string help = "") {
    return sub.add_option(std::move(names), CLI::callback_t{}, std::move(help))->type_name(std::move(value_name));
}

// `-f,--format` from a table of names (a static one: the option keeps a
// reference). CLI11's IsMember refuses any other text ("JSON not in
// {debug,csv,json,jsonl}") and puts the choices after the value name in help;
// help shows the field's initial value as the default.
template <class Enum, std::size_t N>
CLI::Option* add_format(CLI::App& sub, Enum& field, const NameTable<Enum, N>& names, std::string help = "") {
    const auto store = [&field, &names](const std::string& text) {
        for (const auto& [name, value] : names) {
            if (name == text) field = value;
        }
    };
    return add_value(sub, "-f,--format", "FORMAT", std::move(help))
        ->default_str(name_of(names, field))
        ->check(CLI::IsMember(std::vector<std::string>(std::ranges::begin(names | std::views::keys),
                                                       std::ranges::end(names | std::views::keys))),
                std::string(choices_validator))
        ->each(store);
}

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

// CLI11 counts a flag's repeats and reads "--reset=true" as the flag itself;
// the tool refuses both (the second before parsing, see valueless_flags).
CLI::Option* add_switch(CLI::App& sub, std::string names, bool& field, std::string help = "") {
    return sub.add_flag(std::move(names), field, std::move(help))
        ->multi_option_policy(CLI::MultiOptionPolicy::Throw)
        ->disable_flag_override();
}

// The command line, declared once: each option stores its typed value into
// the fields below, and a parsed subcommand makes its fields the command.
// The options hold references into this object, so it never moves. Each
// subcommand's options are declared in one block, in the order help lists
// them; `help` comes last so that it knows every other subcommand.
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
    RecordArgs record_fields;
    ExportArgs export_fields;
    DoctorArgs doctor_fields;

    CLI::App* help = nullptr;
    std::string help_topic;

    Definition() {
        // Subcommands take their formatter from the app when they are added.
        app.formatter(std::make_shared<HelpFormatter>());
        app.set_version_flag("--version", fmt::format("{} {}", app.get_name(), vorl::version));
        // One run, one subcommand: "show hardware" is an error, not two commands.
        app.require_subcommand(0, 1);
        add_top_level();
        add_monitor();
        add_status();
        add_reset();
        add_config();
        add_show();
        add_hardware();
        add_list();
        add_watch();
        add_record();
        add_export();
        add_doctor();
        add_help();
    }

    // The device, and on a bench of several units under one ID which one
    // every subcommand uses; `config --serial` sets a serial instead.
    void add_top_level() {
        const std::string device_text = format_device_id(args.device);
        add_value(app, "-d,--device", "DEVICE",
                  fmt::format("USB device ID to operate on, format `{}` (vendor:product, hex)", device_text))
            ->default_str(device_text)
            ->check(stores_in(args.device, parse_device_id, invalid_value(device_id_reason)));
        constexpr std::string_view placement = "; give it before the subcommand";
        auto* serial = add_value(app, "--serial", "SERIAL",
                                 fmt::format("Use the unit with this USB serial number (see `list`){}", placement))
                           ->each(text_into(args.serial));
        auto* path = add_value(app, "--path", "PATH",
                               fmt::format("Use the unit with an interface at this path (see `list`){}", placement))
                         ->each(text_into(args.path))
                         ->excludes(serial);
        add_value(app, "--location", "LOCATION",
                  fmt::format("Use the unit plugged in at this location (see `list`){}", placement))
            ->each(text_into(args.location))
            ->excludes(serial)
            ->excludes(path);
    }

    void add_monitor() {
        auto* monitor =
            add_command("monitor", "Continuously print statistics from the connected device", monitor_fields);
        add_format(*monitor, monitor_fields.format, format_names);
        add_value(*monitor, "-c,--count", "COUNT")
            ->check(stores_in(monitor_fields.count, parse_count, invalid_value(count_reason)));
        add_switch(*monitor, "--timestamps", monitor_fields.timestamps, std::string(timestamps_help));
        add_switch(*monitor, "--summary", monitor_fields.summary,
                   "At the end, print a summary of the run (reports, buffer fill, counter increases, rate "
                   "deviation) on standard error");
        add_switch(*monitor, "--strict", monitor_fields.strict,
                   "Exit with status 1 when the stream ends on a failed read, on silence or before --count is "
                   "reached");
    }

    void add_status() {
        auto* status = add_command("status", "Print the current state of the connected device", status_fields);
        add_format(*status, status_fields.format, format_names);
        add_switch(*status, "--timestamps", status_fields.timestamps, std::string(timestamps_help));
        add_switch(*status, "--strict", status_fields.strict,
                   "Exit with status 1 when no snapshot arrives (a failed read or silence)");
    }

    void add_reset() {
        auto* reset =
            add_command("reset", "Reset the connected device or boot to bootloader for firmware upgrade", reset_fields);
        add_switch(*reset, "-b,--bootloader", reset_fields.bootloader);
        add_switch(*reset, "--wait", reset_fields.wait,
                   "Wait until the device is back (with --bootloader: until it has left the HID bus)");
    }

    // `--reset` excludes every other option of `config`.
    void add_config() {
        auto* config = add_command("config", "Update configuration values", config_fields);
        auto* reset = add_switch(*config, "--reset", config_fields.reset, "Restore the built-in default configuration");
        add_value(*config, "--vendor-id", "VENDOR_ID", "USB vendor ID, in hex")
            ->check(stores_in(config_fields.vendor_id, parse_hex16, invalid_value(hex16_reason)));
        add_value(*config, "--product-id", "PRODUCT_ID", "USB product ID, in hex")
            ->check(stores_in(config_fields.product_id, parse_hex16, invalid_value(hex16_reason)));
        add_value(*config, "--manufacturer", "MANUFACTURER", "USB manufacturer string")
            ->check(no_control_characters())
            ->each(text_into(config_fields.manufacturer));
        add_value(*config, "--product", "PRODUCT", "USB product string")
            ->check(no_control_characters())
            ->each(text_into(config_fields.product));
        add_value(*config, "--serial", "SERIAL", "USB serial string")
            ->check(no_control_characters())
            ->each(text_into(config_fields.serial));
        add_switch(*config, "--allow-duplicate-serial", config_fields.allow_duplicate_serial,
                   "Set --serial even when another unit present already has it");
        for (CLI::Option* option : config->get_options()) {
            if (option != reset && option != config->get_help_ptr()) reset->excludes(option);
        }
    }

    // `show` and `hardware` print a text listing, or JSON for scripts.
    void add_show() {
        auto* show = add_command("show", "Show the device configuration", show_fields);
        add_format(*show, show_fields.format, record_format_names);
    }

    void add_hardware() {
        auto* hardware = add_command("hardware", "Show device hardware information", hardware_fields);
        add_format(*hardware, hardware_fields.format, record_format_names);
    }

    void add_list() {
        auto* list = add_command("list", "List the connected devices, one line per unit", list_fields);
        add_format(*list, list_fields.format, list_format_names, "A table for people, or JSON or CSV for scripts");
    }

    // A live view in the terminal; it takes no options of its own.
    void add_watch() {
        add_command("watch", "Show the telemetry of every selected unit live in the terminal", watch_fields);
    }

    void add_help() {
        help = app.add_subcommand("help", "Print this message or the help of the given subcommand");
        help->add_option("SUBCOMMAND", help_topic, "The subcommand whose help to print")
            ->check(CLI::IsMember(subcommand_names()), std::string(choices_validator));
    }

    static constexpr std::string_view timestamps_help =
        "Add the host's time of receipt to each snapshot (RFC 3339, UTC)";

    // For support: a unit's exchanges and telemetry, to a file.
    void add_record() {
        auto* record =
            add_command("record", "Record the device's identity, exchanges and telemetry to a file", record_fields);
        record->add_option("-o,--output", record_fields.output, "The recording file to write")
            ->type_name("FILE")
            ->required();
        add_value(*record, "--seconds", "SECONDS", "How long to record telemetry (default: until Ctrl-C)")
            ->check(stores_in(record_fields.seconds, parse_count, invalid_value(count_reason)));
    }

    void add_export() {
        auto* exporter = add_command("export", "Export telemetry of every unit as Prometheus metrics", export_fields);
        add_value(*exporter, "--listen", "ADDRESS",
                  "Serve /metrics on this ADDRESS:PORT (default 127.0.0.1:9457, the loopback only)")
            ->each(text_into(export_fields.listen));
        add_value(*exporter, "--textfile", "DIR",
                  "Write vorl-cli.prom into this directory every few seconds, for a textfile collector")
            ->each(text_into(export_fields.textfile));
    }

    // For support: why a unit cannot be reached, and what to do.
    void add_doctor() {
        auto* doctor =
            add_command("doctor", "Check why a unit cannot be reached and tell what to do about it", doctor_fields);
        add_format(*doctor, doctor_fields.format, record_format_names,
                   "Text for people, or one JSON object for a support ticket");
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

    // The top level, then each subcommand.
    std::vector<const CLI::App*> levels() const {
        std::vector<const CLI::App*> levels = app.get_subcommands([](const CLI::App*) { return true; });
        levels.insert(levels.begin(), &app);
        return levels;
    }

    // The long names of the flags that take no value, at any level.
    std::vector<std::string> valueless_flags() const {
        std::vector<std::string> names;
        for (const CLI::App* level : levels()) {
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

    // CLI11 names the first conflict it meets among the excluded options in
    // the order of their addresses. The one reported here: the subcommand's
    // before the top level's, within a level the first option given in
    // declaration order, then the first it excludes.
    CLI::ExcludesError first_conflict() const {
        std::vector<const CLI::App*> order = levels();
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
    std::optional<CLI::ExtrasError> unplaced_words() const {
        for (const CLI::App* level : levels()) {
            if (level->count() > 0 && level->remaining_size() > 0)
                return CLI::ExtrasError(level->get_name(), level->remaining());
        }
        return std::nullopt;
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

    // Read before CLI11 sees the command line: an option of CLI11's would show
    // in help, a hidden one leaves a blank line there.
    if (argc == 2 && std::string_view(argv[1]) == dump_options_flag)
        return ParseExit{0, option_tree_json(def.app, vorl::version), ""};
    if (auto bad = first_invalid_utf8(argc, argv)) {
        return ParseExit{2, "",
                         fmt::format("Argument {} is not valid UTF-8\nRun with --help for more information.\n", *bad)};
    }
    if (auto flag = flag_given_a_value(def, argc, argv))
        return ParseExit{2, "", def.usage_error(CLI::ArgumentMismatch::FlagOverride(*flag))};

    try {
        def.app.parse(argc, argv);
    } catch (const CLI::ExcludesError&) {
        if (auto extras = def.unplaced_words()) return ParseExit{2, "", def.usage_error(*extras)};
        return ParseExit{2, "", def.usage_error(def.first_conflict())};
    } catch (const CLI::CallForHelp&) {
        return ParseExit{0, def.app.help(), ""};
    } catch (const CLI::CallForAllHelp&) {
        return ParseExit{0, def.app.help("", CLI::AppFormatMode::All), ""};
    } catch (const CLI::CallForVersion& e) {
        return ParseExit{0, std::string(e.what()) + "\n", ""};
    } catch (const CLI::Error& e) {
        return ParseExit{2, "", def.usage_error(e)};
    }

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

void with_command_line(const std::function<void(CLI::App&)>& use) {
    Definition def;
    use(def.app);
}

std::optional<UsbVidPid> parse_device_id(std::string_view text) { return parse_usb_vid_pid(text); }

std::string format_device_id(UsbVidPid id) { return format_usb_vid_pid(id); }

std::optional<std::uint16_t> parse_hex16(std::string_view text) {
    while (text.starts_with("0x")) text.remove_prefix(2);
    return parse_usb_id(text);
}

}  // namespace vorl::cli
