/*
 * Turns the text form of a recording into interfaces and events, and writes them back as text.
 * Reader::State pulls characters from the stream, inflating them first if they begin as gzip does,
 * and cuts them into lines. Parser takes one line at a time and either updates the current
 * interface or fills its single event, and Reader::next loops until a line yields an event or the
 * text ends. Parser carries the current interface, the last time and the event count from line to
 * line, so lines must reach it in file order. The writing functions keep no state; event_lines
 * leaves the current interface with its caller.
 */
#include <hid/recording_format.hpp>

#include "inflating_buffer.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>
#include <utility>

#include <fmt/format.h>

namespace vorl::recording {

std::string ParseError::message() const { return fmt::format("line {}: {}", line, reason); }

namespace {

// --- reading lines ----------------------------------------------------------

enum class LineStatus { Line, Unterminated, End, TooLong };

// The next line of `in` without its line feed (and a carriage return before
// it); the last one may have none. A line longer than `limit` is refused as
// soon as it is known to be, before the rest of it is read.
LineStatus read_line(std::streambuf& in, std::string& line, std::size_t limit) {
    line.clear();
    for (;;) {
        // Kept as the stream's integer type until the end check: a 0xff byte arrives as 255 and
        // stays distinct from end of file.
        const auto c = in.sbumpc();
        // Text that ends in a line feed leaves nothing here and gives End, so no empty extra line
        // is reported.
        if (c == std::char_traits<char>::eof()) return line.empty() ? LineStatus::End : LineStatus::Unterminated;
        if (c == '\n') break;
        // Checked before the append, so `line` never grows past `limit`. With 16384, a line of
        // exactly 16384 characters passes when its line feed comes next, and one more character is
        // refused. A carriage return counts too.
        if (line.size() == limit) return LineStatus::TooLong;
        line.push_back(static_cast<char>(c));
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return LineStatus::Line;
}

// --- fields -----------------------------------------------------------------

// A line's text as an error message shows it: escaped and cut short.
std::string shown(std::string_view text) {
    constexpr std::size_t most = 24;
    std::string out;
    for (const char c : text.substr(0, most)) {
        const auto byte = static_cast<unsigned char>(c);
        // Bytes from 0x7f up are escaped as well, unlike in escaped(), so a message is plain ASCII
        // whatever the line held.
        if (byte < 0x20 || byte >= 0x7f || c == '"' || c == '\\') {
            out += fmt::format("\\x{:02x}", byte);
        } else {
            out.push_back(c);
        }
    }
    if (text.size() > most) out += "...";
    return '"' + out + '"';
}

// The fields of `text`, into `out` (kept from line to line, so that reading a
// line allocates nothing).
void split(std::string_view text, std::vector<std::string_view>& out) {
    // The fields are views into `text`, so they hold only as long as the line they were cut from.
    out.clear();
    std::size_t pos = 0;
    while (pos < text.size()) {
        // Runs of blanks count as one separator, and blanks at either end give no empty field.
        if (text[pos] == ' ' || text[pos] == '\t') {
            ++pos;
            continue;
        }
        const auto end = std::min(text.find_first_of(" \t", pos), text.size());
        out.push_back(text.substr(pos, end - pos));
        pos = end;
    }
}

// Reads the whole token as a number or gives nothing. A sign, a "0x" prefix, trailing characters
// and a value too large for T all fail. `max_digits` counts leading zeros too, so "00012" does not
// pass with a limit of 4.
template <class T>
std::optional<T> number(std::string_view token, int base, std::size_t max_digits) {
    if (token.empty() || token.size() > max_digits) return std::nullopt;
    T value{};
    const auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), value, base);
    if (ec != std::errc{} || end != token.data() + token.size()) return std::nullopt;
    return value;
}

std::optional<std::uint8_t> hex_byte(std::string_view token) {
    // number() only caps the digits, so this check is what refuses a lone digit such as "5".
    if (token.size() != 2) return std::nullopt;
    return number<std::uint8_t>(token, 16, 2);
}

// "seconds.microseconds", six digits after the point.
std::optional<std::chrono::microseconds> time_of(std::string_view token) {
    const auto point = token.find('.');
    // Exactly six digits make the fraction a plain count of microseconds: "12.345678" is 12 *
    // 1,000,000 + 345,678 = 12,345,678. With fewer digits, "12.5" would read as 5 microseconds.
    if (point == std::string_view::npos || token.size() - point - 1 != 6) return std::nullopt;
    const auto seconds = number<std::uint64_t>(token.substr(0, point), 10, 10);
    const auto micros = number<std::uint64_t>(token.substr(point + 1), 10, 6);
    if (!seconds || !micros) return std::nullopt;
    // Ten digits of seconds give less than 10^16 microseconds, far inside 64 signed bits, so
    // neither the product nor the cast can overflow.
    return std::chrono::microseconds(static_cast<std::int64_t>(*seconds * 1'000'000 + *micros));
}

using Reason = std::expected<void, std::string>;

// "<len> <hex bytes>" into `bytes`: the count and the bytes that follow must agree.
Reason counted_bytes(std::span<const std::string_view> fields, Bytes& bytes) {
    if (fields.empty()) return std::unexpected("missing byte count");
    const auto count = number<std::size_t>(fields[0], 10, 5);
    if (!count) return std::unexpected("bad byte count " + shown(fields[0]));
    if (*count > bytes_max)
        return std::unexpected(fmt::format("byte count {} over the limit of {}", *count, bytes_max));
    // The empty case has returned above, so the subtraction cannot wrap. This comparison also
    // catches a report line cut between bytes: "3 01 02" announces three bytes and carries two.
    if (fields.size() - 1 != *count) {
        return std::unexpected(fmt::format("byte count {} but {} bytes follow", *count, fields.size() - 1));
    }
    bytes.clear();
    for (const auto field : fields.subspan(1)) {
        const auto byte = hex_byte(field);
        if (!byte) return std::unexpected("bad hex byte " + shown(field));
        bytes.push_back(*byte);
    }
    return {};
}

// Undoes escaped(), but takes any \xHH, also for characters that escaped() leaves as they are. A
// backslash that starts neither "\\" nor a full \xHH is an error, not literal text.
std::expected<std::string, std::string> unescaped(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out.push_back(text[i]);
            continue;
        }
        if (i + 1 < text.size() && text[i + 1] == '\\') {
            out.push_back('\\');
            ++i;
            continue;
        }
        // `i + 3` is the index of the second hex digit, so it must lie inside the text. For "\x0a"
        // at the very end, i + 3 is the last index and passes.
        const auto byte = i + 3 < text.size() && text[i + 1] == 'x' ? hex_byte(text.substr(i + 2, 2)) : std::nullopt;
        if (!byte) return std::unexpected("bad escape in " + shown(text.substr(i)));
        out.push_back(static_cast<char>(*byte));
        // Together with the loop's own step this skips the four characters of the escape.
        i += 3;
    }
    return out;
}

