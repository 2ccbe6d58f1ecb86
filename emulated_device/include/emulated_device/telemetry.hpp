// What the virtual device's audio pipeline reports: a pure function of the
// report index since boot and the report rate, so that tests can predict
// every byte. The buffer fill wanders around its set point, the frame
// counter advances with the nominal 48 kHz; a healthy device counts no
// underflow or overflow (the faults underflow:N and usb-underflow:N do).
#pragma once

#include <cstdint>

#include <shared/telemetry_report.hpp>

namespace vorl::emulated {

inline constexpr std::uint64_t prefill_reports = 10;  // reports in Prefill after boot
inline constexpr std::uint16_t fill_set_point = 512;  // the fill stays within +-31 of it
inline constexpr std::int32_t nominal_rate = 48000;   // frames per second

// Report `index` (0 = the first after boot) at `rate` reports per second
// (0: unpaced, counted as 1000 per second).
shared::hid::AudioTelemetryReport telemetry_report(std::uint64_t index, std::uint32_t rate);

}  // namespace vorl::emulated
