/*
 * Picks the advice for one failed check by the fix's kind and fills in the IDs, the missing
 * interface or the recording's name. A fix that carries a recording is worded differently where
 * the unit itself must be tried: replugging cannot change what was recorded, so the reader is sent
 * to the real unit instead. The phrases that several kinds share are the constants and two helpers
 * at the top.
 */
#include "fix_text.hpp"

#include <string_view>

#include <fmt/format.h>

namespace vorl::c_api {

namespace {

using Kind = units::Fix::Kind;

constexpr std::string_view replug =
    "unplug the unit and plug it in again, then check it again; if that does not help, try another cable or USB port";
constexpr std::string_view record_again = "check the unit where it is plugged in, and record it again once it passes";
constexpr std::string_view record_hint =
    "if it persists, record what the unit does for half a minute and send the recording to support";

// The recording's name stands in the middle of the clause, so the result can end another sentence
// but has no full stop of its own.
std::string to_support(const std::string& recording) {
    return fmt::format("check the unit where it is plugged in, and send {} to support with what the checks found",
                       recording);
}

// With a recording the live advice is dropped altogether. Without one, `live` comes first and the
// hint follows after "; ", so `live` must be a clause with no closing punctuation.
std::string unit_fault(std::string_view live, const units::Fix& fix) {
    if (fix.recording) {
        return fmt::format("the recording {} shows what the unit did when it was recorded: {}", *fix.recording,
                           to_support(*fix.recording));
    }
    return fmt::format("{}; {}", live, record_hint);
}

}  // namespace

std::string fix_sentence(const units::Fix& fix) {
    switch (fix.kind) {
    case Kind::None: return "";
    case Kind::CheckChoice:
        return "check the unit's serial number, path or location among the units listed, or choose none to check "
               "every unit";
    // The ID to look under here is other_id, the one the unit was given; RecordingHoldsNone below
    // prints fix.id, the one that was asked for.
    case Kind::UseOtherId:
        return fmt::format("a unit given another ID is found under that ID: check the units under {}",
                           format_usb_vid_pid(fix.other_id));
    case Kind::NoHidInterfaces:
        return fmt::format("the system did not make HID interfaces of it: {}; the system's log names USB errors",
                           replug);
    // An absent recording name becomes an empty string, so the sentence is still built and
    // value_or does not throw.
    case Kind::RecordingHoldsNone:
        return fmt::format(
            "the recording {} holds no unit under {}: list the units it holds; to check the units plugged in here, "
            "check the system's units instead",
            fix.recording.value_or(""), format_usb_vid_pid(fix.id));
    case Kind::PlugIn: return "plug the unit in and check that it is powered; try another cable or USB port";
    case Kind::OfferBothInterfaces:
        if (fix.recording) {
            return fmt::format("the recording {} was made of a unit that offered no {} interface: {}", *fix.recording,
                               fix.missing, record_again);
        }
        return "unplug the unit and plug it in again; a unit that keeps offering one interface runs firmware that does "
               "not offer both";
    case Kind::ReplayAsRecorded:
        return fmt::format("the recording {} can only be replayed as it was made: {}", fix.recording.value_or(""),
                           record_again);
    // The text for this kind comes ready-made in the fix and is passed on unchanged.
    case Kind::Access: return fix.access;
    case Kind::LeftWhileChecked:
        return "the unit left while it was checked: check it again once it is plugged in for good; if it keeps "
               "leaving, check its power and cable";
    case Kind::Replug: return std::string(replug);
    case Kind::ReadFailed: return unit_fault(replug, fix);
    case Kind::NoTelemetry: return unit_fault("the unit sends no telemetry: restart it, or unplug it", fix);
    case Kind::UnknownTelemetry:
        // Both arms of the choice must be std::string, hence the conversion of record_hint.
        return fmt::format(
            "this library does not understand the unit's telemetry: check that its firmware and the library are "
            "versions made for each other; {}",
            fix.recording ? to_support(*fix.recording) : std::string(record_hint));
    case Kind::CommandsMisbehave:
        return unit_fault("the unit does not answer its commands as it should: restart it, or unplug it", fix);
    }
    // Reached by a value that is none of the cases above; like None, it gives an empty sentence,
    // which callers can take as no advice.
    return "";
}

}  // namespace vorl::c_api
