/*
 * Turns what the units library reports into the words the user reads: a `Failure` becomes a
 * `DeviceError`, and a `Notice` becomes a logged warning. `error_of` picks the words through
 * `own_error` and its helpers, then wraps them when a step of a hardware request failed.
 * `reported` logs the details first and returns the same error. Notices take another way:
 * `word_notices` installs `word_notice` as the handler, which reads the flag kept by
 * `set_config_serial_given`. That flag is the one piece of state shared between calls.
 */
#include <cli/failure_words.hpp>

#include <atomic>
#include <utility>
#include <variant>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <log/log.hpp>

namespace vorl::cli {

using units::ConfigFault;
using units::Failure;
using units::FailureKind;
using units::Operation;
using units::ProtocolFault;

namespace {

namespace tags = shared::config::tag::tags;

// `own_error` appends the failure's detail straight to this text for a protocol failure, which is
// why the last two entries end in a colon and a space. For a timeout it uses the text alone.
std::string_view protocol_text(ProtocolFault fault) {
    switch (fault) {
    case ProtocolFault::PayloadTooLarge: return "command payload too large";
    case ProtocolFault::NoResponse: return "timed out waiting for device response";
    case ProtocolFault::BadHeader: return "invalid HID response";
    case ProtocolFault::BadLength: return "invalid HID response length";
    case ProtocolFault::BadKind: return "invalid response kind";
    case ProtocolFault::UnexpectedData: return "unexpected data";
    case ProtocolFault::BadChunk: return "invalid response chunk";
    case ProtocolFault::InconsistentLength: return "inconsistent response length";
    case ProtocolFault::UnexpectedResponse: return "unexpected response";
    case ProtocolFault::BadConfig: return "invalid config: ";
    case ProtocolFault::BadHardware: return "invalid hardware info: ";
    case ProtocolFault::None: break;
    }
    // The switch has no default, so a compiler can warn when a new fault has no words. `None` ends
    // up here.
    return "";
}

std::string config_text(const Failure& failure) {
    switch (failure.config) {
    case ConfigFault::BadValue:
        // The field is optional, and "?" takes its place when the failure names none.
        return fmt::format("invalid value for {}: {}", failure.field ? failure.field->debug() : std::string("?"),
                           failure.detail);
    case ConfigFault::TooLarge: return "config too large: " + failure.detail;
    case ConfigFault::Invalid: return "invalid configuration: " + failure.detail;
    case ConfigFault::InvalidDefault: return "invalid default configuration: " + failure.detail;
    case ConfigFault::SerialTaken:
        return fmt::format("serial {} is already used by another unit; use --allow-duplicate-serial to set it anyway",
                           failure.taken_serial);
    case ConfigFault::None: break;
    }
    return failure.detail;
}

// Serves both timeouts and failed verifications, so the words follow the operation that was
// waiting and not the kind of failure. An operation without its own case reads as a wait for the
// device's return.
std::string wait_text(const Failure& failure) {
    switch (failure.operation) {
    case Operation::AwaitConfig: return "configuration verification failed";
    case Operation::AwaitLeaving: return "timed out waiting for the device to leave the HID bus";
    default: return "timed out waiting for the device to come back";
    }
}

// Who holds the unit that another process has locked.
std::string locked_text(const Failure& failure) {
    // The holder may be unknown. With one, the text reads like "unit X is locked by vorl-cli (pid
    // 4242) since T; waited 5000 ms"; without one, "another process" stands in its place.
    const std::string holder = failure.holder ? fmt::format("{} (pid {}) since {}", failure.holder->program,
                                                            failure.holder->pid, failure.holder->since)
                                              : std::string("another process");
    return fmt::format("unit {} is locked by {}; waited {} ms (see --lock-timeout)", failure.unit.location, holder,
                       failure.waited.count());
}

// The words of the failure itself, before a hardware request's step wraps them.
DeviceError own_error(const Failure& failure) {
    // An error carried from a lower layer is passed on whole and goes before the kind, so none of
    // the words below are used for it.
    if (failure.layer) return *failure.layer;
    switch (failure.kind) {
    case FailureKind::NotFound:
    case FailureKind::Ambiguous:
        // `never_listed` replaces the general not-found text with the failure's own detail. An
        // ambiguous choice is worded just like a missing unit.
        if (failure.never_listed) return DeviceError::message(failure.detail);
        return DeviceError::message(std::string(not_found_text));
    case FailureKind::Rejected:
        if (!failure.nack) return DeviceError::message("device rejected command");
        return DeviceError::message(
            fmt::format("device rejected command: {}", shared::hid::command::name(*failure.nack)));
    case FailureKind::Protocol:
        return DeviceError::message(std::string(protocol_text(failure.protocol)) + failure.detail);
    case FailureKind::InvalidConfig: return DeviceError::message(config_text(failure));
    case FailureKind::Cancelled: return DeviceError::message("the wait for the restart was cancelled");
    case FailureKind::Timeout:
        // A timeout that carries a protocol fault is told by that fault, for example "timed out
        // waiting for device response". Without one, the operation tells what was awaited.
        if (failure.protocol != ProtocolFault::None) {
            return DeviceError::message(std::string(protocol_text(failure.protocol)));
        }
        return DeviceError::message(wait_text(failure));
    case FailureKind::Verification: return DeviceError::message(wait_text(failure));
    case FailureKind::Io:
        if (failure.no_such_recording) return DeviceError::message("no such recording: " + failure.detail);
        return DeviceError::message(failure.detail);
    case FailureKind::Locked: return DeviceError::message(locked_text(failure));
    case FailureKind::Permission:
    case FailureKind::Disconnected:
    case FailureKind::EndOfStream: return DeviceError::message(failure.detail);
    }
    return DeviceError::message(failure.detail);
}

// Names the option of `config` that sets the field, so a logged problem points at what to change
// on the command line. The `--serial` here sets a serial; it does not choose a unit.
std::string_view option_of(shared::config::ConfigTag tag) {
    if (tag == tags::VendorId) return "--vendor-id";
    if (tag == tags::ProductId) return "--product-id";
    if (tag == tags::ManufString) return "--manufacturer";
    if (tag == tags::ProductString) return "--product";
    if (tag == tags::SerialString) return "--serial";
    return "?";
}

// Returns the end of the sentence that `reported` begins with the field's name and option. A
// vendor ID of 3 bytes is logged as its name, then "(--vendor-id) is 3 bytes long, a 16-bit number
// takes 2".
std::string why(const units::FieldProblem& problem) {
    using What = units::FieldProblem::What;
    switch (problem.what) {
    case What::NumberSize: return fmt::format("is {} bytes long, a 16-bit number takes 2", problem.size);
    case What::ZeroId: return "0x0000 is out of range (0x0001 to 0xffff)";
    case What::Empty: return "is empty";
    case What::TooLong:
        return fmt::format("is {} bytes long, more than its limit of {} bytes", problem.size, problem.limit);
    case What::TooManyUnits:
        // Size and limit are counted in UTF-16 units here, not bytes or characters: a character
        // beyond U+FFFF takes two.
        return fmt::format("is {} UTF-16 units long, more than its limit of {}", problem.size, problem.limit);
    }
    return "";
}

// Whether a serial was given to `config`. Atomic, so that a notice worded on one thread can read
// it while another sets it.
std::atomic<bool> config_serial{false};

// The order of the cases decides the advice. If the choice was already by serial, another
// `--serial` cannot separate the units, so path or location is offered. A unit with an empty
// serial leaves only `--path`. The two cases after that can name the serial of the unit in use.
void word_several(const units::SeveralMatch& several) {
    const units::UnitSelector& selector = several.selector;
    if (const auto* by_serial = std::get_if<units::UnitWithSerial>(&selector.unit)) {
        log::warn(
            "several VORL devices match {} with serial {} ({}); using the one at {}; choose one with "
            "--path or --location",
            selector.id, by_serial->serial, several.count, several.path);
        return;
    }
    if (several.serial.empty()) {
        log::warn("several VORL devices match {} ({}); using the one at {}; choose one with --path", selector.id,
                  several.count, several.path);
        return;
    }
    // A serial placed after `config` is a value to write, so the plain advice to use `--serial`
    // would mislead someone who has just typed it.
    if (config_serial) {
        log::warn(
            "several VORL devices match {} ({}); using serial {}; the --serial after `config` sets "
            "the serial: to choose a unit, give --serial before the subcommand (vorl-cli --serial SERIAL "
            "config ...)",
            selector.id, several.count, several.serial);
        return;
    }
    log::warn("several VORL devices match {} ({}); using serial {}; choose one with --serial", selector.id,
              several.count, several.serial);
}

}  // namespace

// With a hardware step, the inner error is flattened to its display text and put behind a prefix.
// A rejected request then reads "hardware command write failed: device rejected command".
DeviceError error_of(const Failure& failure) {
    if (failure.hardware_step == units::HardwareStep::None) return own_error(failure);
    const std::string inner = own_error(failure).display();
    if (failure.hardware_step == units::HardwareStep::Request) {
        return DeviceError::message("hardware command write failed: " + inner);
    }
    return DeviceError::message("hardware data failed: " + inner);
}

// Logs on every call, so call it once for each failure; `error_of` gives the same error without
// logging.
DeviceError reported(const Failure& failure) {
    for (const units::FieldProblem& problem : failure.problems) {
        log::error("{} ({}) {}", problem.tag.name().value_or("?"), option_of(problem.tag), why(problem));
    }
    // The list is checked as well as the hint because `front()` on an empty vector is undefined.
    // Every other ID is listed, but the suggested `--device` takes the first.
    if (failure.hint == units::Hint::UnitUnderOtherId && !failure.other_ids.empty()) {
        log::warn("a VORL device is present under {}; choose it with --device {}", fmt::join(failure.other_ids, ", "),
                  failure.other_ids.front());
    }
    return error_of(failure);
}

// The value is read when a notice is worded, so it must be set before units are chosen, and it
// stays until the next call.
void set_config_serial_given(bool given) { config_serial = given; }

void word_notice(const units::Notice& notice) {
    if (const auto* several = std::get_if<units::SeveralMatch>(&notice)) {
        word_several(*several);
        return;
    }
    // `std::get` throws for any other alternative, so a new kind of notice needs its own branch
    // above this line.
    const auto& shared_serial = std::get<units::SerialShared>(notice);
    log::warn("serial {} is also the unit's at {}; choose them apart with --path or --location", shared_serial.serial,
              shared_serial.other_path);
}

// `run` calls this before it parses the arguments or opens a device source, so the handler is in
// place when units are chosen.
void word_notices() { units::set_notice_handler(word_notice); }

}  // namespace vorl::cli
