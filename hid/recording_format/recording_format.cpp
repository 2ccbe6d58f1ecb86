#include <hid/recording_format.hpp>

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

enum class LineStatus { Line, End, TooLong };

// The next line of `in` without its line feed (and a carriage return before
// it). A line longer than `limit` is refused as soon as it is known to be,
// before the rest of it is read.
LineStatus read_line(std::streambuf& in, std::string& line, std::size_t limit) {
    line.clear();
    for (;;) {
        const auto c = in.sbumpc();
        if (c == std::char_traits<char>::eof()) return line.empty() ? LineStatus::End : LineStatus::Line;
        if (c == '\n') break;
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
        if (byte < 0x20 || byte >= 0x7f || c == '"' || c == '\\') {
            out += fmt::format("\\x{:02x}", byte);
        } else {
            out.push_back(c);
        }
    }
    if (text.size() > most) out += "...";
    return '"' + out + '"';
}

std::vector<std::string_view> tokens(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        if (text[pos] == ' ' || text[pos] == '\t') {
            ++pos;
            continue;
        }
        const auto end = std::min(text.find_first_of(" \t", pos), text.size());
        out.push_back(text.substr(pos, end - pos));
        pos = end;
    }
    return out;
}

template <class T>
std::optional<T> number(std::string_view token, int base, std::size_t max_digits) {
    if (token.empty() || token.size() > max_digits) return std::nullopt;
    T value{};
    const auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), value, base);
    if (ec != std::errc{} || end != token.data() + token.size()) return std::nullopt;
    return value;
}

std::optional<std::uint8_t> hex_byte(std::string_view token) {
    if (token.size() != 2) return std::nullopt;
    return number<std::uint8_t>(token, 16, 2);
}

// "seconds.microseconds", six digits after the point.
std::optional<std::chrono::microseconds> time_of(std::string_view token) {
    const auto point = token.find('.');
    if (point == std::string_view::npos || token.size() - point - 1 != 6) return std::nullopt;
    const auto seconds = number<std::uint64_t>(token.substr(0, point), 10, 10);
    const auto micros = number<std::uint64_t>(token.substr(point + 1), 10, 6);
    if (!seconds || !micros) return std::nullopt;
    return std::chrono::microseconds(static_cast<std::int64_t>(*seconds * 1'000'000 + *micros));
}

using Reason = std::expected<void, std::string>;

// "<len> <hex bytes>": the count and the bytes that follow must agree.
std::expected<Bytes, std::string> counted_bytes(std::span<const std::string_view> fields) {
    if (fields.empty()) return std::unexpected("missing byte count");
    const auto count = number<std::size_t>(fields[0], 10, 5);
    if (!count) return std::unexpected("bad byte count " + shown(fields[0]));
    if (*count > bytes_max)
        return std::unexpected(fmt::format("byte count {} over the limit of {}", *count, bytes_max));
    if (fields.size() - 1 != *count) {
        return std::unexpected(fmt::format("byte count {} but {} bytes follow", *count, fields.size() - 1));
    }
    Bytes bytes;
    bytes.reserve(*count);
    for (const auto field : fields.subspan(1)) {
        const auto byte = hex_byte(field);
        if (!byte) return std::unexpected("bad hex byte " + shown(field));
        bytes.push_back(*byte);
    }
    return bytes;
}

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
        const auto byte = i + 3 < text.size() && text[i + 1] == 'x' ? hex_byte(text.substr(i + 2, 2)) : std::nullopt;
        if (!byte) return std::unexpected("bad escape in " + shown(text.substr(i)));
        out.push_back(static_cast<char>(*byte));
        i += 3;
    }
    return out;
}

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

std::string time_field(std::chrono::microseconds time) {
    const auto us = time.count();
    return fmt::format("{:06}.{:06}", us / 1'000'000, us % 1'000'000);
}

// --- the parser -------------------------------------------------------------