// Bytes from 0x80 up pass unchanged, so UTF-8 text stays readable. A carriage return becomes \x0d,
// which keeps read_line from dropping one at the end of a text.
std::string escaped(std::string_view text) {
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\\') {
            out += "\\\\";
        } else if (byte < 0x20 || byte == 0x7f) {
            out += fmt::format("\\x{:02x}", byte);
        } else {
            out.push_back(c);
        }
    }
    return out;
}

// The inverse of time_of for times from zero up: 12,345,678 microseconds become "000012.345678".
// The seconds are padded to six digits and simply grow wider beyond that.
std::string time_field(std::chrono::microseconds time) {
    const auto us = time.count();
    return fmt::format("{:06}.{:06}", us / 1'000'000, us % 1'000'000);
}

// --- the parser -------------------------------------------------------------

}  // namespace

// The lines of a recording, one at a time. Each event is handed out as it is
// read, into `event_`, and forgotten at the next. (Outside the anonymous
// namespace: Reader's state holds one.)
class Parser {
public:
    explicit Parser(Limits limits) : limits_(limits) {}

    Reason line(std::string_view text, std::size_t number) {
        line_number_ = number;
        // Cleared first, so that a comment, a blank line or a failed line never hands out the
        // previous event again.
        has_event_ = false;
        if (text.empty() || text.front() == '#') return {};
        if (text.size() < 2 || text[1] != ':') return std::unexpected("unknown line " + shown(text));
        std::string_view rest = text.substr(2);
        // Only one space belongs to the format. Further ones are part of the text, so a name that
        // begins with a space survives writing and reading.
        if (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
        switch (text[0]) {
        case 'D': return select(rest);
        case 'R': return descriptor(rest);
        case 'N': return set_text(rest, "N", [](Interface& i) -> std::string& { return i.name; });
        case 'P': return set_text(rest, "P", [](Interface& i) -> std::string& { return i.path; });
        // emplace() makes the optional hold a value even when the text is empty, so an empty
        // serial number stays distinct from an unknown one.
        case 'S': return set_text(rest, "S", [](Interface& i) -> std::string& { return i.serial.emplace(); });
        case 'M': return set_text(rest, "M", [](Interface& i) -> std::string& { return i.manufacturer.emplace(); });
        case 'L': return set_text(rest, "L", [](Interface& i) -> std::string& { return i.location; });
        case 'I': return identity(rest);
        case 'E': return event(rest, Event::Kind::Input);
        case 'F': return event(rest, Event::Kind::Feature);
        case 'X': return event(rest, Event::Kind::Gone);
        default: return std::unexpected("unknown line prefix " + shown(text.substr(0, 2)));
        }
    }

    // The event of the line last read, if it was one.
    const Event* event() const { return has_event_ ? &event_ : nullptr; }

    // A missing R: line is reported at the line that introduced the interface. Missing identity or
    // text lines are no fault: those fields keep their defaults.
    std::expected<void, ParseError> finish() const {
        if (interfaces_.empty()) return std::unexpected(ParseError{1, "no interface in the recording"});
        for (std::size_t i = 0; i < interfaces_.size(); ++i) {
            if (!state_[i].has_descriptor) {
                return std::unexpected(ParseError{state_[i].introduced_at, no_descriptor(i)});
            }
        }
        return {};
    }

    // A later D: line may grow the vector, so references to single elements do not outlast the
    // next parsed line.
    const std::vector<Interface>& interfaces() const { return interfaces_; }
    // Zero until the interface's R: line has been read; an unknown index throws std::out_of_range.
    std::size_t descriptor_line(std::size_t index) const { return state_.at(index).descriptor_at; }

private:
    // What the parser must remember about an interface beyond its content: where its lines stood
    // and which it has had, so that a repeated one is refused instead of overwriting the first.
    struct State {
        std::size_t introduced_at = 0;
        std::size_t descriptor_at = 0;
        bool has_descriptor = false;
        bool has_identity = false;
        std::array<bool, 5> seen{};  // N, P, S, M, L
    };

    static std::string no_descriptor(std::size_t index) {
        return fmt::format("interface {} has no report descriptor (R:)", index);
    }

    // Lines before the first D: are about interface 0.
    std::size_t current() {
        // A later "D: 0" then selects this same interface instead of adding another.
        if (!current_) add_interface();
        return *current_;
    }

    // The only place where either vector grows: interfaces_ and state_ must stay equally long,
    // since one index is used for both.
    void add_interface() {
        interfaces_.emplace_back();
        state_.push_back(State{.introduced_at = line_number_});
        current_ = interfaces_.size() - 1;
    }

    // Selects a known interface or adds the next one; gaps are refused. With two interfaces known,
    // "D: 1" goes back to the second, "D: 2" adds a third and "D: 3" fails because it skips 2.
    Reason select(std::string_view rest) {
        split(rest, fields_);
        const auto index = fields_.size() == 1 ? number<std::size_t>(fields_[0], 10, 4) : std::nullopt;
        if (!index) return std::unexpected("bad interface index " + shown(rest));
        const std::size_t count = interfaces_.size();
        if (*index < count) {
            // Tested before the index is compared with the count, so the interface that would
            // exceed the limit is refused and not added.
            current_ = *index;
        } else if (*index >= limits_.interfaces) {
            return std::unexpected(
                fmt::format("interface index {} over the limit of {} interfaces", *index, limits_.interfaces));
        } else if (*index == count) {
            add_interface();
        } else {
            return std::unexpected(fmt::format("interface index {} skips {}", *index, count));
        }
        return {};
    }

    Reason descriptor(std::string_view rest) {
        const std::size_t index = current();
        if (state_[index].has_descriptor)
            return std::unexpected(fmt::format("second descriptor for interface {}", index));
        split(rest, fields_);
        Bytes bytes;
        if (auto ok = counted_bytes(fields_, bytes); !ok) return std::unexpected("descriptor: " + ok.error());
        if (bytes.empty()) return std::unexpected("descriptor: empty");
        // Stored only after all checks, so a refused line leaves the interface's descriptor as it
        // was.
        interfaces_[index].descriptor = std::move(bytes);
        state_[index].has_descriptor = true;
        state_[index].descriptor_at = line_number_;
        return {};
    }

    // Shared by the five text lines; `field` returns the member to fill.
    template <class Field>
    Reason set_text(std::string_view rest, std::string_view prefix, Field field) {
        const std::size_t index = current();
        // The position in this string is the slot in State::seen: N is 0, L is 4. A new text line
        // needs its letter here and a larger array, or at() throws.
        const std::size_t slot = std::string_view("NPSML").find(prefix[0]);
        if (state_[index].seen.at(slot))
            return std::unexpected(fmt::format("second {}: line for interface {}", prefix, index));
        auto text = unescaped(rest);
        if (!text) return std::unexpected(text.error());
        // Measured after unescaping, so "\x0a" counts as one byte, not four.
        if (text->size() > limits_.text)
            return std::unexpected(
                fmt::format("{}: text of {} bytes over the limit of {}", prefix, text->size(), limits_.text));
        // `field` is called only once the text is accepted, because for S: and M: the call itself
        // already sets the optional.
        field(interfaces_[index]) = std::move(*text);
        state_[index].seen[slot] = true;
        return {};
    }

    Reason identity(std::string_view rest) {
        const std::size_t index = current();
        if (state_[index].has_identity) return std::unexpected(fmt::format("second I: line for interface {}", index));
        split(rest, fields_);
        if (fields_.size() != 3) return std::unexpected("identity: expected bus, vendor and product ID in hex");
        std::uint16_t values[3];
        for (std::size_t i = 0; i < 3; ++i) {
            const auto value = number<std::uint16_t>(fields_[i], 16, 4);
            if (!value) return std::unexpected("identity: bad hex number " + shown(fields_[i]));
            values[i] = *value;
        }
        Interface& interface = interfaces_[index];
        interface.bus = values[0];
        interface.vendor_id = values[1];
        interface.product_id = values[2];
        state_[index].has_identity = true;
        return {};
    }

    // Reads the time and, except for X:, the counted bytes into the reused event_. An interface's
    // descriptor must come before its first event.
    Reason event(std::string_view rest, Event::Kind kind) {
        const std::size_t index = current();
        if (!state_[index].has_descriptor) return std::unexpected(no_descriptor(index));
        if (events_ == limits_.events) return std::unexpected(fmt::format("more than {} events", limits_.events));
        split(rest, fields_);
        if (fields_.empty()) return std::unexpected("missing time");
        const auto time = time_of(fields_[0]);
        if (!time) return std::unexpected("bad time " + shown(fields_[0]) + ", expected seconds.microseconds");
        // Equal times are allowed. The comparison runs across all interfaces, since the recording
        // has one common order.
        if (*time < last_time_) {
            return std::unexpected(fmt::format("time {} goes back before {}", fields_[0], time_field(last_time_)));
        }
        if (kind == Event::Kind::Gone) {
            if (fields_.size() != 1) return std::unexpected("X: takes only a time");
            // event_ still holds the bytes of the event before; for the other kinds counted_bytes
            // clears them.
            event_.bytes.clear();
        } else if (auto ok = counted_bytes(std::span(fields_).subspan(1), event_.bytes); !ok) {
            return std::unexpected(ok.error());
        }
        event_.kind = kind;
        event_.interface = index;
        event_.time = *time;
        last_time_ = *time;
        ++events_;
        // Set last: a line that failed above may have changed event_.bytes, but event() does not
        // show it.
        has_event_ = true;
        return {};
    }

    Limits limits_;
    std::vector<Interface> interfaces_;
    std::vector<State> state_;
    std::optional<std::size_t> current_;
    std::chrono::microseconds last_time_{0};
    std::size_t line_number_ = 0;
    std::uint64_t events_ = 0;
    // Views into the line being parsed, stale once the next is read; split() must refill it before
    // use.
    std::vector<std::string_view> fields_;
    Event event_;
    bool has_event_ = false;
};

namespace {

// The count and then the bytes, as counted_bytes reads them: 0x01 0xff becomes "2 01 ff". A byte
// takes three characters, hence the reserve.
std::string byte_fields(std::span<const std::uint8_t> bytes) {
    std::string out = std::to_string(bytes.size());
    out.reserve(out.size() + 3 * bytes.size());
    static constexpr char digits[] = "0123456789abcdef";
    for (const std::uint8_t byte : bytes) {
        out.push_back(' ');
        out.push_back(digits[byte >> 4]);
        out.push_back(digits[byte & 0x0f]);
    }
    return out;
}

}  // namespace

// The recording's text: `in` itself, or inflated from it when it begins as
// gzip does (a text recording never begins with that control character).
class Reader::State {
public:
    State(std::streambuf& in, std::size_t last_line, Limits limits) : parser_(limits), last_line_(last_line) {
        constexpr int gzip_magic = 0x1f;
        // sgetc() looks at the first character without consuming it, so whichever buffer is chosen
        // still reads from the start.
        if (in.sgetc() == gzip_magic) inflating_.emplace(in);
        // Points into this object when inflating, so a State must stay where it was built; Reader
        // keeps it on the heap.
        text_ = inflating_ ? &*inflating_ : &in;
    }

