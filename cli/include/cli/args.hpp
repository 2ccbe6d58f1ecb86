// The command line: top-level options that select the device (its ID and,
// on a bench of several units, which one), then one subcommand with its
// options. Parsing never ends the process; it
// yields the parsed arguments or what to print and the exit status.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <cli/render/formats.hpp>
#include <hid/usb_vid_pid.hpp>
#include <soak/criteria.hpp>

namespace vorl::cli {

struct MonitorArgs {
    Format format = Format::Debug;
    std::optional<std::size_t> count{};
    // Each snapshot carries the host's time of receipt.
    bool timestamps = false;
    // At the end, the aggregates of the run on standard error.
    bool summary = false;
    // A stream that ends on a failed read, on silence or short of `count`
    // fails the command instead of ending it quietly.
    bool strict = false;
    bool operator==(const MonitorArgs&) const = default;
};
struct StatusArgs {
    Format format = Format::Debug;
    bool timestamps = false;
    bool strict = false;  // as MonitorArgs::strict
    bool operator==(const StatusArgs&) const = default;
};
struct ResetArgs {
    bool bootloader = false;
    bool wait = false;  // until the device is back, or with `bootloader` until it has left
    bool operator==(const ResetArgs&) const = default;
};
struct ConfigArgs {
    bool reset = false;
    std::optional<std::uint16_t> vendor_id{};
    std::optional<std::uint16_t> product_id{};
    std::optional<std::string> manufacturer{};
    std::optional<std::string> product{};
    std::optional<std::string> serial{};
    // Set `serial` even when another unit present already has it.
    bool allow_duplicate_serial = false;
    bool operator==(const ConfigArgs&) const = default;
};
struct ShowArgs {
    RecordFormat format = RecordFormat::Text;
    bool operator==(const ShowArgs&) const = default;
};
struct HardwareArgs {
    RecordFormat format = RecordFormat::Text;
    bool operator==(const HardwareArgs&) const = default;
};

struct ListArgs {
    ListFormat format = ListFormat::Table;
    bool operator==(const ListArgs&) const = default;
};
// A live view of the selected units in the terminal.
struct WatchArgs {
    bool operator==(const WatchArgs&) const = default;
};

// `record`: the file to write, and how long to record telemetry (without
// it, until Ctrl-C).
struct RecordArgs {
    std::string output;
    std::optional<std::size_t> seconds{};
    bool operator==(const RecordArgs&) const = default;
};

// `export`: metrics of every selected unit for Prometheus, served over HTTP,
// written to a textfile collector's directory, or both. Neither given:
// served on the loopback address at the default port.
struct ExportArgs {
    std::optional<std::string> listen{};    // ADDRESS:PORT, checked by the flow
    std::optional<std::string> textfile{};  // a directory
    std::string textfile_name = "vorl-cli.prom";
    bool operator==(const ExportArgs&) const = default;
};

// `doctor`: checks from the USB device to the command interface, each with
// what to do when it fails.
struct DoctorArgs {
    RecordFormat format = RecordFormat::Text;
    bool operator==(const DoctorArgs&) const = default;
};

// `soak`: every selected unit judged against the criteria for the duration,
// and the files the results go to. `command_line` is the run's own, for the
// reports (the driver fills it in).
struct SoakArgs {
    soak::Criteria criteria{};
    std::optional<std::string> junit{};
    std::optional<std::string> junit_suite{};
    std::optional<std::string> report{};
    std::optional<std::string> json{};
    std::string command_line{};
    bool operator==(const SoakArgs&) const = default;
};

using Command = std::variant<MonitorArgs, StatusArgs, ResetArgs, ConfigArgs, ShowArgs, HardwareArgs, ListArgs,
                             WatchArgs, RecordArgs, ExportArgs, DoctorArgs, SoakArgs>;

struct Args {
    UsbVidPid device = default_device;
    std::optional<Command> command;
    // The unit under `device` to use, by serial number, by the path of one
    // of its interfaces or by where it is plugged in; at most one of the three.
    std::optional<std::string> serial{};
    std::optional<std::string> path{};
    std::optional<std::string> location{};
    // A bench file naming the host's units, and the unit of it to use by its
    // name (instead of one of the three above).
    std::optional<std::string> bench{};
    std::optional<std::string> unit{};
    // How long `config` and `reset` wait for another process's lock on the
    // unit, in seconds (default: units::default_lock_timeout).
    std::optional<std::size_t> lock_timeout{};
    bool operator==(const Args&) const = default;
};

// The parser ended the run: help or version (status 0, text for standard
// output) or a usage error / empty command line (status 2, text for standard error).
struct ParseExit {
    int status;
    std::string out;
    std::string err;
};

std::variant<Args, ParseExit> parse_args(int argc, const char* const* argv);

class CommandLine;
// The command line declared once and read again and again, each read as
// parse_args's own (declaring it costs far more than reading it: a fuzz
// target reads millions).
class ReusableParser {
public:
    ReusableParser();
    ~ReusableParser();
    ReusableParser(const ReusableParser&) = delete;
    ReusableParser& operator=(const ReusableParser&) = delete;
    std::variant<Args, ParseExit> parse(int argc, const char* const* argv);

private:
    std::unique_ptr<CommandLine> line_;
};

// `vorl-cli --dump-options`, alone on the command line, prints the option
// tree as JSON (see option_tree.hpp) instead of parsing: what the build
// generates the completions and the man page from. Help leaves it out.
inline constexpr std::string_view dump_options_flag = "--dump-options";

// "1209:7c4f" -> {0x1209, 0x7c4f}; nothing when the text breaks the rules
// (parse_usb_vid_pid, <hid/usb_vid_pid.hpp>).
std::optional<UsbVidPid> parse_device_id(std::string_view text);
// {0x1209, 0x7c4f} -> "1209:7c4f", the form the help text shows.
std::string format_device_id(UsbVidPid id);
// "0x1209", "1209", "0x0x1209" -> 0x1209; nothing when the text breaks the rules.
std::optional<std::uint16_t> parse_hex16(std::string_view text);

inline constexpr std::string_view device_id_reason = "Format of USB device ID is `12ab:cd34` (vendor:product, hex)";
inline constexpr std::string_view hex16_reason = "expected a 16-bit hex value";

}  // namespace vorl::cli
