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

namespace vorl::units {

enum class CheckResult { Passed, Failed, Skipped };

struct Check {
    std::string_view key;    // the same in every language: "present", "interfaces", ...
    std::string_view title;  // for people: "device present", "HID interfaces", ...
    CheckResult result = CheckResult::Skipped;
    std::string finding;
    std::string fix;  // empty unless it failed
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
// A finding about a failed request is in the words the caller gives it.
using FailureWords = std::function<std::string(const Failure&)>;
Result<Diagnosis> diagnose(hid::HidAccess& hid, const UnitSelector& selector, const FailureWords& words,
                           DiagnosisTimes times = {}, const DeviceSource& source = SystemDevices{});

// What to do when the system refused to open `interface` for this user, in
// plain words; the platform's own (access_advice_linux.cpp, _windows.cpp).
std::string access_fix(const hid::HidInterface& interface);

}  // namespace vorl::units
