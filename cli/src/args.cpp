#include <cli/args.hpp>

#include <cstdint>
#include <exception>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include <shared/config/value.hpp>

namespace vorl::cli {

namespace {

constexpr std::string_view version_text = "vorl-cli 0.3.2";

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

Format format_from_name(std::string_view name) {
    if (name == "csv") return Format::Csv;
    if (name == "json") return Format::Json;
    return Format::Debug;
}

// A value parser as a CLI11 check; the option's name is prefixed by CLI11.
template <class Parse>
CLI::Validator value_check(Parse parse, std::string_view reason) {
    return CLI::Validator(
        [parse, reason = std::string(reason)](std::string& value) -> std::string {
            if (parse(value)) return {};
            return fmt::format("invalid value '{}': {}", value, reason);
        },
        "");
}

std::vector<std::string> format_names() { return {"debug", "csv", "json"}; }

// The flags count their occurrences; TakeLast would silently accept a repeat.
CLI::Option* once(CLI::Option* option) { return option->multi_option_policy(CLI::MultiOptionPolicy::Throw); }

// Everything CLI11 writes into while parsing, plus the parsed subcommands.
struct Definition {
    CLI::App app{"Interact with VORL UAC2 devices", "vorl-cli"};

    std::string device = "1209:7c4f";

    CLI::App* monitor = nullptr;
    std::string monitor_format = "debug";
    std::string count;
    CLI::Option* count_option = nullptr;

    CLI::App* status = nullptr;
    std::string status_format = "debug";

    CLI::App* reset = nullptr;
    bool bootloader = false;

    CLI::App* config = nullptr;
    bool config_reset = false;
    std::string vendor_id, product_id, manufacturer, product, serial;
    CLI::Option *vendor_id_option = nullptr, *product_id_option = nullptr, *manufacturer_option = nullptr,
                *product_option = nullptr, *serial_option = nullptr;

    CLI::App* show = nullptr;
    CLI::App* hardware = nullptr;

    CLI::App* help = nullptr;
    std::string help_topic;

    Definition() {
        app.set_version_flag("--version", std::string(version_text));
        // One run, one subcommand: "show hardware" is an error, not two commands.
        app.require_subcommand(0, 1);

        app.add_option("-d,--device", device, "USB device ID to operate on, format `1209:7c4f` (vendor:product, hex)")
            ->type_name("DEVICE")
            ->default_str("1209:7c4f")
            ->check(value_check(parse_device_id, device_id_reason));

        monitor = app.add_subcommand("monitor", "Continuously print statistics from the connected device");
        monitor->add_option("-f,--format", monitor_format)
            ->type_name("FORMAT")
            ->default_str("debug")
            ->check(CLI::IsMember(format_names()));
        count_option = monitor->add_option("-c,--count", count)
                           ->type_name("COUNT")
                           ->check(value_check(parse_count, "expected an unsigned decimal integer"));

        status = app.add_subcommand("status", "Print the current state of the connected device");
        status->add_option("-f,--format", status_format)
            ->type_name("FORMAT")
            ->default_str("debug")
            ->check(CLI::IsMember(format_names()));

        reset = app.add_subcommand("reset", "Reset the connected device or boot to bootloader for firmware upgrade");
        once(reset->add_flag("-b,--bootloader", bootloader))->disable_flag_override();

        config = app.add_subcommand("config", "Update configuration values");
        once(config->add_flag("--reset", config_reset, "Restore the built-in default configuration"))
            ->disable_flag_override();
        vendor_id_option = config->add_option("--vendor-id", vendor_id, "USB vendor ID, in hex")
                               ->type_name("VENDOR_ID")
                               ->check(value_check(parse_hex16, hex16_reason));
        product_id_option = config->add_option("--product-id", product_id, "USB product ID, in hex")
                                ->type_name("PRODUCT_ID")
                                ->check(value_check(parse_hex16, hex16_reason));
        manufacturer_option = config->add_option("--manufacturer", manufacturer, "USB manufacturer string")
                                  ->type_name("MANUFACTURER");
        product_option = config->add_option("--product", product, "USB product string")->type_name("PRODUCT");
        serial_option = config->add_option("--serial", serial, "USB serial string")->type_name("SERIAL");

        show = app.add_subcommand("show", "Show the device configuration");
        hardware = app.add_subcommand("hardware", "Show device hardware information");

        help = app.add_subcommand("help", "Print this message or the help of the given subcommand");
        help->add_option("SUBCOMMAND", help_topic, "The subcommand whose help to print")
            ->check(CLI::IsMember(std::vector<std::string>{"monitor", "status", "reset", "config", "show",
                                                           "hardware", "help"}));
    }

