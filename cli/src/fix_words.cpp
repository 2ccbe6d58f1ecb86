#include <cli/fix_words.hpp>

#include <string_view>

#include <fmt/format.h>

#include <cli/failure_words.hpp>

namespace vorl::cli {

namespace {

using Kind = units::Fix::Kind;

constexpr std::string_view replug_fix =
    "unplug the unit and plug it in again, then run `vorl-cli doctor` again; if that does not help, try another "
    "cable or USB port";

// A recording shows the unit as it was: nothing done here changes what it
// holds, so its fixes point to the unit itself. One that lacks what the
// check needs is made again; one that shows a fault goes to support.
constexpr std::string_view record_again =
    "run `vorl-cli doctor` where the unit is plugged in, and record the unit again once it passes";

constexpr std::string_view record_hint =
    "if it persists, record what the unit does with `vorl-cli record -o unit.rec --seconds 30` and send the file to "
    "support";

std::string to_support(const std::string& recording) {
    return fmt::format(
        "run `vorl-cli doctor` where the unit is plugged in, and send {} to support with what it printed", recording);
}

// A fault of the unit itself: `live` where it is plugged in; a recording
// shows the fault as it was.
std::string unit_fault_fix(std::string_view live, const units::Fix& fix) {
    if (fix.recording) {
        return fmt::format("the recording {} shows what the unit did when it was recorded: {}", *fix.recording,
                           to_support(*fix.recording));
    }
    return fmt::format("{}; {}", live, record_hint);
}

}  // namespace

std::string fix_text(const units::Fix& fix) {
    switch (fix.kind) {
    case Kind::None: return "";
    case Kind::CheckChoice:
        return "check its serial number, path or location with `vorl-cli list`, or leave the choice out to check "
               "every unit";
    case Kind::UseOtherId:
        return fmt::format("a unit given another ID is reached with --device: run `vorl-cli --device {} doctor`",
                           format_usb_vid_pid(fix.other_id));
    case Kind::NoHidInterfaces:
        return fmt::format(
            "the system did not make HID interfaces of it: {}; the system's log (Linux: `sudo dmesg`) names USB "
            "errors",
            replug_fix);
    case Kind::RecordingHoldsNone:
        return fmt::format(
            "the recording {} holds no unit under {}: `vorl-cli list` shows the units it holds; to check the units "
            "plugged in here, leave VORL_VIRTUAL_DEVICE unset",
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
    case Kind::Access: return fix.access;
    case Kind::LeftWhileChecked:
        return "the unit left while it was checked: run `vorl-cli doctor` again once it is plugged in for good; if it "
               "keeps leaving, check its power and cable";
    case Kind::Replug: return std::string(replug_fix);
    case Kind::ReadFailed: return unit_fault_fix(replug_fix, fix);
    case Kind::NoTelemetry:
        return unit_fault_fix(
            "the unit sends no telemetry: restart it with `vorl-cli reset --wait` or by unplugging it", fix);
    case Kind::UnknownTelemetry:
        return fmt::format(
            "this vorl-cli does not understand the unit's telemetry: check that its firmware and vorl-cli are versions "
            "made for each other; {}",
            fix.recording ? to_support(*fix.recording) : std::string(record_hint));
    case Kind::CommandsMisbehave:
        return unit_fault_fix(
            "the unit does not answer its commands as it should: restart it with `vorl-cli reset --wait` or by "
            "unplugging it",
            fix);
    }
    return "";
}

units::DiagnosisWords doctor_words() {
    return {[](const units::Failure& failure) { return error_of(failure).display(); }, fix_text};
}

}  // namespace vorl::cli
