/*
 * Turns the text of the environment variables into a Settings value, stopping at the first one
 * that does not parse. Each variable goes through lookup_set, which treats empty as unset, then
 * through parse_number or parse_fault where it is not plain text, and is stored only after its
 * checks, so defaults stay for the rest. The lookup is passed in, which lets a caller supply
 * values without touching the real environment. The unit count has to be read before the fault
 * unit, whose range depends on it.
 */
#include <emulated_device/settings.hpp>

#include <array>
#include <charconv>
#include <cstdlib>
#include <limits>
#include <string>

namespace vorl::emulated {
namespace {

// One row serves both directions, name to kind and kind to name, and holds the texts for the error
// message. Rows without max_arg leave the last two fields empty.
struct FaultEntry {
    std::string_view name;
    FaultKind kind;
    std::optional<std::uint64_t> max_arg;  // nothing: takes no argument
    std::string_view arg_meaning;
    std::string_view example;
};

// No upper bound beyond what 64 bits hold; longer numbers already fail in parse_number.
constexpr std::uint64_t any = std::numeric_limits<std::uint64_t>::max();

// FaultKind::None has no row, so fault_name falls through to "none" while parse_fault refuses that
// word as unknown. A new kind needs a row here and a larger array size; without the row it cannot
// be selected and is also reported as "none".
constexpr std::array<FaultEntry, 22> fault_table{{
    {"silent", FaultKind::Silent, std::nullopt, {}, {}},
    {"short", FaultKind::Short, 20, "a report size 0..20", "short:12"},
    {"bad-state", FaultKind::BadState, std::nullopt, {}, {}},
    {"vanish", FaultKind::Vanish, any, "a report count", "vanish:100"},
    {"underflow", FaultKind::Underflow, any, "a report count 1..", "underflow:500"},
    {"usb-underflow", FaultKind::UsbUnderflow, any, "a report count 1..", "usb-underflow:5000"},
    {"no-answer", FaultKind::NoAnswer, std::nullopt, {}, {}},
    {"stale-noop", FaultKind::StaleNoop, std::nullopt, {}, {}},
    {"nack", FaultKind::Nack, 255, "a code byte 0..255", "nack:5"},
    {"repeat-chunk", FaultKind::RepeatChunk, std::nullopt, {}, {}},
    {"change-total", FaultKind::ChangeTotal, std::nullopt, {}, {}},
    {"short-report", FaultKind::ShortReport, std::nullopt, {}, {}},
    {"short-len", FaultKind::ShortLen, std::nullopt, {}, {}},
    {"kind9", FaultKind::Kind9, std::nullopt, {}, {}},
    {"wrong-kind", FaultKind::WrongKind, std::nullopt, {}, {}},
    {"old-config", FaultKind::OldConfig, std::nullopt, {}, {}},
    {"old-identity", FaultKind::OldIdentity, std::nullopt, {}, {}},
    {"never-back", FaultKind::NeverBack, std::nullopt, {}, {}},
    {"vanish-write", FaultKind::VanishWrite, std::nullopt, {}, {}},
    {"big-answer", FaultKind::BigAnswer, std::nullopt, {}, {}},
    {"vanish-answer", FaultKind::VanishAnswer, any, "an answer report count", "vanish-answer:3"},
    {"no-access", FaultKind::NoAccess, std::nullopt, {}, {}},
}};

std::string quoted(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    out += text;
    out += '"';
    return out;
}

// Plain decimal digits only: no sign, no blanks, no trailing text.
template <class T>
std::optional<T> parse_number(std::string_view text) {
    if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
    T value{};
    // A number too large for T comes back as an error in `ec`, not as a wrapped value: 4294967296
    // is refused for a 32-bit rate. In "12ms" parsing stops at the "m", so `end` falls short of
    // the text and the value is refused.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<std::string> lookup_set(const Lookup& lookup, std::string_view name) {
    auto value = lookup(name);
    if (value && value->empty()) return std::nullopt;
    return value;
}

std::string bad_value(std::string_view variable, std::string_view value, std::string_view expected) {
    return std::string(variable) + ": invalid value " + quoted(value) + ", expected " + std::string(expected);
}

}  // namespace

std::expected<Fault, std::string> parse_fault(std::string_view text) {
    const auto colon = text.find(':');
    // Without a colon, find gives npos and substr takes the whole text. "short:12" splits into
    // "short" and "12". "silent:" has an argument that is empty, not missing, and is refused like
    // "silent:1".
    const std::string_view name = text.substr(0, colon);
    const std::optional<std::string_view> arg =
        colon == std::string_view::npos ? std::nullopt : std::optional(text.substr(colon + 1));

    // Quotes the whole text, argument included, so the message shows what was set even when only
    // one half is wrong.
    const auto invalid = [&](std::string_view reason) {
        return std::unexpected(std::string(fault_variable) + ": invalid value " + quoted(text) + ": " +
                               std::string(reason));
    };
    for (const FaultEntry& entry : fault_table) {
        if (entry.name != name) continue;
        if (!entry.max_arg) {
            if (arg) return invalid(std::string(name) + " takes no argument");
            return Fault{entry.kind, 0};
        }
        const auto value = arg ? parse_number<std::uint64_t>(*arg) : std::nullopt;
        const bool zero_interval = entry.kind == FaultKind::Underflow && value == 0u;
        // A missing argument, one that is not a number and one out of range share this message.
        // "short:21" exceeds 20 and gives: short needs a report size 0..20, as in short:12.
        if (!value || *value > *entry.max_arg || zero_interval) {
            return invalid(std::string(name) + " needs " + std::string(entry.arg_meaning) + ", as in " +
                           std::string(entry.example));
        }
        return Fault{entry.kind, *value};
    }
    return invalid("unknown fault " + quoted(name));
}

std::string_view fault_name(FaultKind kind) {
    for (const FaultEntry& entry : fault_table) {
        if (entry.kind == kind) return entry.name;
    }
    return "none";
}

std::expected<Settings, std::string> settings_from(const Lookup& lookup) {
    Settings settings;

    if (const auto text = lookup_set(lookup, units_variable)) {
        const auto units = parse_number<unsigned>(*text);
        if (!units || *units < 1 || *units > max_units) {
            return std::unexpected(
                bad_value(units_variable, *text, "a number of units 1.." + std::to_string(max_units)));
        }
        settings.units = *units;
    }
    if (const auto text = lookup_set(lookup, rate_variable)) {
        const auto rate = parse_number<std::uint32_t>(*text);
        if (!rate) return std::unexpected(bad_value(rate_variable, *text, "reports per second (0 = unpaced)"));
        settings.rate = *rate;
    }
    if (const auto text = lookup_set(lookup, limit_variable)) {
        const auto limit = parse_number<std::uint64_t>(*text);
        if (!limit) return std::unexpected(bad_value(limit_variable, *text, "a number of reports"));
        settings.limit = *limit;
    }
    if (const auto text = lookup_set(lookup, restart_variable)) {
        const auto delay = parse_number<std::uint32_t>(*text);
        if (!delay) return std::unexpected(bad_value(restart_variable, *text, "milliseconds"));
        settings.restart_delay = std::chrono::milliseconds(*delay);
    }
    if (const auto text = lookup_set(lookup, fault_variable)) {
        auto fault = parse_fault(*text);
        // Passed on as it is, since parse_fault has already put the variable's name in front.
        if (!fault) return std::unexpected(std::move(fault.error()));
        settings.fault = *fault;
    }
    if (const auto text = lookup_set(lookup, fault_unit_variable)) {
        const auto unit = parse_number<unsigned>(*text);
        // Checked against the units in use, not max_units: with three units, 4 is refused, because
        // the fault would strike no device. With the default of one unit, only 1 is accepted.
        if (!unit || *unit < 1 || *unit > settings.units) {
            return std::unexpected(
                bad_value(fault_unit_variable, *text, "a unit number 1.." + std::to_string(settings.units)));
        }
        settings.fault_unit = *unit;
    }
    // Any text that is not empty is taken as a path; the file is not opened here, so a path that
    // cannot be written shows no error at this point.
    if (auto text = lookup_set(lookup, wire_variable)) settings.wire = std::filesystem::path(std::move(*text));
    return settings;
}

std::expected<Settings, std::string> settings_from_environment() {
    return settings_from([](std::string_view name) -> std::optional<std::string> {
        // getenv needs a terminating zero, which a string_view does not promise, hence the
        // temporary string. The result points into the environment and is copied before returning,
        // so later changes there do not reach the settings.
        const char* value = std::getenv(std::string(name).c_str());
        if (value == nullptr) return std::nullopt;
        return std::string(value);
    });
}

}  // namespace vorl::emulated