    // app.help() would follow the parsed subcommands, which after `help`
    // is the help subcommand itself.
    std::string top_help() const {
        return app.get_formatter()->make_help(&app, app.get_name(), CLI::AppFormatMode::Normal);
    }

    // Checked here rather than with CLI11's excludes(), whose help text lists
    // the excluded options in an order that changes from run to run.
    std::optional<CLI::ExcludesError> reset_conflict() const {
        if (!config_reset) return std::nullopt;
        for (const auto* option :
             {vendor_id_option, product_id_option, manufacturer_option, product_option, serial_option}) {
            if (option->count() > 0) return CLI::ExcludesError("--reset", option->get_name());
        }
        return std::nullopt;
    }

    std::string usage_error(const CLI::Error& e) const { return CLI::FailureMessage::simple(&app, e); }

    Args result() const {
        Args args;
        // The check has accepted the text already; the default always parses.
        args.device = parse_device_id(device).value_or(default_device);
        if (monitor->parsed()) {
            MonitorArgs m{format_from_name(monitor_format), std::nullopt};
            if (count_option->count() > 0) m.count = parse_count(count);
            args.command = m;
        } else if (status->parsed()) {
            args.command = StatusArgs{format_from_name(status_format)};
        } else if (reset->parsed()) {
            args.command = ResetArgs{bootloader};
        } else if (config->parsed()) {
            ConfigArgs c;
            c.reset = config_reset;
            if (vendor_id_option->count() > 0) c.vendor_id = parse_hex16(vendor_id);
            if (product_id_option->count() > 0) c.product_id = parse_hex16(product_id);
            if (manufacturer_option->count() > 0) c.manufacturer = manufacturer;
            if (product_option->count() > 0) c.product = product;
            if (serial_option->count() > 0) c.serial = serial;
            args.command = std::move(c);
        } else if (show->parsed()) {
            args.command = ShowArgs{};
        } else if (hardware->parsed()) {
            args.command = HardwareArgs{};
        }
        return args;
    }
};

std::optional<int> first_invalid_utf8(int argc, const char* const* argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg(argv[i]);
        const std::span bytes(reinterpret_cast<const std::uint8_t*>(arg.data()), arg.size());
        if (!shared::config::value::is_valid_utf8(bytes)) return i;
    }
    return std::nullopt;
}

std::variant<Args, ParseExit> parse_with(Definition& def, int argc, const char* const* argv) {
    if (argc < 2 || argv == nullptr) return ParseExit{2, "", def.top_help()};

    if (auto bad = first_invalid_utf8(argc, argv)) {
        return ParseExit{2, "",
                         fmt::format("Argument {} is not valid UTF-8\nRun with --help for more information.\n", *bad)};
    }

    // CLI11 reads "--reset=true" as the flag itself; a flag takes no value.
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg(argv[i]);
        if (arg == "--") break;
        for (std::string_view flag : {"--reset", "--bootloader"}) {
            if (arg.starts_with(flag) && arg.substr(flag.size()).starts_with('='))
                return ParseExit{2, "", def.usage_error(CLI::ArgumentMismatch::FlagOverride(std::string(flag)))};
        }
    }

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
    if (def.help->parsed()) {
        if (def.help_topic.empty()) return ParseExit{0, def.top_help(), ""};
        return ParseExit{0, def.app.get_subcommand(def.help_topic)->help(def.app.get_name()), ""};
    }
    return def.result();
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

std::optional<std::uint16_t> parse_hex16(std::string_view text) {
    while (text.starts_with("0x")) text.remove_prefix(2);
    return parse_hex_number(text);
}

}  // namespace vorl::cli
