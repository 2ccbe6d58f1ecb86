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
// and, as comment lines (which every reader skips):
//   # event: <s.usec> <text>  what happened to the unit while it was recorded
//                             (it left, came back, fell silent, a request or
//                             an interface failed), in words for a person
// Texts escape "\" as "\\" and control characters as "\xHH", so a line stays one line.
//
// A recording is untrusted input: the parser reads lines of at most
// `line_limit` characters and reports the first fault as a value that names
// the line and the reason. What it holds is bounded (the limits below), and a
// Reader hands the events on one at a time, so reading a recording costs
// memory for its interfaces, never for its events. A recording may come
// gzip-compressed: it is inflated as it is read. Its last line, when it has no
// line feed and does not parse, was cut short (a file copied in part): it is
// left out and said so (Reader::cut), the rest reads as it is.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <istream>
#include <limits>
#include <memory>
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
// The most interfaces (D: lines) a recording may hold, the longest text (N:,
// P:, S:, M:, L:, unescaped; a USB string has at most 126 characters) and the
// most events (E:, F:, X: lines; a day at 1,000 reports a second is 86.4
// million). The replay adds the most top-level collections a descriptor may
// have (hid/replay_access.hpp).
struct Limits {
    std::size_t interfaces = 64;
    std::size_t text = 1024;
    std::uint64_t events = 100'000'000;
};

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

// Reads a recording line by line, one event at a time.
class Reader {
public:
    static constexpr std::size_t all_lines = std::numeric_limits<std::size_t>::max();
    // Reads `in` from where it stands, at most `last_line` lines.
    explicit Reader(std::streambuf& in, std::size_t last_line = all_lines, Limits limits = {});
    ~Reader();
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    // The next event, or nullptr at the end of the recording (then finish()
    // tells whether it was a whole one). The event stays valid until the next
    // call.
    std::expected<const Event*, ParseError> next();
    // At the end: the faults only a whole recording shows (no interface, an
    // interface without descriptor).
    std::expected<void, ParseError> finish() const;

    // The interfaces met so far, by D: index.
    const std::vector<Interface>& interfaces() const;
    // The line of each interface's R: line.
    std::size_t descriptor_line(std::size_t interface) const;
    // The line last read.
    std::size_t line() const;
    // The last line, left out because it was cut short, and why it does not
    // parse; set once next() has answered nullptr.
    const std::optional<ParseError>& cut() const;

private:
    class State;
    std::unique_ptr<State> state_;
};

// Reads `in` line by line to its end, all events held. A last line cut short
// is left out (and set in `cut` when given).
std::expected<Recording, ParseError> parse(std::istream& in, std::optional<ParseError>* cut = nullptr,
                                           Limits limits = {});

// --- writing ----------------------------------------------------------------
// Each function yields whole lines, each ending in a line feed.

// "# " and the text, one comment line per line of `text`.
std::string comment_lines(std::string_view text);
// What starts an event's comment line.
inline constexpr std::string_view note_prefix = "# event: ";
// "# event: <s.usec> <text>": one line, whatever `text` holds.
std::string note_lines(std::chrono::microseconds time, std::string_view text);
// D:, R:, N:, P:, I: and, when known, S:, M: and L:.
std::string interface_lines(std::size_t index, const Interface& interface);
// "D: n" when the event is about another interface than `current` (which it
// then becomes), then its E:, F: or X: line.
std::string event_lines(const Event& event, std::size_t& current);

}  // namespace vorl::recording
