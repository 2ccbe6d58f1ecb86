#include <units/diagnosis.hpp>

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>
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
#include <units/telemetry_stream.hpp>

namespace vorl::units {
namespace {

using Clock = std::chrono::steady_clock;

std::string units_text(std::size_t count) { return fmt::format("{} unit{}", count, count == 1 ? "" : "s"); }

Check passed(std::string_view key, std::string_view title, std::string finding) {
    return Check{key, title, CheckResult::Passed, std::move(finding), {}, {}};
}
Check failed(std::string_view key, std::string_view title, std::string finding, Fix fix) {
    return Check{key, title, CheckResult::Failed, std::move(finding), {}, std::move(fix)};
}
Check skipped(std::string_view key, std::string_view title, std::string why) {
    return Check{key, title, CheckResult::Skipped, std::move(why), {}, {}};
}

// ---- is a unit plugged in ----

constexpr std::string_view present_key = "present";
constexpr std::string_view present_title = "device present";

// What to do, of `kind`, where the checks ran on `replay` (or the machine).
Fix fix(Fix::Kind kind, const Replay* replay) {
    Fix made;
    made.kind = kind;
    if (replay != nullptr) made.recording = replay->recording;
    return made;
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
                      fix(Fix::Kind::CheckChoice, replay));
    }
    // Without a choice every unit under the ID is chosen: those listed are under others.
    if (!listed.empty()) {
        const auto others = ids_of(listed);
        Fix elsewhere = fix(Fix::Kind::UseOtherId, replay);
        elsewhere.id = selector.id;
        elsewhere.other_id = others.front();
        return failed(
            present_key, present_title,
            fmt::format("no VORL device under {}, but {} under {}", id, units_text(listed.size()), ids_text(others)),
            std::move(elsewhere));
    }
    if (const hid::UsbDevice* bare = bare_usb_device(usb, selector.id)) {
        return failed(present_key, present_title,
                      fmt::format("the USB device {} at {} offers no HID interface", id, bare->location),
                      fix(Fix::Kind::NoHidInterfaces, replay));
    }
    if (replay != nullptr) {
        Fix none = fix(Fix::Kind::RecordingHoldsNone, replay);
        none.id = selector.id;
        return failed(present_key, present_title, fmt::format("no VORL device under {}", id), std::move(none));
    }
    return failed(present_key, present_title,
                  fmt::format("no VORL device under {}{}", id, usb ? " and no USB device with that ID" : ""),
                  fix(Fix::Kind::PlugIn, replay));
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
    Fix both = fix(Fix::Kind::OfferBothInterfaces, replay);
    both.missing = missing;
    return failed(interfaces_key, interfaces_title,
                  fmt::format("no {} interface ({} at {})", missing, usage_name(present.usage), present.path),
                  std::move(both));
}

// The interfaces this user could open, kept open for the checks after.
struct Opened {
    std::unique_ptr<hid::InputReader> telemetry;
    std::optional<CommandSession> commands;
};

