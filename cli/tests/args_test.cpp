#include <cli/args.hpp>
#include <cli/option_tree.hpp>

#include <gtest/gtest.h>

#include "json_reader.hpp"

#include <cstddef>
#include <limits>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace vorl::cli {

void PrintTo(const Args& args, std::ostream* os) {
    *os << std::hex << "device " << args.device.vid << ':' << args.device.pid << std::dec;
    if (args.serial) *os << ", serial " << *args.serial;
    if (args.path) *os << ", path " << *args.path;
    *os << ", command ";
    if (!args.command) {
        *os << "none";
        return;
    }
    *os << "#" << args.command->index();
    if (const auto* m = std::get_if<MonitorArgs>(&*args.command)) {
        *os << " format " << static_cast<int>(m->format) << " count "
            << (m->count ? std::to_string(*m->count) : "none");
    }
}

namespace {

using namespace std::chrono_literals;

std::variant<Args, ParseExit> run(std::vector<std::string> words) {
    words.insert(words.begin(), "vorl-cli");
    std::vector<const char*> argv;
    for (const auto& w : words) argv.push_back(w.c_str());
    argv.push_back(nullptr);
    return parse_args(static_cast<int>(words.size()), argv.data());
}

ParseExit exit_of(std::vector<std::string> words) {
    auto result = run(std::move(words));
    if (auto* exit = std::get_if<ParseExit>(&result)) return *exit;
    ADD_FAILURE() << "parsing succeeded";
    return {-1, "", ""};
}

// --- value parsers -----------------------------------------------------------

struct DeviceIdCase {
    const char* text;
    std::optional<UsbVidPid> expected;
};

class DeviceIdText : public testing::TestWithParam<DeviceIdCase> {};

TEST_P(DeviceIdText, Parses) { EXPECT_EQ(parse_device_id(GetParam().text), GetParam().expected) << GetParam().text; }

constexpr UsbVidPid id_12ab{0x12AB, 0xCD34};

INSTANTIATE_TEST_SUITE_P(Table, DeviceIdText,
                         testing::Values(DeviceIdCase{"12AB:CD34", id_12ab}, DeviceIdCase{"12ab:cd34", id_12ab},
                                         DeviceIdCase{"+12ab:+cd34", id_12ab}, DeviceIdCase{"00012ab:0cd34", id_12ab},
                                         DeviceIdCase{"0:ffff", UsbVidPid{0, 0xFFFF}},
                                         DeviceIdCase{"0x12ab:cd34", std::nullopt}, DeviceIdCase{"12ab", std::nullopt},
                                         DeviceIdCase{"12ab:cd34:1", std::nullopt}, DeviceIdCase{"12ab:", std::nullopt},
                                         DeviceIdCase{":cd34", std::nullopt}, DeviceIdCase{"1ffff:1", std::nullopt},
                                         DeviceIdCase{"+:1", std::nullopt}, DeviceIdCase{"++1:1", std::nullopt},
                                         DeviceIdCase{"-1:1", std::nullopt}, DeviceIdCase{"12 ab:cd34", std::nullopt},
                                         DeviceIdCase{"", std::nullopt}));

struct Hex16Case {
    const char* text;
    std::optional<std::uint16_t> expected;
};

class Hex16Text : public testing::TestWithParam<Hex16Case> {};

TEST_P(Hex16Text, Parses) { EXPECT_EQ(parse_hex16(GetParam().text), GetParam().expected) << GetParam().text; }

INSTANTIATE_TEST_SUITE_P(
    Table, Hex16Text,
    testing::Values(Hex16Case{"0x1209", 0x1209}, Hex16Case{"1209", 0x1209}, Hex16Case{"0x0x1209", 0x1209},
                    Hex16Case{"+1209", 0x1209}, Hex16Case{"0xFFFF", 0xFFFF}, Hex16Case{"0000000001", 1},
                    Hex16Case{"0x", std::nullopt}, Hex16Case{"0x0x", std::nullopt}, Hex16Case{"0X1209", std::nullopt},
                    Hex16Case{"10000", std::nullopt}, Hex16Case{"", std::nullopt}, Hex16Case{"+", std::nullopt},
                    Hex16Case{"-1", std::nullopt}, Hex16Case{"12g", std::nullopt}, Hex16Case{" 12", std::nullopt}));

TEST(DeviceIdText, FormatsAsLowerCaseHexThatParsesBack) {
    for (const auto& [id, text] : std::vector<std::pair<UsbVidPid, std::string>>{
             {default_device, "1209:7c4f"}, {UsbVidPid{0, 0xFFFF}, "0000:ffff"}, {UsbVidPid{0xABCD, 1}, "abcd:0001"}}) {
        EXPECT_EQ(format_device_id(id), text);
        EXPECT_EQ(parse_device_id(text), id) << text;
    }
}

// --- command lines -----------------------------------------------------------

std::string size_max_plus_one() {
    // The maximum of every unsigned width ends in 5.
    std::string text = std::to_string(std::numeric_limits<std::size_t>::max());
    text.back() = '6';
    return text;
}

struct LineCase {
    const char* name;
    std::vector<std::string> words;
    std::variant<Args, int> expected;  // parsed arguments, or the exit status
};

class CommandLine : public testing::TestWithParam<LineCase> {};

TEST_P(CommandLine, ParsesOrExits) {
    const auto& c = GetParam();
    const auto result = run(c.words);
    if (const auto* args = std::get_if<Args>(&c.expected)) {
        ASSERT_TRUE(std::holds_alternative<Args>(result)) << std::get<ParseExit>(result).err;
        EXPECT_EQ(std::get<Args>(result), *args);
    } else {
        ASSERT_TRUE(std::holds_alternative<ParseExit>(result));
        const auto& exit = std::get<ParseExit>(result);
        EXPECT_EQ(exit.status, std::get<int>(c.expected));
        EXPECT_TRUE(exit.out.empty());
        // CLI11's text plus a hint, never one of CLI11's exit codes.
        EXPECT_NE(exit.err.find("Run with --help"), std::string::npos) << exit.err;
    }
}

Args with(Command command, UsbVidPid device = default_device) { return Args{device, std::move(command)}; }

Args choosing(Command command, std::optional<std::string> serial, std::optional<std::string> path = std::nullopt,
              UsbVidPid device = default_device) {
    return Args{device, std::move(command), std::move(serial), std::move(path)};
}

INSTANTIATE_TEST_SUITE_P(
    Table, CommandLine,
    testing::Values(
        LineCase{"DeviceOnly", {"--device", "1209:7c4f"}, Args{}},
        LineCase{"DeviceShortAndEquals", {"-d", "12AB:CD34", "show"}, with(ShowArgs{}, id_12ab)},
        LineCase{"DeviceLongEquals", {"--device=+12ab:+cd34", "hardware"}, with(HardwareArgs{}, id_12ab)},
        LineCase{"BadDevice", {"--device", "0x1209:7c4f", "show"}, 2},
        LineCase{"DeviceTwice", {"-d", "1:2", "-d", "1:2"}, 2},
        LineCase{"DeviceAfterSubcommand", {"monitor", "--device", "1209:7c4f"}, 2},
        LineCase{"MonitorDefaults", {"monitor"}, with(MonitorArgs{Format::Debug, std::nullopt})},
        LineCase{"CountZero", {"monitor", "-c", "0"}, with(MonitorArgs{Format::Debug, 0})},
        LineCase{"CountMax",
                 {"monitor", "--format", "csv", "--count", std::to_string(std::numeric_limits<std::size_t>::max())},
                 with(MonitorArgs{Format::Csv, std::numeric_limits<std::size_t>::max()})},
        LineCase{"CountOverflow", {"monitor", "-c", size_max_plus_one()}, 2},
        LineCase{"CountNegative", {"monitor", "-c", "-1"}, 2}, LineCase{"CountHex", {"monitor", "-c", "0x10"}, 2},
        LineCase{"CountEmpty", {"monitor", "-c", ""}, 2}, LineCase{"CountTwice", {"monitor", "-c", "1", "-c", "1"}, 2},
        // A count follows the hex IDs' convention: "+" before a digit, no octal from a leading zero.
        LineCase{"CountPlus", {"monitor", "-c", "+5"}, with(MonitorArgs{Format::Debug, 5})},
        LineCase{"CountPlusAlone", {"monitor", "-c", "+"}, 2}, LineCase{"CountPlusTwice", {"monitor", "-c", "++5"}, 2},
        LineCase{"CountLeadingZero", {"record", "-o", "f", "--seconds", "010"}, with(RecordArgs{"f", 10})},
        // Every duration within one range, up to a century.
        LineCase{
            "RecordSecondsMax", {"record", "-o", "f", "--seconds", "3153600000"}, with(RecordArgs{"f", 3153600000})},
        LineCase{"RecordSecondsAboveMax", {"record", "-o", "f", "--seconds", "3153600001"}, 2},
        LineCase{"RecordSecondsInt64Max", {"record", "-o", "f", "--seconds", "9223372036854775807"}, 2},
        LineCase{"SoakDurationMax",
                 {"soak", "--duration", "876000h"},
                 with(SoakArgs{.criteria = {.duration = std::chrono::hours(876000)}})},
        LineCase{"SoakDurationAboveMax", {"soak", "--duration", "876000h1s"}, 2},
        LineCase{"SoakSilenceMax",
                 {"soak", "--duration", "1s", "--max-silence", "3153600000"},
                 with(SoakArgs{.criteria = {.duration = 1s, .max_silence = std::chrono::seconds(3153600000)}})},
        LineCase{"SoakSilenceAboveMax", {"soak", "--duration", "1s", "--max-silence", "3153600000.5"}, 2},
        LineCase{"FormatUpperCase", {"monitor", "--format", "JSON"}, 2},
        LineCase{"FormatTwice", {"status", "-f", "csv", "-f", "csv"}, 2},
        LineCase{"StatusJson", {"status", "-f", "json"}, with(StatusArgs{Format::Json})},
        LineCase{"MonitorJsonLinesWithTimestamps",
                 {"monitor", "-f", "jsonl", "--timestamps", "-c", "2"},
                 with(MonitorArgs{Format::JsonLines, 2, true})},
        LineCase{"StatusTimestamps", {"status", "--timestamps"}, with(StatusArgs{Format::Debug, true})},
        LineCase{"TimestampsTwice", {"monitor", "--timestamps", "--timestamps"}, 2},
        LineCase{"TimestampsWithValue", {"status", "--timestamps=1"}, 2},
        LineCase{"TimestampsOnShow", {"show", "--timestamps"}, 2},
        LineCase{"ShowJson", {"show", "-f", "json"}, with(ShowArgs{RecordFormat::Json})},
        LineCase{"HardwareText", {"hardware", "--format", "text"}, with(HardwareArgs{RecordFormat::Text})},
        LineCase{"HardwareJson", {"hardware", "--format=json"}, with(HardwareArgs{RecordFormat::Json})},
        LineCase{"ShowCsv", {"show", "-f", "csv"}, 2}, LineCase{"StatusText", {"status", "-f", "text"}, 2},
        LineCase{"ResetPlain", {"reset"}, with(ResetArgs{false})},
        LineCase{"ResetBootloader", {"reset", "-b"}, with(ResetArgs{true})},
        LineCase{"FlagTwice", {"reset", "-b", "--bootloader"}, 2}, LineCase{"FlagBundledTwice", {"reset", "-bb"}, 2},
        LineCase{"FlagWithValue", {"reset", "--bootloader=true"}, 2},
        LineCase{"ConfigFlagWithValue", {"config", "--reset=1"}, 2},
        LineCase{"ConfigEmpty", {"config"}, with(ConfigArgs{})},
        LineCase{"ConfigReset", {"config", "--reset"}, with(ConfigArgs{.reset = true})},
        LineCase{"ConfigResetTwice", {"config", "--reset", "--reset"}, 2},
        LineCase{"ConfigResetExcludes", {"config", "--reset", "--serial", "x"}, 2},
        LineCase{"ConfigResetExcludesVendor", {"config", "--vendor-id", "1", "--reset"}, 2},
        LineCase{"ConfigAll",
                 {"config", "--vendor-id", "0x0x1209", "--product-id", "7C4F", "--manufacturer", "M", "--product",
                  "P \xc3\xa9", "--serial", ""},
                 with(ConfigArgs{false, 0x1209, 0x7C4F, "M", "P \xc3\xa9", ""})},
        LineCase{"ConfigBadHex", {"config", "--product-id", "0X1"}, 2},
        LineCase{"ConfigStringTwice", {"config", "--serial", "a", "--serial", "b"}, 2},
        LineCase{"InvalidUtf8", {"config", "--serial", "\xff"}, 2}, LineCase{"TwoSubcommands", {"show", "hardware"}, 2},
        LineCase{"UnknownSubcommand", {"frobnicate"}, 2}, LineCase{"UnknownOption", {"show", "--verbose"}, 2},
        // Choosing a unit on a bench: top-level, like --device.
        LineCase{"SerialChoosesTheUnit", {"--serial", "A", "show"}, choosing(ShowArgs{}, "A")},
        LineCase{"PathWithDevice",
                 {"--path", "/dev/hidraw3", "-d", "12ab:cd34", "monitor"},
                 choosing(MonitorArgs{}, std::nullopt, "/dev/hidraw3", id_12ab)},
        LineCase{"SerialChoosesConfigSerialSets",
                 {"--serial", "OLD", "config", "--serial", "NEW"},
                 choosing(ConfigArgs{.serial = "NEW"}, "OLD")},
        LineCase{"ConfigSerialAloneChoosesNothing", {"config", "--serial", "NEW"}, with(ConfigArgs{.serial = "NEW"})},
        LineCase{"SerialAndPath", {"--serial", "A", "--path", "/p", "show"}, 2},
        LineCase{"LocationChoosesTheUnit",
                 {"--location", "1-2.3", "show"},
                 Args{default_device, ShowArgs{}, std::nullopt, std::nullopt, "1-2.3"}},
        LineCase{"PathAndLocation", {"--location", "1-2.3", "--path", "/p", "show"}, 2},
        LineCase{"SerialAndLocation", {"--serial", "A", "--location", "1-2.3", "list"}, 2},
        LineCase{"LocationAfterSubcommand", {"show", "--location", "1-2.3"}, 2},
        LineCase{"SerialTwice", {"--serial", "A", "--serial", "B", "show"}, 2},
        LineCase{"SerialAfterSubcommand", {"show", "--serial", "A"}, 2},
        LineCase{"PathAfterSubcommand", {"reset", "--path", "/p"}, 2},
        LineCase{"ResetWait", {"reset", "--wait"}, with(ResetArgs{.wait = true})},
        LineCase{"ResetBootloaderWait", {"reset", "--wait", "-b"}, with(ResetArgs{true, true})},
        LineCase{"ResetWaitWithValue", {"reset", "--wait=yes"}, 2},
        LineCase{"ResetWaitTwice", {"reset", "--wait", "--wait"}, 2},
        LineCase{"ListDefaultsToTable", {"list"}, with(ListArgs{ListFormat::Table})},
        LineCase{"ListJson", {"list", "-f", "json"}, with(ListArgs{ListFormat::Json})},
        LineCase{"ListCsvChosenByPath",
                 {"--path", "/p", "list", "--format=csv"},
                 choosing(ListArgs{ListFormat::Csv}, std::nullopt, "/p")},
        LineCase{"ListTelemetryFormat", {"list", "-f", "debug"}, 2},
        LineCase{"WatchEveryUnit", {"watch"}, with(WatchArgs{})},
        LineCase{"WatchOneUnit", {"--serial", "A", "watch"}, choosing(WatchArgs{}, "A")},
        LineCase{"WatchHasNoFormat", {"watch", "-f", "csv"}, 2},
        LineCase{"MonitorSummary", {"monitor", "--summary", "-c", "5"}, with(MonitorArgs{.count = 5, .summary = true})},
        LineCase{"MonitorSummaryWithValue", {"monitor", "--summary=no"}, 2},
        LineCase{"SoakDefaults", {"soak", "--duration", "90s"}, with(SoakArgs{.criteria = {.duration = 90s}})},
        LineCase{"SoakEveryCriterion",
                 {"soak",     "--duration",
                  "1h30m",    "--max-dac-underflows",
                  "1",        "--max-usb-underflows",
                  "2",        "--max-dac-overflows",
                  "3",        "--fill",
                  "384:640",  "--max-ppm",
                  "50.5",     "--max-lost",
                  "4",        "--max-silence",
                  "0.5",      "--allow-restarts",
                  "--junit",  "j.xml",
                  "--report", "r.html",
                  "--json",   "r.json"},
                 with(SoakArgs{.criteria = {.duration = 90min,
                                            .max_dac_underflows = 1,
                                            .max_usb_underflows = 2,
                                            .max_dac_overflows = 3,
                                            .fill = soak::FillLimits{384, 640},
                                            .max_ppm = 50.5,
                                            .max_lost = 4,
                                            .max_silence = 500ms,
                                            .allow_restarts = true},
                               .junit = "j.xml",
                               .report = "r.html",
                               .json = "r.json"})},
        LineCase{"SoakNeedsDuration", {"soak"}, 2},
        LineCase{"SoakFillUpsideDown", {"soak", "--duration", "1s", "--fill", "640:384"}, 2},
        LineCase{"SoakSilenceNotANumber", {"soak", "--duration", "1s", "--max-silence", "3s"}, 2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CommandLineTexts, NoArgumentsPrintsHelpToStderr) {
    const char* argv[] = {"vorl-cli", nullptr};
    const auto result = parse_args(1, argv);
    ASSERT_TRUE(std::holds_alternative<ParseExit>(result));
    const auto& exit = std::get<ParseExit>(result);
    EXPECT_EQ(exit.status, 2);
    EXPECT_TRUE(exit.out.empty());
    EXPECT_EQ(exit.err, exit_of({"--help"}).out);
}

TEST(CommandLineTexts, Version) {
    const auto exit = exit_of({"--version"});
    EXPECT_EQ(exit.status, 0);
    EXPECT_EQ(exit.out, "vorl-cli 0.3.2\n");
    EXPECT_EQ(exit.err, "");
}

TEST(CommandLineTexts, ValueParserErrorsNameOptionValueAndReason) {
    for (const auto& [words, option, value, reason] :
         std::vector<std::tuple<std::vector<std::string>, std::string, std::string, std::string_view>>{
             {{"--device", "12ab:"}, "--device", "12ab:", device_id_reason},
             {{"config", "--vendor-id", "10000"}, "--vendor-id", "10000", hex16_reason},
             {{"config", "--product-id", "0x"}, "--product-id", "0x", hex16_reason},
             {{"monitor", "--format", "JSON"}, "--format", "JSON", "not in {debug,csv,json,jsonl}"},
             {{"list", "--format", "jsonl"}, "--format", "jsonl", "not in {table,json,csv}"},
             {{"hardware", "-f", "jsonl"}, "--format", "jsonl", "not in {text,json}"},
             {{"soak", "--duration", "90x"}, "--duration", "90x", soak::duration_reason},
             {{"soak", "--duration", "0s"}, "--duration", "0s", soak::duration_reason},
             {{"soak", "--duration", "1s", "--fill", "640:384"}, "--fill", "640:384", soak::fill_reason},
             {{"soak", "--duration", "1s", "--max-silence", "1e9"}, "--max-silence", "1e9", soak::seconds_reason},
             {{"record", "-o", "f", "--seconds", "9223372036854775807"},
              "--seconds",
              "9223372036854775807",
              "expected whole seconds from 0 to 3153600000 (100 years)"},
         }) {
        const auto exit = exit_of(words);
        EXPECT_EQ(exit.status, 2);
        for (std::string_view part : {std::string_view(option), std::string_view(value), reason})
            EXPECT_NE(exit.err.find(part), std::string::npos) << part << " missing in: " << exit.err;
    }
}

// A unit chosen after the subcommand, or chosen by an empty text: a usage
// error that says where the choice goes, or that it chooses nothing.
TEST(CommandLineTexts, MisplacedOrEmptySelectorsSayWhy) {
    for (const auto& [words, err] : std::vector<std::pair<std::vector<std::string>, std::string>>{
             {{"hardware", "--serial", "X"},
              "The following arguments were not expected: X --serial\nRun with --help for more information.\n"
              "--serial chooses the unit: give it before the subcommand (vorl-cli --serial ... hardware)\n"},
             {{"status", "--path=/x"},
              "The following argument was not expected: --path=/x\nRun with --help for more information.\n"
              "--path chooses the unit: give it before the subcommand (vorl-cli --path ... status)\n"},
             {{"hardware", "extra"},
              "The following argument was not expected: extra\nRun with --help for more information.\n"},
             {{"--serial", "", "show"},
              "--serial: an empty value chooses no unit\nRun with --help for more information.\n"},
             {{"--location", "", "status"},
              "--location: an empty value chooses no unit\nRun with --help for more information.\n"},
         }) {
        const auto exit = exit_of(words);
        EXPECT_EQ(exit.status, 2);
        EXPECT_EQ(exit.err, err);
    }
}

void expect_contains_all(const std::string& text, std::initializer_list<std::string_view> parts) {
    for (auto part : parts) EXPECT_NE(text.find(part), std::string::npos) << part << " missing in:\n" << text;
}

TEST(CommandLineTexts, TopLevelHelp) {
    const auto exit = exit_of({"--help"});
    EXPECT_EQ(exit.status, 0);
    EXPECT_EQ(exit.err, "");
    expect_contains_all(
        exit.out,
        {"Interact with VORL UAC2 devices", "vorl-cli", "DEVICE=1209:7c4f", "--serial SERIAL",
         "Use the unit with this USB serial number", "--path PATH", "Use the unit with an interface at this path",
         "--location LOCATION", "Use the unit plugged in at this location",
         "List the connected devices, one line per unit",
         "USB device ID to operate on, format `1209:7c4f` (vendor:product, hex)",
         "Continuously print statistics from the connected device", "Print the current state of the connected device",
         "Reset the connected device or boot to bootloader for firmware upgrade", "Update configuration values",
         "Show the device configuration", "Show device hardware information"});
    // Subcommands are listed in their fixed order.
    std::size_t at = 0;
    for (std::string_view name : {"monitor", "status", "reset", "config", "show", "hardware", "list", "watch"}) {
        const auto found = exit.out.find(std::string("  ") + std::string(name) + " ", at);
        ASSERT_NE(found, std::string::npos) << name;
        at = found;
    }
    EXPECT_EQ(exit_of({"help"}).out, exit.out);
}

TEST(CommandLineTexts, SubcommandHelp) {
    const auto monitor = exit_of({"monitor", "--help"});
    EXPECT_EQ(monitor.status, 0);
    expect_contains_all(monitor.out, {"--format", "FORMAT:{debug,csv,json,jsonl}=debug", "--count", "COUNT",
                                      "--timestamps", "time of receipt"});
    expect_contains_all(exit_of({"status", "--help"}).out, {"FORMAT:{debug,csv,json,jsonl}=debug", "--timestamps"});
    for (std::string name : {"show", "hardware"})
        expect_contains_all(exit_of({name, "--help"}).out, {"--format", "FORMAT:{text,json}=text"});

    for (std::string name : {"monitor", "status", "reset", "config", "show", "hardware", "list", "help"}) {
        const auto by_topic = exit_of({"help", name});
        EXPECT_EQ(by_topic.status, 0) << name;
        EXPECT_EQ(by_topic.out, exit_of({name, "-h"}).out) << name;
    }

    const auto config = exit_of({"help", "config"});
    expect_contains_all(config.out, {"Restore the built-in default configuration", "VENDOR_ID", "USB vendor ID, in hex",
                                     "PRODUCT_ID", "USB product ID, in hex", "MANUFACTURER", "USB manufacturer string",
                                     "PRODUCT", "USB product string", "SERIAL", "USB serial string"});
    // The top-level --serial chooses a unit; config's own --serial sets one.
    expect_contains_all(exit_of({"--help"}).out, {"--serial", "give it before the subcommand"});

    expect_contains_all(exit_of({"reset", "-h"}).out, {"--bootloader", "--wait", "until it has left the HID bus"});
    expect_contains_all(exit_of({"list", "-h"}).out, {"FORMAT:{table,json,csv}=table"});
    EXPECT_EQ(exit_of({"help", "nosuch"}).status, 2);
}

// --- option tree ---------------------------------------------------------------

using test::Json;
using test::JsonArray;
using test::JsonReader;

std::vector<std::string> strings_of(const Json& list) {
    std::vector<std::string> out;
    if (const auto* items = list.array()) {
        for (const Json& item : *items) out.push_back(item.string() ? *item.string() : "<not a string>");
    }
    return out;
}

Json dumped_tree() {
    const auto exit = exit_of({std::string(dump_options_flag)});
    EXPECT_EQ(exit.status, 0);
    EXPECT_EQ(exit.err, "");
    auto tree = JsonReader::read(exit.out);
    EXPECT_TRUE(tree && tree->object()) << exit.out;
    return tree ? *tree : Json{nullptr};
}

// Each level of the dump against the parser's own declaration: the same
// subcommands in the same order, the same options with the same names.
void expect_level_matches(const Json& level, const CLI::App& app, const std::string& where) {
    std::vector<std::string> declared;
    for (const CLI::Option* option : app.get_options()) {
        if (option->get_group().empty() || !option->nonpositional()) continue;
        std::string names;
        for (const auto& s : option->get_snames()) names += "-" + s + " ";
        for (const auto& l : option->get_lnames()) names += "--" + l + " ";
        declared.push_back(names);
    }
    std::vector<std::string> dumped;
    if (const auto* options = level["options"].array()) {
        for (const Json& option : *options) {
            std::string names;
            for (const auto& name : strings_of(option["short"])) names += name + " ";
            for (const auto& name : strings_of(option["long"])) names += name + " ";
            dumped.push_back(names);
        }
    }
    EXPECT_EQ(dumped, declared) << where;

    std::vector<std::string> subcommands;
    if (const auto* subs = level["subcommands"].array()) {
        for (const Json& sub : *subs) subcommands.push_back(*sub["name"].string());
    }
    std::vector<std::string> declared_subcommands;
    for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; })) {
        declared_subcommands.push_back(sub->get_name());
        const auto at = std::ranges::find(subcommands, sub->get_name()) - subcommands.begin();
        if (at < static_cast<long>(subcommands.size()))
            expect_level_matches((*level["subcommands"].array())[at], *sub, where + " " + sub->get_name());
    }
    EXPECT_EQ(subcommands, declared_subcommands) << where;
}

