// Why a unit cannot be reached: checks in the order a person would make
// them (is a unit plugged in, does it offer its two HID interfaces, may this
// user open them, does telemetry arrive, does the command interface answer),
// each saying what it found and, when it failed, what to do about it in
// plain words. A check that an earlier failure makes pointless is skipped.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <hid/hid_access.hpp>
#include <hid/usb_vid_pid.hpp>
#include <units/device_source.hpp>
#include <units/failure.hpp>
#include <units/selection.hpp>
#include <units/unit_choice.hpp>

namespace vorl::units {

enum class CheckResult { Passed, Failed, Skipped };

// What to do about a failed check, as a value: each front end words it,
// naming its own means (a command to run, a function to call).
struct Fix {
    enum class Kind {
        None,
        CheckChoice,          // the unit asked for is not among those present
        UseOtherId,           // units are present, but only under `other_id`
        NoHidInterfaces,      // a USB device under the ID without HID interfaces
        RecordingHoldsNone,   // the recording holds no unit under `id`
        PlugIn,               // nothing at all under the ID
        OfferBothInterfaces,  // the unit offered one interface only (`missing` is the other)
        ReplayAsRecorded,     // a recording cannot do what it did not record
        Access,               // the system refused this user: `access` says what to do
        LeftWhileChecked,     // the unit left during the checks
        Replug,               // an interface that does not open
        ReadFailed,           // a telemetry read that failed
        NoTelemetry,          // the unit sends no telemetry
        UnknownTelemetry,     // its telemetry does not decode
        CommandsMisbehave,    // it does not answer its commands as it should
    };
    Kind kind = Kind::None;
    // The checks ran on a replay of this recording: what it shows is what
    // the unit did then, and no action here changes it.
    std::optional<std::string> recording{};
    UsbVidPid id{};
    UsbVidPid other_id{};
    std::string missing{};
    std::string access{};  // the platform's own advice (access_fix)
    // The unit a fix is about, as a command line chooses it: by its serial
    // number, or by its location where units share that serial; no choice
    // where nothing tells it from the others. `unit_id` is its ID.
    UnitChoice unit{};
    UsbVidPid unit_id = default_device;
    friend bool operator==(const Fix&, const Fix&) = default;
};

struct Check {
    std::string_view key;    // the same in every language: "present", "interfaces", ...
    std::string_view title;  // for people: "device present", "HID interfaces", ...
    CheckResult result = CheckResult::Skipped;
    std::string finding;
    std::string fix;  // empty unless it failed: `remedy` in the caller's words
    Fix remedy{};
};

struct UnitDiagnosis {
    Unit unit;
    std::vector<Check> checks;
};

struct Diagnosis {
    UsbVidPid id{};
    Check presence;
    std::vector<UnitDiagnosis> units;

    std::size_t checks() const;
    std::size_t failed() const;
};

struct DiagnosisTimes {
    std::chrono::milliseconds telemetry{1000};  // for the first report
};

// Lists the machine's units once and checks every unit the selector
// chooses (without a choice: every unit under its ID). `source` is where
// `hid` lists them from: the fixes for a replay are about the recording,
// which no replugging, restart or udev rule changes.
// A finding about a failed request, and what to do about a failed check,
// are in the words the caller gives them.
struct DiagnosisWords {
    std::function<std::string(const Failure&)> failure;
    std::function<std::string(const Fix&)> fix;
};
Result<Diagnosis> diagnose(hid::HidAccess& hid, const UnitSelector& selector, const DiagnosisWords& words,
                           DiagnosisTimes times = {}, const DeviceSource& source = SystemDevices{});

// What to do when the system refused to open `interface` for this user, in
// plain words; the platform's own (access_advice_linux.cpp, _windows.cpp).
std::string access_fix(const hid::HidInterface& interface);

}  // namespace vorl::units