    std::expected<const Event*, ParseError> next() {
        while (number_ < last_line_) {
            const LineStatus status = read_line(*text_, line_, line_limit);
            if (status == LineStatus::End) break;
            ++number_;
            if (status == LineStatus::TooLong) {
                return std::unexpected(ParseError{number_, fmt::format("line longer than {} characters", line_limit)});
            }
            auto ok = parser_.line(line_, number_);
            // Only a last line without its line feed can have been cut short. If it still parses
            // it counts as whole; the same fault in a terminated line is an error.
            if (!ok && status == LineStatus::Unterminated) {
                cut_ = ParseError{number_, std::move(ok.error())};
                break;
            }
            if (!ok) return std::unexpected(ParseError{number_, std::move(ok.error())});
            if (const Event* event = parser_.event()) return event;
        }
        // When reading stopped at last_line_, the rest of the compressed data was not asked for,
        // so its state is not judged.
        if (inflating_ && number_ < last_line_) {
            // The inflating buffer reports damage as a plain end of text, so it has to be asked
            // here. Damage is an error even if a cut line was just noted.
            if (const auto& damage = inflating_->damage()) return std::unexpected(ParseError{number_ + 1, *damage});
            // A cut line found above keeps its own, more precise reason.
            if (inflating_->ended_early() && !cut_) cut_ = ParseError{number_ + 1, "the compressed file ends early"};
        }
        return nullptr;
    }