class Parser {
public:
    Reason line(std::string_view text, std::size_t number) {
        line_number_ = number;
        if (text.empty() || text.front() == '#') return {};
        if (text.size() < 2 || text[1] != ':') return std::unexpected("unknown line " + shown(text));
        std::string_view rest = text.substr(2);
        if (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
        switch (text[0]) {
        case 'D': return select(rest);
        case 'R': return descriptor(rest);
        case 'N': return set_text(rest, "N", [](Interface& i) -> std::string& { return i.name; });
        case 'P': return set_text(rest, "P", [](Interface& i) -> std::string& { return i.path; });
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

    std::expected<Recording, ParseError> finish() {
        if (recording_.interfaces.empty()) return std::unexpected(ParseError{1, "no interface in the recording"});
        for (std::size_t i = 0; i < recording_.interfaces.size(); ++i) {
            if (!state_[i].has_descriptor) {
                return std::unexpected(ParseError{state_[i].introduced_at, no_descriptor(i)});
            }
        }
        return std::move(recording_);
    }

private:
    struct State {
        std::size_t introduced_at = 0;
        bool has_descriptor = false;
        bool has_identity = false;
        std::array<bool, 5> seen{};  // N, P, S, M, L
    };

    static std::string no_descriptor(std::size_t index) {
        return fmt::format("interface {} has no report descriptor (R:)", index);
    }

    // Lines before the first D: are about interface 0.
    std::size_t current() {
        if (!current_) add_interface();
        return *current_;
    }

    void add_interface() {
        recording_.interfaces.emplace_back();
        state_.push_back(State{.introduced_at = line_number_});
        current_ = recording_.interfaces.size() - 1;
    }

    Reason select(std::string_view rest) {
        const auto fields = tokens(rest);
        const auto index = fields.size() == 1 ? number<std::size_t>(fields[0], 10, 4) : std::nullopt;
        if (!index) return std::unexpected("bad interface index " + shown(rest));
        const std::size_t count = recording_.interfaces.size();
        if (*index < count) {
            current_ = *index;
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
        const auto fields = tokens(rest);
        auto bytes = counted_bytes(fields);
        if (!bytes) return std::unexpected("descriptor: " + bytes.error());
        if (bytes->empty()) return std::unexpected("descriptor: empty");
        recording_.interfaces[index].descriptor = std::move(*bytes);
        state_[index].has_descriptor = true;
        return {};
    }

    template <class Field>
    Reason set_text(std::string_view rest, std::string_view prefix, Field field) {
        const std::size_t index = current();
        const std::size_t slot = std::string_view("NPSML").find(prefix[0]);
        if (state_[index].seen.at(slot))
            return std::unexpected(fmt::format("second {}: line for interface {}", prefix, index));
        auto text = unescaped(rest);
        if (!text) return std::unexpected(text.error());
        field(recording_.interfaces[index]) = std::move(*text);
        state_[index].seen[slot] = true;
        return {};
    }

    Reason identity(std::string_view rest) {
        const std::size_t index = current();
        if (state_[index].has_identity) return std::unexpected(fmt::format("second I: line for interface {}", index));
        const auto fields = tokens(rest);
        if (fields.size() != 3) return std::unexpected("identity: expected bus, vendor and product ID in hex");
        std::uint16_t values[3];
        for (std::size_t i = 0; i < 3; ++i) {
            const auto value = number<std::uint16_t>(fields[i], 16, 4);
            if (!value) return std::unexpected("identity: bad hex number " + shown(fields[i]));
            values[i] = *value;
        }
        Interface& interface = recording_.interfaces[index];
        interface.bus = values[0];
        interface.vendor_id = values[1];
        interface.product_id = values[2];
        state_[index].has_identity = true;
        return {};
    }

    Reason event(std::string_view rest, Event::Kind kind) {
        const std::size_t index = current();
        if (!state_[index].has_descriptor) return std::unexpected(no_descriptor(index));
        const auto fields = tokens(rest);
        if (fields.empty()) return std::unexpected("missing time");
        const auto time = time_of(fields[0]);
        if (!time) return std::unexpected("bad time " + shown(fields[0]) + ", expected seconds.microseconds");
        if (*time < last_time_) {
            return std::unexpected(fmt::format("time {} goes back before {}", fields[0], time_field(last_time_)));
        }
        Event event{.kind = kind, .interface = index, .time = *time, .bytes = {}};
        if (kind == Event::Kind::Gone) {
            if (fields.size() != 1) return std::unexpected("X: takes only a time");
        } else {
            auto bytes = counted_bytes(std::span(fields).subspan(1));
            if (!bytes) return std::unexpected(bytes.error());
            event.bytes = std::move(*bytes);
        }
        last_time_ = *time;
        recording_.events.push_back(std::move(event));
        return {};
    }

    Recording recording_;
    std::vector<State> state_;
    std::optional<std::size_t> current_;
    std::chrono::microseconds last_time_{0};
    std::size_t line_number_ = 0;
};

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

std::expected<Recording, ParseError> parse(std::istream& in) {
    std::streambuf* buffer = in.rdbuf();
    if (buffer == nullptr) return std::unexpected(ParseError{1, "no input"});
    Parser parser;
    std::string line;
    std::size_t number = 0;
    for (;;) {
        const LineStatus status = read_line(*buffer, line, line_limit);
        if (status == LineStatus::End) break;
        ++number;
        if (status == LineStatus::TooLong) {
            return std::unexpected(ParseError{number, fmt::format("line longer than {} characters", line_limit)});
        }
        if (auto ok = parser.line(line, number); !ok) return std::unexpected(ParseError{number, std::move(ok.error())});
    }
    return parser.finish();
}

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

std::string interface_lines(std::size_t index, const Interface& interface) {
    std::string out = fmt::format("D: {}\nR: {}\nN: {}\nP: {}\nI: {:x} {:04x} {:04x}\n", index,
                                  byte_fields(interface.descriptor), escaped(interface.name), escaped(interface.path),
                                  interface.bus, interface.vendor_id, interface.product_id);
    if (interface.serial) out += "S: " + escaped(*interface.serial) + '\n';
    if (interface.manufacturer) out += "M: " + escaped(*interface.manufacturer) + '\n';
    if (!interface.location.empty()) out += "L: " + escaped(interface.location) + '\n';
    return out;
}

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
