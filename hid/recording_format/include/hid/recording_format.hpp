// A recording of one unit's HID traffic, as text a person can read and the
// kernel community's HID replay tools understand: each interface's identity
// and report descriptor, then every report in the order the host saw it, with
// the host's receive time.
//
// Lines (one per line, "#" lines are comments):
//   D: <n>                  the interface the following lines are about (0, 1, ...)
//   R: <len> <hex bytes>    its report descriptor
//   N: <text>               its product string
//   P: <text>               its path on the recording host
//   I: <bus> <vid> <pid>    bus type, vendor and product ID, hexadecimal
//   E: <s.usec> <len> <hex> an input report the host read
// and the lines of this tool's own (the replay tools skip them):
//   F: <s.usec> <len> <hex> a feature report the host wrote (report-ID byte first)
//   X: <s.usec>             the interface went away (a read or write found it gone)
//   S: <text>               its USB serial number
//   M: <text>               its manufacturer string
//   L: <text>               where its device is plugged in (a USB port path, ...)
// Texts escape "\" as "\\" and control characters as "\xHH", so a line stays one line.
//
// A recording is untrusted input: the parser reads lines of at most
// `line_limit` characters and reports the first fault as a value that names
// the line and the reason.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <istream>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vorl::recording {

using Bytes = std::vector<std::uint8_t>;

// The most bytes an R:, E: or F: line may carry (the kernel's limit for a
// report descriptor), and the longest line that can hold them.
inline constexpr std::size_t bytes_max = 4096;
inline constexpr std::size_t line_limit = 16384;
inline constexpr std::uint16_t bus_usb = 0x0003;

struct Interface {
    Bytes descriptor;
    std::string name;
    std::string path;
    std::uint16_t bus = bus_usb;
    std::uint16_t vendor_id = 0;
    std::uint16_t product_id = 0;
    std::optional<std::string> serial;
    std::optional<std::string> manufacturer;
    std::string location;
    friend bool operator==(const Interface&, const Interface&) = default;
};

struct Event {
    enum class Kind { Input, Feature, Gone };
    Kind kind = Kind::Input;
    std::size_t interface = 0;
    std::chrono::microseconds time{0};  // since the recording started
    Bytes bytes;                        // none for Gone
    friend bool operator==(const Event&, const Event&) = default;
};

struct Recording {
    std::vector<Interface> interfaces;  // by D: index
    std::vector<Event> events;          // in time order
    friend bool operator==(const Recording&, const Recording&) = default;
};

struct ParseError {
    std::size_t line = 0;  // 1-based
    std::string reason;
    std::string message() const;  // "line {line}: {reason}"
    friend bool operator==(const ParseError&, const ParseError&) = default;
};

// Reads `in` line by line to its end.
std::expected<Recording, ParseError> parse(std::istream& in);

// --- writing ----------------------------------------------------------------
// Each function yields whole lines, each ending in a line feed.

// "# " and the text, one comment line per line of `text`.
std::string comment_lines(std::string_view text);
// D:, R:, N:, P:, I: and, when known, S:, M: and L:.
std::string interface_lines(std::size_t index, const Interface& interface);
// "D: n" when the event is about another interface than `current` (which it
// then becomes), then its E:, F: or X: line.
std::string event_lines(const Event& event, std::size_t& current);

}  // namespace vorl::recording
