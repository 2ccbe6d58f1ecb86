#include "command_line.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include <cli/option_tree.hpp>
#include <vorl/version.hpp>

#include <text/characters.hpp>

#include "arg_values.hpp"

namespace vorl::cli {

namespace {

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

// Text stored on the device is shown later in tables and on terminals,
// where a control character would break them (<text/characters.hpp>).
CLI::Validator no_control_characters() {
    return CLI::Validator(
        [](std::string& text) -> std::string {
            const auto code = text::first_control(text);
            return code ? fmt::format("control character U+{:04X} not allowed", static_cast<std::uint32_t>(*code))
                        : std::string();
        },
        "");
}

// A serial number, path or location that is empty would choose no unit.
CLI::Validator chooses_a_unit() {
    return CLI::Validator(
        [](std::string& text) -> std::string { return text.empty() ? "an empty value chooses no unit" : ""; }, "");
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
        if (const auto value = value_named(names, text)) field = *value;
    };
    return add_value(sub, "-f,--format", "FORMAT", std::move(help))
        ->default_str(name_of(names, field))
        ->check(CLI::IsMember(names_in(names)), std::string(choices_validator))
        ->each(store);
}

// CLI11 counts a flag's repeats and reads "--reset=true" as the flag itself;
// the tool refuses both (the second before parsing, see args.cpp).
CLI::Option* add_switch(CLI::App& sub, std::string names, bool& field, std::string help = "") {
    return sub.add_flag(std::move(names), field, std::move(help))
        ->multi_option_policy(CLI::MultiOptionPolicy::Throw)
        ->disable_flag_override();
}

constexpr std::string_view timestamps_help = "Add the host's time of receipt to each snapshot (RFC 3339, UTC)";

}  // namespace

template <class Fields>
CLI::App* CommandLine::add_command(std::string name, std::string about, const Fields& fields) {
    CLI::App* sub = app.add_subcommand(std::move(name), std::move(about));
    sub->callback([&command = args.command, &fields] { command = fields; });
    return sub;
}

std::vector<std::string> CommandLine::subcommand_names() const {
    std::vector<std::string> names;
    for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; }))
        names.push_back(sub->get_name());
    return names;
}

// Each subcommand's options are declared in one block, in the order help
// lists them; `help` comes last so that it knows every other subcommand.
CommandLine::CommandLine(std::shared_ptr<CLI::FormatterBase> help_formatter) {
    // Subcommands take their formatter from the app when they are added.
    app.formatter(std::move(help_formatter));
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
    add_soak();
    add_help();
    declared_ = {args,        monitor_fields, status_fields, reset_fields,  config_fields, show_fields, hardware_fields,
                 list_fields, watch_fields,   record_fields, export_fields, doctor_fields, soak_fields};
}

void CommandLine::reset() {
    args = declared_.args;
    monitor_fields = declared_.monitor;
    status_fields = declared_.status;
    reset_fields = declared_.reset;
    config_fields = declared_.config;
    show_fields = declared_.show;
    hardware_fields = declared_.hardware;
    list_fields = declared_.list;
    watch_fields = declared_.watch;
    record_fields = declared_.record;
    export_fields = declared_.export_;
    doctor_fields = declared_.doctor;
    soak_fields = declared_.soak;
    help_topic.clear();
}

