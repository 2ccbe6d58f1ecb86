// Reading a unit's telemetry interface: find and open it, and read one
// report at a time, each bounded by the telemetry timeout.
#pragma once

#include <chrono>
#include <memory>
#include <optional>

#include <shared/telemetry_report.hpp>

#include <hid/device_error.hpp>
#include <hid/hid_access.hpp>
#include <units/selection.hpp>

namespace vorl::units {

inline constexpr std::chrono::milliseconds telemetry_timeout{1000};

// find_device for the telemetry interface, then open it for input reports.
DeviceResult<std::unique_ptr<hid::InputReader>> open_telemetry(hid::HidAccess& hid, const UnitSelector& selector);

// One report within `timeout`, nothing when none came (the unit is silent);
// "Unable to parse report" when its bytes do not decode, the layer's error
// unchanged.
DeviceResult<std::optional<shared::hid::AudioTelemetryReport>> read_telemetry_report(
    hid::InputReader& reader, std::chrono::milliseconds timeout = telemetry_timeout);

}  // namespace vorl::units
