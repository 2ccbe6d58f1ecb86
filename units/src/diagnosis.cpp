#include <units/diagnosis.hpp>

#include <algorithm>
#include <memory>
#include <utility>
#include <variant>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <shared/audio.hpp>
#include <shared/telemetry_report.hpp>

#include <log/log.hpp>
#include <units/command_session.hpp>
#include <units/requests.hpp>
#include <units/telemetry.hpp>

namespace vorl::units {
namespace {

using Clock = std::chrono::steady_clock;

std::string units_text(std::size_t count) { return fmt::format("{} unit{}", count, count == 1 ? "" : "s"); }

Check passed(std::string_view key, std::string_view title, std::string finding) {
    return Check{key, title, CheckResult::Passed, std::move(finding), {}};
}
Check failed(std::string_view key, std::string_view title, std::string finding, std::string fix) {
    return Check{key, title, CheckResult::Failed, std::move(finding), std::move(fix)};
}
Check skipped(std::string_view key, std::string_view title, std::string why) {
    return Check{key, title, CheckResult::Skipped, std::move(why), {}};
}

// ---- is a unit plugged in ----

constexpr std::string_view present_key = "present";
constexpr std::string_view present_title = "device present";

constexpr std::string_view replug_fix =
    "unplug the unit and plug it in again, then run `vorl-cli doctor` again; if that does not help, try another "
    "cable or USB port";

// A recording shows the unit as it was: nothing done here changes what it
// holds, so its fixes point to the unit itself. One that lacks what the
// check needs is made again; one that shows a fault goes to support.
constexpr std::string_view record_again =
    "run `vorl-cli doctor` where the unit is plugged in, and record the unit again once it passes";

std::string to_support(const Replay& replay) {
    return fmt::format(
        "run `vorl-cli doctor` where the unit is plugged in, and send {} to support with what it printed",
        replay.recording);
}

std::vector<UsbVidPid> ids_of(const std::vector<Unit>& units) {
    std::vector<UsbVidPid> ids;
    for (const Unit& unit : units) {
        if (std::ranges::find(ids, unit.id) == ids.end()) ids.push_back(unit.id);
    }
    return ids;
}

std::string ids_text(const std::vector<UsbVidPid>& ids) { return fmt::format("{}", fmt::join(ids, ", ")); }

// A USB device under the ID that the system made no HID interface of.
const hid::UsbDevice* bare_usb_device(const std::optional<std::vector<hid::UsbDevice>>& usb, UsbVidPid id) {
    if (!usb) return nullptr;
    const auto found = std::ranges::find_if(*usb, [id](const hid::UsbDevice& device) {
        return UsbVidPid{device.vendor_id, device.product_id} == id;
    });
    return found == usb->end() ? nullptr : &*found;
}

Check nothing_chosen(const std::vector<Unit>& listed, const UnitSelector& selector,
                     const std::optional<std::vector<hid::UsbDevice>>& usb, const Replay* replay) {
    const std::string id = format_usb_vid_pid(selector.id);
    if (!std::holds_alternative<AnyUnit>(selector.unit) && !listed.empty()) {
        return failed(present_key, present_title,
                      fmt::format("none of the {} present is the unit asked for", units_text(listed.size())),
                      "check its serial number, path or location with `vorl-cli list`, or leave the choice out to "
                      "check every unit");
    }
    // Without a choice every unit under the ID is chosen: those listed are under others.
    if (!listed.empty()) {
        const auto others = ids_of(listed);
        return failed(
            present_key, present_title,
            fmt::format("no VORL device under {}, but {} under {}", id, units_text(listed.size()), ids_text(others)),
            fmt::format("a unit given another ID is reached with --device: run `vorl-cli --device {} "
                        "doctor`",
                        format_usb_vid_pid(others.front())));
    }
    if (const hid::UsbDevice* bare = bare_usb_device(usb, selector.id)) {
        return failed(present_key, present_title,
                      fmt::format("the USB device {} at {} offers no HID interface", id, bare->location),
                      "the system did not make HID interfaces of it: " + std::string(replug_fix) +
                          "; the system's log (Linux: `sudo dmesg`) names USB errors");
    }
    if (replay != nullptr) {
        return failed(present_key, present_title, fmt::format("no VORL device under {}", id),
                      fmt::format("the recording {} holds no unit under {}: `vorl-cli list` shows the units it "
                                  "holds; to check the units plugged in here, leave VORL_VIRTUAL_DEVICE unset",
                                  replay->recording, id));
    }
    return failed(present_key, present_title,
                  fmt::format("no VORL device under {}{}", id, usb ? " and no USB device with that ID" : ""),
                  "plug the unit in and check that it is powered; try another cable or USB port");
}

// The USB devices are only listed when no unit is there to check.
Check presence(const std::vector<Unit>& listed, const std::vector<Unit>& chosen, const UnitSelector& selector,
               hid::HidAccess& hid, const Replay* replay) {
    if (chosen.empty()) return nothing_chosen(listed, selector, hid.usb_devices(), replay);
    return passed(present_key, present_title,
                  fmt::format("{} under {}", units_text(chosen.size()), ids_text(ids_of(chosen))));
}

// ---- one unit ----

constexpr std::string_view interfaces_key = "interfaces";
constexpr std::string_view interfaces_title = "HID interfaces";
constexpr std::string_view access_key = "access";
constexpr std::string_view access_title = "access";
constexpr std::string_view telemetry_key = "telemetry";
constexpr std::string_view telemetry_title = "telemetry";
constexpr std::string_view commands_key = "commands";
constexpr std::string_view commands_title = "command interface";

Check interfaces(const Unit& unit, const Replay* replay) {
    if (unit.telemetry && unit.command) {
        return passed(interfaces_key, interfaces_title,
                      fmt::format("telemetry {}, commands {}", unit.telemetry->path, unit.command->path));
    }
    const hid::HidInterface& present = unit.any_interface();
    const std::string_view missing = unit.telemetry ? "command" : "telemetry";
    return failed(interfaces_key, interfaces_title,
                  fmt::format("no {} interface ({} at {})", missing, usage_name(present.usage), present.path),
                  replay != nullptr
                      ? fmt::format("the recording {} was made of a unit that offered no {} interface: {}",
                                    replay->recording, missing, record_again)
                      : std::string("unplug the unit and plug it in again; a unit that keeps offering one interface "
                                    "runs firmware that does not offer both"));
}

// The interfaces this user could open, kept open for the checks after.
struct Opened {
    std::unique_ptr<hid::InputReader> telemetry;
    std::optional<CommandSession> commands;
};

std::string refusal_fix(const DeviceError& error, const hid::HidInterface& interface, const Replay* replay) {
    if (replay != nullptr) {
        return fmt::format("the recording {} can only be replayed as it was made: {}", replay->recording, record_again);
    }
    if (error.is_denied()) return access_fix(interface);
    if (error.kind() == DeviceError::Kind::Disconnected || error.kind() == DeviceError::Kind::NotConnected) {
        return "the unit left while it was checked: run `vorl-cli doctor` again once it is plugged in for good; if it "
               "keeps leaving, check its power and cable";
    }
    return std::string(replug_fix);
}

Check access(hid::HidAccess& hid, const Unit& unit, Opened& opened, const Replay* replay) {
    std::vector<std::string> names;
    if (unit.telemetry) {
        auto reader = hid.open_input(*unit.telemetry);
        if (!reader) {
            return failed(access_key, access_title, reader.error().display(),
                          refusal_fix(reader.error(), *unit.telemetry, replay));
        }
        opened.telemetry = std::move(*reader);
        names.emplace_back("telemetry");
    }
    if (unit.command) {
        auto session = CommandSession::open(hid, *unit.command);
        if (!session) {
            // Opening fails only with the layer's own error.
            const DeviceError& error = session.error().layer.value_or(DeviceError::not_connected());
            return failed(access_key, access_title, error.display(), refusal_fix(error, *unit.command, replay));
        }
        opened.commands.emplace(std::move(*session));
        names.emplace_back("command");
    }
    return passed(
        access_key, access_title,
        fmt::format("this user may open the {} interface{}", fmt::join(names, " and "), names.size() == 1 ? "" : "s"));
}

constexpr std::string_view record_hint =
    "if it persists, record what the unit does with `vorl-cli record -o unit.rec --seconds 30` and send the file to "
    "support";

// What to do about a fault of the unit itself: `live` where it is plugged in;
// a recording shows the fault as it was.
std::string unit_fault_fix(std::string_view live, const Replay* replay) {
    if (replay != nullptr) {
        return fmt::format("the recording {} shows what the unit did when it was recorded: {}", replay->recording,
                           to_support(*replay));
    }
    return fmt::format("{}; {}", live, record_hint);
}

Check telemetry(hid::InputReader* reader, std::chrono::milliseconds wait, const Replay* replay) {
    if (reader == nullptr) return skipped(telemetry_key, telemetry_title, "the telemetry interface is not open");
    const auto start = Clock::now();
    auto reading = read_telemetry(*reader, wait);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    const auto read_failed = [replay](const std::string& why) {
        return failed(telemetry_key, telemetry_title, "the read failed: " + why, unit_fault_fix(replug_fix, replay));
    };
    if (!reading) return read_failed(reading.error().display());
    // Bytes that do not decode count as a failed read; a state the tool does
    // not know as a report it does not understand.
    const auto* unusable = std::get_if<UnusableReport>(&*reading);
    if (unusable != nullptr && !unusable->decoded) {
        log::error("unable to parse telemetry report: {}", unusable->cause);
        return read_failed(unusable_text(*unusable));
    }
    if (std::holds_alternative<Silence>(*reading)) {
        return failed(telemetry_key, telemetry_title, fmt::format("no report within {} ms", wait.count()),
                      unit_fault_fix("the unit sends no telemetry: restart it with `vorl-cli reset --wait` or by "
                                     "unplugging it",
                                     replay));
    }
    if (unusable != nullptr) {
        return failed(telemetry_key, telemetry_title, "a report that does not decode: " + unusable->cause,
                      fmt::format("this vorl-cli does not understand the unit's telemetry: check that its firmware "
                                  "and vorl-cli are versions made for each other; {}",
                                  replay != nullptr ? to_support(*replay) : std::string(record_hint)));
    }
    const auto& snapshot = std::get<shared::AudioTelemetrySnapshot>(*reading);
    return passed(telemetry_key, telemetry_title,
                  fmt::format("a report after {} ms (state {}, buffer fill {})", took.count(),
                              shared::name(snapshot.state), snapshot.average_buffer_fill));
}

Check commands(std::optional<CommandSession>& session, const Replay* replay, const FailureWords& words) {
    if (!session) return skipped(commands_key, commands_title, "the command interface is not open");
    auto info = read_hardware(*session);
    if (!info) {
        return failed(commands_key, commands_title, words(info.error()),
                      unit_fault_fix("the unit does not answer its commands as it should: restart it with "
                                     "`vorl-cli reset --wait` or by unplugging it",
                                     replay));
    }
    return passed(
        commands_key, commands_title,
        fmt::format("answered the hardware request (firmware {}, DAC {})", info->version.as_str(), info->dac.as_str()));
}

UnitDiagnosis diagnose_unit(hid::HidAccess& hid, const Unit& unit, DiagnosisTimes times, const Replay* replay,
                            const FailureWords& words) {
    UnitDiagnosis diagnosis{unit, {interfaces(unit, replay)}};
    Opened opened;
    diagnosis.checks.push_back(access(hid, unit, opened, replay));
    diagnosis.checks.push_back(telemetry(opened.telemetry.get(), times.telemetry, replay));
    diagnosis.checks.push_back(commands(opened.commands, replay, words));
    return diagnosis;
}

}  // namespace

std::size_t Diagnosis::checks() const {
    std::size_t count = 1;
    for (const UnitDiagnosis& unit : units) count += unit.checks.size();
    return count;
}

std::size_t Diagnosis::failed() const {
    std::size_t count = presence.result == CheckResult::Failed ? 1 : 0;
    for (const UnitDiagnosis& unit : units) {
        count += static_cast<std::size_t>(std::ranges::count(unit.checks, CheckResult::Failed, &Check::result));
    }
    return count;
}

Result<Diagnosis> diagnose(hid::HidAccess& hid, const UnitSelector& selector, const FailureWords& words,
                           DiagnosisTimes times, const DeviceSource& source) {
    const Replay* replay = std::get_if<Replay>(&source);
    auto listed = units_present(hid, selector.id);
    if (!listed) return std::unexpected(listed.error());
    const std::vector<Unit> chosen = chosen_units(*listed, selector);
    Diagnosis diagnosis{selector.id, presence(*listed, chosen, selector, hid, replay), {}};
    for (const Unit& unit : chosen) diagnosis.units.push_back(diagnose_unit(hid, unit, times, replay, words));
    return diagnosis;
}

}  // namespace vorl::units
