/*
 * Turns a failure into one English sentence that says what went wrong and, except for searches and
 * opening the source, during which operation and with which unit. sentence() is the entry point:
 * what_happened() picks the wording by kind and leaves the kinds with more facts to helpers, then
 * doing() and unit_words() supply the ending. The functions only read the failure and share no
 * state. They return fragments without a full stop, and the optional ones begin with their own
 * space, so an empty fragment leaves no gap in the sentence.
 */
#include "failure_text.hpp"

#include <algorithm>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <shared/command.hpp>
#include <shared/interfaces.hpp>

namespace vorl::c_api {

using units::ConfigFault;
using units::Failure;
using units::FailureKind;
using units::Operation;
using units::ProtocolFault;

namespace {

namespace tags = shared::config::tag::tags;

// Each phrase is placed after "while" in sentence(), so a new one must read well there, as in
// "while reading telemetry".
std::string_view doing(Operation operation) {
    switch (operation) {
    case Operation::OpenSource: return "opening the source of units";
    case Operation::List: return "listing the units";
    case Operation::Search: return "looking for the unit";
    case Operation::Open: return "opening the unit";
    case Operation::Exchange: return "talking to the unit";
    case Operation::ReadConfig: return "reading the configuration";
    case Operation::ReadHardware: return "reading the hardware information";
    case Operation::WriteConfig: return "changing the configuration";
    case Operation::ResetConfig: return "restoring the default configuration";
    case Operation::Reboot: return "restarting the unit";
    case Operation::AwaitConfig: return "waiting for the unit to restart";
    case Operation::AwaitLeaving: return "waiting for the unit to leave the bus";
    case Operation::AwaitReturn: return "waiting for the unit to come back";
    case Operation::ReadTelemetry: return "reading telemetry";
    case Operation::Lock: return "taking the unit's lock";
    }
    return "talking to the unit";
}

// The result is appended directly to "no VORL unit", hence the leading space. Any other kind of
// choice gives an empty string, and the sentence then speaks of no VORL unit at all.
std::string choice_words(const units::UnitChoice& choice) {
    if (const auto* by_serial = std::get_if<units::UnitWithSerial>(&choice)) {
        return fmt::format(" with serial \"{}\"", by_serial->serial);
    }
    if (const auto* by_path = std::get_if<units::UnitAtPath>(&choice)) return fmt::format(" at path {}", by_path->path);
    if (const auto* by_location = std::get_if<units::UnitAtLocation>(&choice)) {
        return fmt::format(" at location {}", by_location->location);
    }
    return "";
}

std::string not_found(const Failure& failure) {
    // The order of these tests matters, since the long text below is right only for a search that
    // ran. A source that was never listed explains itself in detail, and a failure with a layer
    // concerns opening the interface.
    if (failure.never_listed) return failure.detail;
    if (failure.layer) return "the unit's interface was not there to open";
    // The unit of a handle, no longer listed.
    if (failure.operation != Operation::Search) return "the unit is not present any more";
    // Looking for serial C3 while A1 and B2 are present gives: no VORL unit with serial "C3" is
    // present under the ID, followed by "; serials present: A1, B2". Each addition brings its own
    // semicolon and is left out when its list is empty.
    std::string text = fmt::format("no VORL unit{} is present under {}", choice_words(failure.choice), failure.id);
    if (!failure.serials.empty()) text += fmt::format("; serials present: {}", fmt::join(failure.serials, ", "));
    if (!failure.other_ids.empty()) {
        text += fmt::format("; a matching unit is present under {}", fmt::join(failure.other_ids, ", "));
    }
    return text;
}

std::string_view protocol_words(ProtocolFault fault) {
    switch (fault) {
    case ProtocolFault::PayloadTooLarge: return "the command is longer than a message may be";
    case ProtocolFault::NoResponse: return "no answer came";
    case ProtocolFault::BadHeader: return "an answer without a valid header";
    case ProtocolFault::BadLength: return "an answer shorter than its header says";
    case ProtocolFault::BadKind: return "an answer of no known kind";
    case ProtocolFault::UnexpectedData: return "data where an acknowledgement was awaited";
    case ProtocolFault::BadChunk: return "a chunk that does not fit its message";
    case ProtocolFault::InconsistentLength: return "chunks that disagree about the message's length";
    case ProtocolFault::UnexpectedResponse: return "an answer of another kind than the one asked for";
    case ProtocolFault::BadConfig: return "a configuration that does not decode";
    case ProtocolFault::BadHardware: return "hardware information that does not decode";
    // None leaves the switch and shares the general wording below with any value that has no case.
    case ProtocolFault::None: break;
    }
    return "an answer that cannot be understood";
}

std::string problem_words(const units::FieldProblem& problem) {
    using What = units::FieldProblem::What;
    const std::string_view field = field_name(problem.tag);
    switch (problem.what) {
    case What::NumberSize: return fmt::format("{} is {} bytes long, a 16-bit number takes 2", field, problem.size);
    case What::ZeroId: return fmt::format("{} may not be 0", field);
    case What::Empty: return fmt::format("{} is empty", field);
    case What::TooLong: return fmt::format("{} is {} bytes long, at most {} fit", field, problem.size, problem.limit);
    // Here size and limit count UTF-16 units, not bytes as in the cases above. A character outside
    // the Basic Multilingual Plane takes two units, so the number can exceed the count of visible
    // characters.
    case What::TooManyUnits:
        return fmt::format("{} is {} UTF-16 units long, at most {} fit", field, problem.size, problem.limit);
    }
    return std::string(field);
}

std::string invalid_config(const Failure& failure) {
    // The two special faults are tested first because their facts lie in members of their own: the
    // taken serial with the paths sharing it, or the detail of the invalid default. Only after
    // them are the listed problems considered.
    if (failure.config == ConfigFault::SerialTaken) {
        return fmt::format("serial \"{}\" is already the serial of another unit present ({})", failure.taken_serial,
                           fmt::join(failure.sharing_paths, ", "));
    }
    if (failure.config == ConfigFault::InvalidDefault) {
        return "the default configuration made of the unit's hardware identifier is invalid: " + failure.detail;
    }
    std::vector<std::string> problems;
    for (const units::FieldProblem& problem : failure.problems) problems.push_back(problem_words(problem));
    // Without listed problems the text falls back to the single field and its detail, or to the
    // detail alone. When problems are listed they are all joined with semicolons, and field and
    // detail are not used.
    if (problems.empty()) {
        if (failure.field) return fmt::format("invalid value for {}: {}", field_name(*failure.field), failure.detail);
        return "invalid configuration: " + failure.detail;
    }
    return fmt::format("invalid configuration: {}", fmt::join(problems, "; "));
}

// Returns the first entry with the tag, or null when there is none. The pointer leads into the
// given vector and is valid only as long as that vector is not changed.
const shared::config::Tlv* entry_of(const std::vector<shared::config::Tlv>& entries, shared::config::ConfigTag tag) {
    const auto found = std::ranges::find(entries, tag, &shared::config::Tlv::tag);
    return found == entries.end() ? nullptr : &*found;
}

// Compares by tag in two passes: the first notes expected entries that are missing or have another
// value, the second notes reported ones that were not expected. If A=1 and B=2 were expected and
// A=1, B=3 and C=4 reported, the text names B and C. Without a reported configuration nothing is
// added.
std::string entries_differing(const Failure& failure) {
    if (!failure.reported) return "";
    std::vector<std::string> names;
    // Keeps each name once, in the order found, and uses the tag's debug form when it has no name.
    const auto note = [&](shared::config::ConfigTag tag) {
        std::string name(tag.name().value_or(tag.debug()));
        if (std::ranges::find(names, name) == names.end()) names.push_back(std::move(name));
    };
    for (const auto& entry : failure.expected) {
        const auto* reported = entry_of(*failure.reported, entry.tag);
        if (reported == nullptr || !(reported->value == entry.value)) note(entry.tag);
    }
    for (const auto& entry : *failure.reported) {
        if (entry_of(failure.expected, entry.tag) == nullptr) note(entry.tag);
    }
    if (names.empty()) return " (its entries are in another order)";
    return fmt::format(" (differing: {})", fmt::join(names, ", "));
}

std::string what_happened(const Failure& failure) {
    switch (failure.kind) {
    case FailureKind::NotFound: return not_found(failure);
    case FailureKind::Ambiguous:
        return fmt::format("{} units match (serials: {})", failure.matching, fmt::join(failure.serials, ", "));
    case FailureKind::Permission:
        return "the system refused access to the unit" + (failure.layer ? ": " + failure.layer->text() : "");
    case FailureKind::Timeout:
        // Timeout covers two situations: an exchange that got no answer, recognised by the
        // protocol fault, and a wait for the unit to return. Both give the waited time in
        // milliseconds.
        if (failure.protocol == ProtocolFault::NoResponse) {
            return fmt::format("the unit did not answer within {} ms", failure.waited.count());
        }
        return fmt::format("the unit was not back within {} ms", failure.waited.count());
    case FailureKind::Disconnected: return "the unit went away";
    case FailureKind::Rejected:
        // The unit's own refusal code is the most precise reason and goes first; the text of the
        // layer below is used only without one.
        if (failure.nack)
            return fmt::format("the unit refused the request ({})", shared::hid::command::name(*failure.nack));
        if (failure.layer) return failure.layer->text();
        return "the unit refused the request";
    case FailureKind::Protocol: {
        std::string text = fmt::format("the unit's answer cannot be understood: {}", protocol_words(failure.protocol));
        if (!failure.detail.empty()) text += " (" + failure.detail + ")";
        return text;
    }
    case FailureKind::Verification:
        return "the unit came back with another configuration than the one written" + entries_differing(failure);
    case FailureKind::InvalidConfig: return invalid_config(failure);
    case FailureKind::Cancelled: return "the wait for the restart was cancelled";
    case FailureKind::EndOfStream: return failure.detail.empty() ? "the telemetry stream ended" : failure.detail;
    case FailureKind::Locked:
        // The holder may be unknown, so it has to be tested before its program, pid and start time
        // are read.
        if (!failure.holder)
            return fmt::format("another process holds the unit's lock ({} ms waited)", failure.waited.count());
        return fmt::format("the unit's lock is held by {} (pid {}) since {} ({} ms waited)", failure.holder->program,
                           failure.holder->pid, failure.holder->since, failure.waited.count());
    case FailureKind::Io:
        // A missing recording is tested first so that the reader learns its name from detail, even
        // if a layer also has a text.
        if (failure.no_such_recording) return "no such recording: " + failure.detail;
        if (failure.layer) return failure.layer->text();
        return failure.detail;
    }
    return failure.detail;
}

// The serial is preferred and the location is used for a unit without one. With both empty the
// sentence ends after the operation.
std::string unit_words(const units::UnitRef& unit) {
    if (!unit.serial.empty()) return fmt::format(" (unit with serial \"{}\")", unit.serial);
    if (!unit.location.empty()) return fmt::format(" (unit at location {})", unit.location);
    return "";
}

}  // namespace

// These names appear in the sentences here and are also what vorl_last_error_text() returns for
// VORL_FACT_FIELD, so changing one changes both. The views refer to string literals and stay valid
// for the whole run.
std::string_view field_name(shared::config::ConfigTag tag) {
    if (tag == tags::VendorId) return "vendor_id";
    if (tag == tags::ProductId) return "product_id";
    if (tag == tags::ManufString) return "manufacturer";
    if (tag == tags::ProductString) return "product";
    if (tag == tags::SerialString) return "serial";
    return "a field";
}

std::string sentence(const Failure& failure) {
    // A search says what it looked for already.
    if (failure.operation == Operation::Search || failure.operation == Operation::OpenSource) {
        return what_happened(failure);
    }
    // An exchange without an answer for 500 ms during ReadTelemetry on unit A1 gives: the unit did
    // not answer within 500 ms while reading telemetry (unit with serial "A1").
    return fmt::format("{} while {}{}", what_happened(failure), doing(failure.operation), unit_words(failure.unit));
}

}  // namespace vorl::c_api
