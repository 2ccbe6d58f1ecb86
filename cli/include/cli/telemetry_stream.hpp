// The loop behind `monitor` and `status`: read telemetry reports one at a
// time, decode each into a snapshot and hand it to an emitter, until a report
// limit, the stop flag, a closed output or the first unusable report.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>

#include <shared/telemetry_report.hpp>

#include <hid/device_error.hpp>
#include <cli/emitters.hpp>
#include <hid/hid_access.hpp>

namespace vorl {

inline constexpr std::chrono::milliseconds telemetry_timeout{1000};

DeviceResult<shared::hid::AudioTelemetryReport> read_telemetry_report(hid::InputReader& reader);

// Never fails: every ending is an ordinary return. Destroys the emitter,
// then closes the reader, before it returns.
void emit_telemetry_reports(std::unique_ptr<hid::InputReader> reader, std::unique_ptr<StateEmitter> emitter,
                            const std::optional<std::size_t>& count, const std::atomic<bool>& stop);

}  // namespace vorl
