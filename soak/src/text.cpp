/*
 * Makes the texts the reports share: escaping for markup and JSON, UTC times, and the sentences
 * that describe violations and failures. Both escapers walk their input through each_character,
 * which replaces broken UTF-8 and hands control characters to a separate callback, so their output
 * is valid UTF-8 whatever a device sends. failure_text builds on violation_text, which adds the
 * wall time when the run knows it.
 */
#include <soak/reports.hpp>

#include <algorithm>
#include <cstdint>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <text/characters.hpp>

namespace vorl::soak {

namespace {

// Calls `plain(sequence)` for each valid character and `control(code)` for
// each control character (<text/characters.hpp>); a byte that is not part
// of valid UTF-8 becomes U+FFFD.
template <class Plain, class Control>
void each_character(std::string_view text, Plain plain, Control control) {
    text::each_character(text, [&](const text::Character& c) {
        if (!c.valid)
            plain(std::string_view("\xEF\xBF\xBD"));
        else if (text::is_control(c.code))
            control(static_cast<unsigned>(c.code));
        else
            plain(c.bytes);
    });
}

}  // namespace

std::string markup_escaped(std::string_view text) {
    std::string out;
    // Enough for text that needs no escaping; references make it grow.
    out.reserve(text.size());
    each_character(
        text,
        [&](std::string_view c) {
            // The first byte is enough to decide, since bytes of longer UTF-8 sequences are all
            // 0x80 or higher and match no case.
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
    // Cut to milliseconds once, so that the seconds and the fraction come from the same value.
    const auto ms = std::chrono::time_point_cast<std::chrono::milliseconds>(time);
    return fmt::format("{:%Y-%m-%dT%H:%M:%S}.{:03}Z", std::chrono::floor<std::chrono::seconds>(ms),
                       (ms.time_since_epoch() % std::chrono::seconds(1)).count());
}

std::string violation_text(const RunResult& run, const Violation& violation) {
    std::string text = fmt::format("{} at {}", violation.value, moment_text(violation.at));
    if (const auto wall = run.wall(violation.at)) text += fmt::format(" ({})", utc_text(*wall));
    return text;
}

std::string failure_text(const RunResult& result) {
    const auto first = result.first_failure();
    std::string unit_failure;
    if (first) {
        const auto& id = first->unit->identity;
        unit_failure = fmt::format("unit {} failed {}: {}", id.serial.empty() ? id.key : id.serial,
                                   name(first->criterion->criterion), violation_text(result, *first->criterion->first));
    }
    // How the run ended goes before what a unit did: an interrupted run says so first and adds the
    // unit's failure behind it. A run that ended normally without a failure gives an empty text.
    switch (result.ending) {
    case Ending::Interrupted: {
        std::string text = fmt::format("interrupted after {} of {}", duration_text(result.elapsed),
                                       duration_text(result.criteria.duration));
        return first ? text + "; first failure: " + unit_failure : text;
    }
    // Names the shorter of the two times: a run of 10 s with a 3 s silence limit says "within 3
    // s", in duration_text's form.
    case Ending::NoUnit:
        return fmt::format("no unit under {} was present within {}", result.selection,
                           duration_text(std::min(result.elapsed, result.criteria.max_silence)));
    default: return unit_failure;
    }
}

}  // namespace vorl::soak