TEST(OptionTree, NamesEverySubcommandAndOptionOfTheParser) {
    const Json tree = dumped_tree();
    EXPECT_EQ(tree["program"].string() ? *tree["program"].string() : "", "vorl-cli");
    EXPECT_EQ(tree["version"].string() ? *tree["version"].string() : "", "0.3.2");
    with_command_line([&](CLI::App& app) { expect_level_matches(tree, app, "vorl-cli"); });
}

// What the dump says about each option holds for the parser: the choices are
// accepted and nothing else is, a value name means the option wants a value,
// a flag takes none, excluded options are refused together.
TEST(OptionTree, DescribesWhatTheParserAccepts) {
    const Json tree = dumped_tree();
    ASSERT_NE(tree["subcommands"].array(), nullptr);
    for (const Json& sub : *tree["subcommands"].array()) {
        const std::string name = *sub["name"].string();
        if (name == "help") continue;
        std::set<std::string> valueless;
        for (const Json& option : *sub["options"].array()) {
            if (option["takes_value"].boolean() && !*option["takes_value"].boolean())
                valueless.insert(strings_of(option["long"]).at(0));
        }
        for (const Json& option : *sub["options"].array()) {
            const std::string flag = strings_of(option["long"]).at(0);
            if (flag == "--help") continue;
            SCOPED_TRACE(name + " " + flag);
            ASSERT_NE(option["takes_value"].boolean(), nullptr);
            if (!*option["takes_value"].boolean()) {
                // `soak` runs only with its --duration.
                std::vector<std::string> line{name, flag};
                if (name == "soak") line.insert(line.end(), {"--duration", "1s"});
                EXPECT_TRUE(std::holds_alternative<Args>(run(line)));
                EXPECT_EQ(exit_of({name, flag + "=1"}).status, 2);
            } else {
                EXPECT_TRUE(option["value_name"].string()) << "no value name";
                EXPECT_EQ(exit_of({name, flag}).status, 2);
            }
            for (const auto& choice : strings_of(option["choices"]))
                EXPECT_TRUE(std::holds_alternative<Args>(run({name, flag, choice}))) << choice;
            if (!strings_of(option["choices"]).empty()) {
                EXPECT_EQ(exit_of({name, flag, "nosuch"}).status, 2);
            }
            for (const auto& other : strings_of(option["excludes"])) {
                const auto words = [&valueless](const std::string& o) {
                    return valueless.contains(o) ? std::vector<std::string>{o} : std::vector<std::string>{o, "1"};
                };
                std::vector<std::string> line{name};
                for (const auto& w : words(flag)) line.push_back(w);
                for (const auto& w : words(other)) line.push_back(w);
                EXPECT_NE(exit_of(line).err.find("excludes"), std::string::npos) << other;
            }
        }
    }
}