Fix refusal_fix(const DeviceError& error, const hid::HidInterface& interface, const Replay* replay) {
    if (replay != nullptr) return fix(Fix::Kind::ReplayAsRecorded, replay);
    if (error.is_denied()) {
        Fix access = fix(Fix::Kind::Access, replay);
        access.access = access_fix(interface);
        return access;
    }
    if (error.kind() == DeviceError::Kind::Disconnected || error.kind() == DeviceError::Kind::NotConnected) {
        return fix(Fix::Kind::LeftWhileChecked, replay);
    }
    return fix(Fix::Kind::Replug, replay);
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

// Keeps the one snapshot the telemetry check reads.
struct FirstSnapshot final : TelemetrySink {
    std::optional<shared::AudioTelemetrySnapshot> snapshot;
    void take(const shared::AudioTelemetrySnapshot& taken, const Receipt&) override { snapshot = taken; }
};

Check telemetry(hid::InputReader* reader, std::chrono::milliseconds wait, const Replay* replay) {
    if (reader == nullptr) return skipped(telemetry_key, telemetry_title, "the telemetry interface is not open");
    const auto start = Clock::now();
    FirstSnapshot first;
    const std::atomic<bool> never_stopped{false};
    TelemetryStream stream(*reader, StreamRules{.count = 1, .silence = wait, .slice = wait});
    std::optional<StreamEnding> ending;
    while (!ending) ending = stream.run(first, never_stopped);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    const auto read_failed = [replay](const std::string& why) {
        return failed(telemetry_key, telemetry_title, "the read failed: " + why, fix(Fix::Kind::ReadFailed, replay));
    };
    using How = StreamEnding::How;
    switch (ending->how) {
    case How::Complete: break;
    case How::Unusable:
        // Bytes that do not decode, of whatever length, and a state the tool
        // does not know are the same fault: a report it does not understand.
        return failed(telemetry_key, telemetry_title, "a report that does not decode: " + ending->report->cause,
                      fix(Fix::Kind::UnknownTelemetry, replay));
    case How::Silence:
        return failed(telemetry_key, telemetry_title, fmt::format("no report within {} ms", wait.count()),
                      fix(Fix::Kind::NoTelemetry, replay));
    case How::RecordingEnded:
        return failed(telemetry_key, telemetry_title, "the recording holds no telemetry report",
                      fix(Fix::Kind::NoTelemetry, replay));
    default: return read_failed(ending->error.value_or(DeviceError::disconnected()).display());
    }
    const auto& snapshot = *first.snapshot;
    return passed(telemetry_key, telemetry_title,
                  fmt::format("a report after {} ms (state {}, buffer fill {})", took.count(),
                              shared::name(snapshot.state), snapshot.average_buffer_fill));
}

Check commands(std::optional<CommandSession>& session, const Replay* replay, const DiagnosisWords& words) {
    if (!session) return skipped(commands_key, commands_title, "the command interface is not open");
    auto info = read_hardware(*session);
    if (!info) {
        return failed(commands_key, commands_title, words.failure(info.error()),
                      fix(Fix::Kind::CommandsMisbehave, replay));
    }
    return passed(
        commands_key, commands_title,
        fmt::format("answered the hardware request (firmware {}, DAC {})", info->version.as_str(), info->dac.as_str()));
}

constexpr std::string_view config_key = "config";
constexpr std::string_view config_title = "configuration read";

// The multi-chunk answer `show` needs, after the one-report hardware answer.
Check configuration(std::optional<CommandSession>& session, const Replay* replay, const DiagnosisWords& words) {
    if (!session) return skipped(config_key, config_title, "the command interface is not open");
    auto snapshot = read_config(*session);
    if (!snapshot) {
        return failed(config_key, config_title, words.failure(snapshot.error()),
                      fix(Fix::Kind::CommandsMisbehave, replay));
    }
    return passed(
        config_key, config_title,
        fmt::format("answered with slot {} ({} entries)", snapshot->active_slot, snapshot->config.tlvs.items().size()));
}

UnitDiagnosis diagnose_unit(hid::HidAccess& hid, const Unit& unit, DiagnosisTimes times, const Replay* replay,
                            const DiagnosisWords& words) {
    UnitDiagnosis diagnosis{unit, {interfaces(unit, replay)}};
    Opened opened;
    diagnosis.checks.push_back(access(hid, unit, opened, replay));
    diagnosis.checks.push_back(telemetry(opened.telemetry.get(), times.telemetry, replay));
    diagnosis.checks.push_back(commands(opened.commands, replay, words));
    diagnosis.checks.push_back(configuration(opened.commands, replay, words));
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

namespace {

// How a command line chooses `unit` among those listed: its serial number
// when no other unit has it, else its location.
UnitChoice naming(const Unit& unit, const std::vector<Unit>& listed) {
    const auto sharing = std::ranges::count(listed, unit.serial, &Unit::serial);
    if (!unit.serial.empty() && sharing == 1) return UnitWithSerial{unit.serial};
    if (!unit.location.empty()) return UnitAtLocation{unit.location};
    return AnyUnit{};
}

// The fixes of the failed checks, about `unit`, in the caller's words.
void word_fixes(std::vector<Check>& checks, const Unit& unit, const std::vector<Unit>& listed,
                const DiagnosisWords& words) {
    for (Check& check : checks) {
        if (check.result != CheckResult::Failed) continue;
        check.remedy.unit = naming(unit, listed);
        check.remedy.unit_id = unit.id;
        check.fix = words.fix(check.remedy);
    }
}

}  // namespace

Result<Diagnosis> diagnose(hid::HidAccess& hid, const UnitSelector& selector, const DiagnosisWords& words,
                           DiagnosisTimes times, const DeviceSource& source) {
    const Replay* replay = std::get_if<Replay>(&source);
    auto listed = units_present(hid, selector.id);
    if (!listed) return std::unexpected(listed.error());
    const std::vector<Unit> chosen = chosen_units(*listed, selector);
    Diagnosis diagnosis{selector.id, presence(*listed, chosen, selector, hid, replay), {}};
    for (const Unit& unit : chosen) diagnosis.units.push_back(diagnose_unit(hid, unit, times, replay, words));
    if (diagnosis.presence.result == CheckResult::Failed) diagnosis.presence.fix = words.fix(diagnosis.presence.remedy);
    for (UnitDiagnosis& unit : diagnosis.units) word_fixes(unit.checks, unit.unit, *listed, words);
    return diagnosis;
}

}  // namespace vorl::units
