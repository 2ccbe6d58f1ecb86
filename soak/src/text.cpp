/*
 * Makes text fit for the reports and words the moments and failures they show. Both escapers run
 * their input through each_character, which replaces invalid UTF-8 and separates control
 * characters, so each of them only decides how to write what it is handed. The failure texts are
 * plain and are escaped by whoever places them in a report.
 */
#include <soak/reports.hpp>

#include <algorithm>
#include <cstdint>

#include <fmt/chrono.h>
#include <fmt/format.h>

namespace vorl::soak {

namespace {

// The length of the valid UTF-8 sequence at the start of `text`, 0 if none.
std::size_t utf8_sequence(std::string_view text) {
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
    // The first byte is read without a check, so the text must not be empty; each_character sees
    // to that.
    const std::uint8_t lead = byte(0);
    std::size_t length = 0;
    std::uint32_t code = 0;
    if (lead < 0x80) return 1;
    // The leads 0xC0 and 0xC1 are left out because they could only begin overlong forms.
    if (lead >= 0xC2 && lead <= 0xDF)
        length = 2, code = lead & 0x1Fu;
    else if (lead >= 0xE0 && lead <= 0xEF)
        length = 3, code = lead & 0x0Fu;
    else if (lead >= 0xF0 && lead <= 0xF4)
        length = 4, code = lead & 0x07u;
    else
        return 0;
    if (text.size() < length) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0u) != 0x80u) return 0;
        // Each continuation byte adds six bits: for C3 A9 the lead gives 3, and 3 * 64 + 0x29 is
        // 0xE9.
        code = (code << 6) | (byte(i) & 0x3Fu);
    }
    // Overlong forms, surrogates and code points past U+10FFFF are not UTF-8.
    if ((length == 3 && code < 0x800) || (length == 4 && (code < 0x10000 || code > 0x10FFFF))) return 0;
    if (code >= 0xD800 && code <= 0xDFFF) return 0;
    return length;
}

// Calls `plain(sequence)` for each valid character and `control(code)` for
// C0, DEL and C1 controls; invalid bytes become U+FFFD.
template <class Plain, class Control>
void each_character(std::string_view text, Plain plain, Control control) {
    while (!text.empty()) {
        const std::size_t n = utf8_sequence(text);
        if (n == 0) {
            plain(std::string_view("\xEF\xBF\xBD"));
            // Only one byte is dropped, so a valid character right after a broken sequence is
            // kept.
            text.remove_prefix(1);
            continue;
        }
        const auto first = static_cast<std::uint8_t>(text[0]);
        // C1 controls are encoded as C2 followed by 80 to 9F, so the second byte is itself the
        // code.
        const auto second = n == 2 ? static_cast<std::uint8_t>(text[1]) : 0u;
        if (first < 0x20 || first == 0x7F)
            control(static_cast<unsigned>(first));
        else if (first == 0xC2 && second >= 0x80 && second <= 0x9F)
            control(static_cast<unsigned>(second));
        else
            plain(text.substr(0, n));
        text.remove_prefix(n);
    }
}

}  // namespace

// Suits both element text and quoted attribute values. XML 1.0 does not allow most control
// characters even as references, so they are spelled out: escape becomes the four characters \x1b,
// while a tab becomes &#9;.
std::string markup_escaped(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    each_character(
        text,
        [&](std::string_view c) {
            // The first byte is enough to decide, since a longer sequence starts above 0x7F and
            // cannot match these characters.
            switch (c[0]) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
            }
        },
        [&](unsigned code) {
            // Line breaks and tabs stay what they are (as references, so that
            // attribute values keep them too).
            if (code == '\n' || code == '\t')
                out += fmt::format("&#{};", code);
            else
                out += fmt::format("\\x{:02x}", code);
        });
    return out;
}

std::string json_quoted(std::string_view text) {
    std::string out = "\"";
    each_character(
        text,
        [&](std::string_view c) {
            if (c[0] == '"' || c[0] == '\\') out += '\\';
            out += c;
        },
        [&](unsigned code) { out += fmt::format("\\u{:04x}", code); });
    out += '"';
    return out;
}

std::string utc_text(WallTime time) {
    const auto ms = std::chrono::time_point_cast<std::chrono::milliseconds>(time);
    // The seconds are floored and the milliseconds appended separately, padded to three digits: 7
    // ms is written as .007.
    return fmt::format("{:%Y-%m-%dT%H:%M:%S}.{:03}Z", std::chrono::floor<std::chrono::seconds>(ms),
                       (ms.time_since_epoch() % std::chrono::seconds(1)).count());
}

std::string violation_text(const RunResult& run, const Violation& violation) {
    std::string text = fmt::format("{} at {}", violation.value, moment_text(violation.at));
    if (const auto wall = run.wall(violation.at)) text += fmt::format(" ({})", utc_text(*wall));
    return text;
}

// Says why a run failed, with its own ending ahead of any unit's failure. For a run that came to
// its end the text is empty when no unit failed.
std::string failure_text(const RunResult& result) {
    const auto first = result.first_failure();
    std::string unit_failure;
    if (first) {
        const auto& id = first->unit->identity;
        unit_failure = fmt::format("unit {} failed {}: {}", id.serial.empty() ? id.key : id.serial,
                                   name(first->criterion->criterion), violation_text(result, *first->criterion->first));
    }
    switch (result.ending) {
    case Ending::Interrupted: {
        std::string text = fmt::format("interrupted after {} of {}", duration_text(result.elapsed),
                                       duration_text(result.criteria.duration));
        return first ? text + "; first failure: " + unit_failure : text;
    }
    case Ending::NoUnit:
        // The wait named is the shorter of the elapsed time and the silence limit.
        return fmt::format("no unit under {} was present within {}", result.selection,
                           duration_text(std::min(result.elapsed, result.criteria.max_silence)));
    default: return unit_failure;
    }
}

}  // namespace vorl::soak