// The walker on a small declaration: hidden options and subcommands stay
// out, positionals are apart from options, value names lose the validators'
// descriptions help adds, exclusions follow declaration order, and help text
// is escaped as JSON.
TEST(OptionTree, WalksAnyDeclaration) {
    CLI::App app{"Say \"hi\"\tthere", "tool"};
    std::string text;
    bool flag = false;
    auto* first = app.add_option("-m,--mode", text, "The mode")
                      ->type_name("MODE")
                      ->check(CLI::IsMember({"a", "b"}), std::string(choices_validator))
                      ->default_str("a");
    auto* second = app.add_flag("--quiet", flag);
    auto* third = app.add_flag("--loud", flag);
    third->excludes(second);
    third->excludes(first);
    app.add_flag("--secret", flag)->group("");
    auto* sub = app.add_subcommand("run", "Run it");
    sub->add_option("FILE", text, "What to run")->check(CLI::IsMember({"x", "y"}), std::string(choices_validator));
    sub->add_subcommand("deeper", "Nested");
    app.add_subcommand("hidden", "Not shown")->group("");

    const auto tree = JsonReader::read(option_tree_json(app, "9.9"));
    ASSERT_TRUE(tree) << option_tree_json(app, "9.9");
    EXPECT_EQ(*(*tree)["about"].string(), "Say \"hi\"\tthere");
    const JsonArray& options = *(*tree)["options"].array();
    ASSERT_EQ(options.size(), 4U);  // -h, -m, --quiet, --loud
    const Json& mode = options[1];
    EXPECT_EQ(strings_of(mode["short"]), std::vector<std::string>{"-m"});
    EXPECT_EQ(*mode["value_name"].string(), "MODE");
    EXPECT_EQ(strings_of(mode["choices"]), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(*mode["default"].string(), "a");
    EXPECT_EQ(strings_of(options[3]["excludes"]), (std::vector<std::string>{"--mode", "--quiet"}));
    EXPECT_TRUE(options[2]["value_name"].is_null());
    EXPECT_FALSE(*options[2]["takes_value"].boolean());

    const JsonArray& subs = *(*tree)["subcommands"].array();
    ASSERT_EQ(subs.size(), 1U);
    const Json& run_sub = subs[0];
    ASSERT_EQ(run_sub["positionals"].array()->size(), 1U);
    const Json& file = (*run_sub["positionals"].array())[0];
    EXPECT_EQ(*file["name"].string(), "FILE");
    EXPECT_EQ(strings_of(file["choices"]), (std::vector<std::string>{"x", "y"}));
    EXPECT_EQ(run_sub["options"].array()->size(), 1U);  // -h only
    EXPECT_EQ(*(*run_sub["subcommands"].array())[0]["name"].string(), "deeper");
}

}  // namespace
}  // namespace vorl::cli