// The device, and on a bench of several units under one ID which one
// every subcommand uses; `config --serial` sets a serial instead.
void CommandLine::add_top_level() {
    const std::string device_text = format_device_id(args.device);
    add_value(app, "-d,--device", "DEVICE",
              fmt::format("USB device ID to operate on, format `{}` (vendor:product, hex)", device_text))
        ->default_str(device_text)
        ->check(stores_in(args.device, parse_device_id, invalid_value(device_id_reason)));
    constexpr std::string_view placement = "; give it before the subcommand";
    auto* serial = add_value(app, "--serial", "SERIAL",
                             fmt::format("Use the unit with this USB serial number (see `list`){}", placement))
                       ->check(chooses_a_unit())
                       ->each(text_into(args.serial));
    auto* path = add_value(app, "--path", "PATH",
                           fmt::format("Use the unit with an interface at this path (see `list`){}", placement))
                     ->check(chooses_a_unit())
                     ->each(text_into(args.path))
                     ->excludes(serial);
    auto* location = add_value(app, "--location", "LOCATION",
                               fmt::format("Use the unit plugged in at this location (see `list`){}", placement))
                         ->check(chooses_a_unit())
                         ->each(text_into(args.location))
                         ->excludes(serial)
                         ->excludes(path);
    add_value(app, "--bench", "FILE",
              fmt::format("The bench file naming this host's units (default: $VORL_BENCH){}", placement))
        ->check(chooses_a_unit())
        ->each(text_into(args.bench));
    add_value(app, "--unit", "NAME", fmt::format("Use the bench's unit with this name{}", placement))
        ->check(chooses_a_unit())
        ->each(text_into(args.unit))
        ->excludes(serial)
        ->excludes(path)
        ->excludes(location);
    add_value(app, "--lock-timeout", "SECONDS",
              fmt::format("How long config and reset wait for another job's lock on the unit (default 5){}", placement))
        ->check(stores_in(args.lock_timeout, parse_count, invalid_value(count_reason)));
}

