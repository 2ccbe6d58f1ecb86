// Reading a unit's telemetry interface: find and open it, and read one
// report, bounded by a timeout, decoded. The stream (telemetry_stream.hpp)
// is the loop every reader of telemetry runs around read_telemetry; nothing
// else calls it.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <variant>

#include <shared/telemetry_report.hpp>

#include <hid/device_error.hpp>
#include <hid/hid_access.hpp>
#include <units/selection.hpp>

namespace vorl::units {

inline constexpr std::chrono::milliseconds telemetry_timeout{1000};

// find_device for the telemetry interface, then open it for input reports.
Result<std::unique_ptr<hid::InputReader>> open_telemetry(hid::HidAccess& hid, const UnitSelector& selector);

// No report came within the time-out: the unit is silent.
struct Silence {};
// A report came that gives no snapshot: its bytes do not decode (too short,
// a wrong report ID), or they name a state the tool does not know.
struct UnusableReport {
    bool decoded = false;  // the bytes decoded; the state is what is unknown
    std::string cause;     // the decoder's words
};
using TelemetryReading = std::variant<shared::AudioTelemetrySnapshot, UnusableReport, Silence>;

// One report within `timeout`, decoded into a snapshot; a failed read is
// the layer's error unchanged.
DeviceResult<TelemetryReading> read_telemetry(hid::InputReader& reader,
                                              std::chrono::milliseconds timeout = telemetry_timeout);

// The error a caller that cannot go on after an unusable report gives:
// "Unable to parse report" for bytes that do not decode, the decoder's words
// for an unknown state.
std::string unusable_text(const UnusableReport& report);

}  // namespace vorl::units
