/*
 * Words the advice that `doctor` gives for each kind of `Fix`. `fix_text` picks the sentence by
 * kind, and the helpers above it build the shared pieces: the command line that reaches the same
 * unit, the request to record it, and the way to support. Several kinds read differently when the
 * fix comes from a recording, since replugging or restarting cannot change what was recorded.
 * `doctor_words` hands these words and those for failures to the diagnosis together.
 */
#include <cli/fix_words.hpp>

#include <string>
#include <string_view>
#include <variant>

#include <fmt/format.h>

#include <cli/failure_words.hpp>

namespace vorl::cli {

namespace {

using Kind = units::Fix::Kind;

// Starts in lower case and has no final period because it is set inside longer sentences, after a
// colon or before a semicolon.
constexpr std::string_view replug_fix =
    "unplug the unit and plug it in again, then run `vorl-cli doctor` again; if that does not help, try another "
    "cable or USB port";

// A recording shows the unit as it was: nothing done here changes what it
// holds, so its fixes point to the unit itself. One that lacks what the
// check needs is made again; one that shows a fault goes to support.
constexpr std::string_view record_again =
    "run `vorl-cli doctor` where the unit is plugged in, and record the unit again once it passes";

// A word of a command line as a shell takes it.
std::string shell_word(const std::string& word) {
    // An empty word counts as not plain: it has to become '' or the shell would drop the argument.
    const bool plain = !word.empty() && word.find_first_not_of(
                                            "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                            "0123456789-_.:/=+,@%") == std::string::npos;
    if (plain) return word;
    std::string quoted = "'";
    // Nothing can be escaped inside single quotes, so a quote in the word closes them, adds an
    // escaped quote and opens them again: it's becomes 'it'\''s'.
    for (const char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + '\'';
}

// "vorl-cli" and the options that choose the unit a fix is about.
std::string tool_for(const units::Fix& fix) {
    // Callers put the subcommand after this line, so the options stand before it, where `--serial`
    // chooses a unit. For a unit with the default ID and the serial "A 1" the result is vorl-cli
    // --serial 'A 1'.
    std::string line = "vorl-cli";
    if (!(fix.unit_id == default_device)) line += " --device " + format_usb_vid_pid(fix.unit_id);
    if (const auto* serial = std::get_if<units::UnitWithSerial>(&fix.unit))
        line += " --serial " + shell_word(serial->serial);
    if (const auto* at = std::get_if<units::UnitAtLocation>(&fix.unit))
        line += " --location " + shell_word(at->location);
    return line;
}

// Used only for a unit that is plugged in, as a recording cannot be made again from itself. It
// begins with "if" so that it can follow another piece of advice and a semicolon.
std::string record_hint(const units::Fix& fix) {
    return fmt::format(
        "if it persists, record what the unit does with `{} record -o unit.rec --seconds 30` and send the file to "
        "support",
        tool_for(fix));
}

std::string restart_it(std::string_view what, const units::Fix& fix) {
    return fmt::format("{}: restart it with `{} reset --wait` or by unplugging it", what, tool_for(fix));
}

std::string to_support(const std::string& recording) {
    return fmt::format(
        "run `vorl-cli doctor` where the unit is plugged in, and send {} to support with what it printed", recording);
}

// A fault of the unit itself: `live` where it is plugged in; a recording
// shows the fault as it was.
std::string unit_fault_fix(const std::string& live, const units::Fix& fix) {
    // `live` is left out for a recording, though the caller has already built it. The recording's
    // name appears twice, first as what shows the fault and then as the file to send.
    if (fix.recording) {
        return fmt::format("the recording {} shows what the unit did when it was recorded: {}", *fix.recording,
                           to_support(*fix.recording));
    }
    return fmt::format("{}; {}", live, record_hint(fix));
}

}  // namespace

// The text is a phrase without a final period. `None` gives an empty string, meaning there is
// nothing to advise.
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
        // Replugging helps only a unit that is present; for a recording the way on is to make a
        // new one from a unit that passes.
        if (fix.recording) {
            return fmt::format("the recording {} was made of a unit that offered no {} interface: {}", *fix.recording,
                               fix.missing, record_again);
        }
        return "unplug the unit and plug it in again; a unit that keeps offering one interface runs firmware that does "
               "not offer both";
    case Kind::ReplayAsRecorded:
        return fmt::format("the recording {} can only be replayed as it was made: {}", fix.recording.value_or(""),
                           record_again);
    // These words arrive ready in the fix and are passed through unchanged.
    case Kind::Access: return fix.access;
    case Kind::LeftWhileChecked:
        return "the unit left while it was checked: run `vorl-cli doctor` again once it is plugged in for good; if it "
               "keeps leaving, check its power and cable";
    case Kind::Replug: return std::string(replug_fix);
    // Gives the same replug advice as the case above, but adds the recording hint for a live unit
    // and sends a recording to support.
    case Kind::ReadFailed: return unit_fault_fix(std::string(replug_fix), fix);
    case Kind::NoTelemetry: return unit_fault_fix(restart_it("the unit sends no telemetry", fix), fix);
    case Kind::UnknownTelemetry:
        // The first half holds for live units and recordings alike, so only the ending is chosen
        // here. `unit_fault_fix` would drop the advice about versions for a recording.
        return fmt::format(
            "this vorl-cli does not understand the unit's telemetry: check that its firmware and vorl-cli are versions "
            "made for each other; {}",
            fix.recording ? to_support(*fix.recording) : record_hint(fix));
    case Kind::CommandsMisbehave:
        return unit_fault_fix(restart_it("the unit does not answer its commands as it should", fix), fix);
    }
    return "";
}

units::DiagnosisWords doctor_words() {
    // Uses `error_of` and not `reported`, so wording a failure for the diagnosis logs nothing.
    // `display` gives the text that `error_of` itself uses when it wraps an inner error.
    return {[](const units::Failure& failure) { return error_of(failure).display(); }, fix_text};
}

}  // namespace vorl::cli