void CommandLine::add_monitor() {
    auto* monitor = add_command("monitor", "Continuously print statistics from the connected device", monitor_fields);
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

void CommandLine::add_status() {
    auto* status = add_command("status", "Print the current state of the connected device", status_fields);
    add_format(*status, status_fields.format, format_names);
    add_switch(*status, "--timestamps", status_fields.timestamps, std::string(timestamps_help));
    add_switch(*status, "--strict", status_fields.strict,
               "Exit with status 1 when no snapshot arrives (a failed read or silence)");
}

void CommandLine::add_reset() {
    auto* reset =
        add_command("reset", "Reset the connected device or boot to bootloader for firmware upgrade", reset_fields);
    add_switch(*reset, "-b,--bootloader", reset_fields.bootloader);
    add_switch(*reset, "--wait", reset_fields.wait,
               "Wait until the device is back (with --bootloader: until it has left the HID bus)");
}

// `--reset` excludes every other option of `config`.
void CommandLine::add_config() {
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
void CommandLine::add_show() {
    auto* show = add_command("show", "Show the device configuration", show_fields);
    add_format(*show, show_fields.format, record_format_names);
}

void CommandLine::add_hardware() {
    auto* hardware = add_command("hardware", "Show device hardware information", hardware_fields);
    add_format(*hardware, hardware_fields.format, record_format_names);
}

void CommandLine::add_list() {
    auto* list = add_command("list", "List the connected devices, one line per unit", list_fields);
    add_format(*list, list_fields.format, list_format_names, "A table for people, or JSON or CSV for scripts");
}

// A live view in the terminal; it takes no options of its own.
void CommandLine::add_watch() {
    add_command("watch", "Show the telemetry of every selected unit live in the terminal", watch_fields);
}

// For support: a unit's exchanges and telemetry, to a file.
void CommandLine::add_record() {
    auto* record =
        add_command("record", "Record the device's identity, exchanges and telemetry to a file", record_fields);
    record->add_option("-o,--output", record_fields.output, "The recording file to write")
        ->type_name("FILE")
        ->required();
    add_value(*record, "--seconds", "SECONDS",
              "How long to record telemetry, in whole seconds up to 3153600000 (100 years; default: until Ctrl-C)")
        ->check(stores_in(record_fields.seconds, parse_record_seconds, invalid_value(record_seconds_reason)));
}

void CommandLine::add_export() {
    auto* exporter = add_command("export", "Export telemetry of every unit as Prometheus metrics", export_fields);
    add_value(*exporter, "--listen", "ADDRESS",
              "Serve /metrics on this ADDRESS:PORT (default 127.0.0.1:9457, the loopback only)")
        ->each(text_into(export_fields.listen));
    add_value(*exporter, "--textfile", "DIR",
              "Write vorl-cli.prom into this directory every few seconds, for a textfile collector (removed when "
              "export stops)")
        ->each(text_into(export_fields.textfile));
    add_value(*exporter, "--textfile-name", "NAME",
              "Name of the textfile, so that several exporters share a folder (default vorl-cli.prom)")
        ->check(stores_in(export_fields.textfile_name, parse_textfile_name, invalid_value(textfile_name_reason)));
}

// For support: why a unit cannot be reached, and what to do.
void CommandLine::add_doctor() {
    auto* doctor =
        add_command("doctor", "Check why a unit cannot be reached and tell what to do about it", doctor_fields);
    add_format(*doctor, doctor_fields.format, record_format_names,
               "Text for people, or one JSON object for a support ticket");
}

// A verdict for a soak test: the limits each unit must keep for the whole
// run, and where the results go (soak/criteria.hpp parses the values).
void CommandLine::add_soak() {
    auto* soak = add_command("soak", "Judge every selected unit against limits over a run (a soak test)", soak_fields);
    auto& c = soak_fields.criteria;
    add_value(*soak, "--duration", "DURATION",
              "How long to run: 90s, 30m, 8h, 1h30m, up to 876000h (Ctrl-C or SIGTERM ends it early, as a failure)")
        ->required()
        ->check(stores_in(c.duration, soak::parse_duration, invalid_value(soak::duration_reason)));
    const auto count = [](std::uint64_t& field) { return stores_in(field, parse_count, invalid_value(count_reason)); };
    add_value(*soak, "--max-dac-underflows", "N", "Most the DAC underflow counter may rise per unit")
        ->default_str("0")
        ->check(count(c.max_dac_underflows));
    add_value(*soak, "--max-usb-underflows", "N", "Most the USB underflow counter may rise per unit")
        ->default_str("0")
        ->check(count(c.max_usb_underflows));
    add_value(*soak, "--max-dac-overflows", "N", "Most the DAC overflow counter may rise per unit")
        ->default_str("0")
        ->check(count(c.max_dac_overflows));
    add_value(*soak, "--fill", "LO:HI", "Average buffer fill must stay within LO..HI (default: not judged)")
        ->check(stores_in(c.fill, soak::parse_fill, invalid_value(soak::fill_reason)));
    add_value(*soak, "--max-ppm", "PPM",
              "Most the feedback estimate may deviate from the current rate, in ppm (default: not judged)")
        ->check(stores_in(c.max_ppm, soak::parse_decimal, invalid_value(soak::decimal_reason)));
    add_value(*soak, "--max-lost", "N", "Most reports a unit may lose (frame counter jumps)")
        ->default_str("0")
        ->check(count(c.max_lost));
    add_value(*soak, "--max-silence", "SECONDS",
              "Longest a unit may go without a usable report, in seconds up to 3153600000")
        ->default_str("3")
        ->check(stores_in(c.max_silence, soak::parse_seconds, invalid_value(soak::seconds_reason)));
    add_switch(*soak, "--allow-restarts", c.allow_restarts,
               "A unit that leaves passes if it is back within --max-silence (without: leaving fails it)");
    add_value(*soak, "--junit", "FILE", "Write the results as JUnit XML (for CI)")->each(text_into(soak_fields.junit));
    add_value(*soak, "--junit-suite", "NAME",
              "Name of the JUnit suite, e.g. the bench's, so that the results of several benches can be merged "
              "(default: the host name)")
        ->each(text_into(soak_fields.junit_suite));
    add_value(*soak, "--report", "FILE", "Write the results as one self-contained HTML page with charts")
        ->each(text_into(soak_fields.report));
    add_value(*soak, "--json", "FILE", "Write the results as JSON")->each(text_into(soak_fields.json));
}

void CommandLine::add_help() {
    help = app.add_subcommand("help", "Print this message or the help of the given subcommand");
    help->add_option("SUBCOMMAND", help_topic, "The subcommand whose help to print")
        ->check(CLI::IsMember(subcommand_names()), std::string(choices_validator));
}

}  // namespace vorl::cli
