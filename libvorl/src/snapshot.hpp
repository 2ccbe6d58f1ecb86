// A telemetry report as the C API hands it out, and the words for a unit
// that sent none.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include <vorl/vorl.h>

#include <shared/audio.hpp>

namespace vorl::c_api {

// The report, stamped with the wall-clock time it was received.
vorl_snapshot snapshot_of(const shared::AudioTelemetrySnapshot& in, std::chrono::system_clock::time_point received);

// The failure text for no report within `waited`, after `reports` of them.
std::string silence_text(std::chrono::milliseconds waited, std::uint64_t reports);

}  // namespace vorl::c_api