    Parser parser_;
    std::size_t number_ = 0;
    std::optional<ParseError> cut_;

private:
    std::size_t last_line_;
    std::optional<InflatingBuffer> inflating_;
    std::streambuf* text_ = nullptr;
    std::string line_;
};

Reader::Reader(std::streambuf& in, std::size_t last_line, Limits limits)
    : state_(std::make_unique<State>(in, last_line, limits)) {}
// Defined here because unique_ptr needs the complete State to delete it.
Reader::~Reader() = default;

std::expected<const Event*, ParseError> Reader::next() { return state_->next(); }
std::expected<void, ParseError> Reader::finish() const { return state_->parser_.finish(); }
const std::vector<Interface>& Reader::interfaces() const { return state_->parser_.interfaces(); }
std::size_t Reader::descriptor_line(std::size_t interface) const { return state_->parser_.descriptor_line(interface); }
std::size_t Reader::line() const { return state_->number_; }
const std::optional<ParseError>& Reader::cut() const { return state_->cut_; }

std::expected<Recording, ParseError> parse(std::istream& in, std::optional<ParseError>* cut, Limits limits) {
    // Reading goes straight to the buffer, so the stream's own state flags do not change.
    std::streambuf* buffer = in.rdbuf();
    if (buffer == nullptr) return std::unexpected(ParseError{1, "no input"});
    Reader reader(*buffer, Reader::all_lines, limits);
    Recording recording;
    for (;;) {
        auto event = reader.next();
        if (!event) return std::unexpected(std::move(event.error()));
        if (*event == nullptr) break;
        // Copied, because the reader overwrites its event at the next call.
        recording.events.push_back(**event);
    }
    if (auto whole = reader.finish(); !whole) return std::unexpected(std::move(whole.error()));
    // Reached only on success; after an error the caller's `cut` is left untouched.
    if (cut != nullptr) *cut = reader.cut();
    recording.interfaces = reader.interfaces();
    return recording;
}

// "a\nb" becomes "# a" and "# b". Empty text still gives one "# " line, and a line feed at the end
// adds an empty comment line.
std::string comment_lines(std::string_view text) {
    std::string out;
    for (;;) {
        const auto end = text.find('\n');
        out += "# ";
        out += escaped(text.substr(0, end));
        out += '\n';
        if (end == std::string_view::npos) return out;
        text.remove_prefix(end + 1);
    }
}

std::string note_lines(std::chrono::microseconds time, std::string_view text) {
    return std::string(note_prefix) + time_field(time) + ' ' + escaped(text) + '\n';
}

// For the text to be read back, interfaces must be written in index order from 0, and the
// descriptor must hold 1 to bytes_max bytes. Identities look like "I: 3 1234 00ab".
std::string interface_lines(std::size_t index, const Interface& interface) {
    std::string out = fmt::format("D: {}\nR: {}\nN: {}\nP: {}\nI: {:x} {:04x} {:04x}\n", index,
                                  byte_fields(interface.descriptor), escaped(interface.name), escaped(interface.path),
                                  interface.bus, interface.vendor_id, interface.product_id);
    if (interface.serial) out += "S: " + escaped(*interface.serial) + '\n';
    if (interface.manufacturer) out += "M: " + escaped(*interface.manufacturer) + '\n';
    if (!interface.location.empty()) out += "L: " + escaped(interface.location) + '\n';
    return out;
}

// `current` must match the interface the reader would be on. After interface_lines for interfaces
// 0 to 2 that is 2; starting from 0 would omit the D: line and credit interface 0's first event to
// interface 2. Times must not go backwards, or the parser refuses the line.
std::string event_lines(const Event& event, std::size_t& current) {
    std::string out;
    if (event.interface != current) {
        out = fmt::format("D: {}\n", event.interface);
        current = event.interface;
    }
    switch (event.kind) {
    case Event::Kind::Input: out += "E: " + time_field(event.time) + ' ' + byte_fields(event.bytes) + '\n'; break;
    case Event::Kind::Feature: out += "F: " + time_field(event.time) + ' ' + byte_fields(event.bytes) + '\n'; break;
    case Event::Kind::Gone: out += "X: " + time_field(event.time) + '\n'; break;
    }
    return out;
}

}  // namespace vorl::recording