namespace vorl::cli {
namespace {

// One declaration read again and again reads each command line as a fresh
// one does: nothing an earlier line set stays (options, a subcommand's
// fields, help's topic, an error).
TEST(ReusableParser, ReadsEachLineAsAFreshDeclarationDoes) {
    const std::vector<std::vector<std::string>> lines{
        {"--serial", "A1", "-d", "12ab:cd34", "config", "--product", "P", "--manufacturer", "M"},
        {"config", "--serial", "S"},
        {"soak", "--duration", "1h", "--junit", "a.xml", "--json", "a.json"},
        {"soak", "--duration", "1s"},
        {"help", "record"},
        {"help"},
        {"--device", "nonsense", "show"},
        {"show"},
        {"export", "--listen", "0.0.0.0:1", "--textfile", "/tmp"},
        {"export"},
        {"--path", "p", "status"},
        {"status"},
    };
    ReusableParser parser;
    for (int round = 0; round < 2; ++round) {
        for (const auto& words : lines) {
            std::vector<const char*> argv{"vorl-cli"};
            for (const auto& w : words) argv.push_back(w.c_str());
            const auto reused = parser.parse(static_cast<int>(argv.size()), argv.data());
            const auto fresh = parse_args(static_cast<int>(argv.size()), argv.data());
            ASSERT_EQ(reused.index(), fresh.index()) << words.front();
            if (const auto* args = std::get_if<Args>(&reused)) {
                EXPECT_EQ(*args, std::get<Args>(fresh)) << words.front();
            } else {
                const auto& a = std::get<ParseExit>(reused);
                const auto& b = std::get<ParseExit>(fresh);
                EXPECT_EQ(std::tie(a.status, a.out, a.err), std::tie(b.status, b.out, b.err)) << words.front();
            }
        }
    }
}

}  // namespace
}  // namespace vorl::cli
