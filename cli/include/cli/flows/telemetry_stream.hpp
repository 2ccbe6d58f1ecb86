// The loop behind `monitor`, `status` and `record`: one unit's telemetry
// stream into an output format.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>

#include <cli/render/emitters.hpp>
#include <hid/device_error.hpp>
#include <hid/hid_access.hpp>
#include <units/telemetry_stream.hpp>

namespace vorl::cli {

using units::ReceiveClock;
using units::StreamEnding;

// units::stream_telemetry into an emitter the stream owns, ending at the
// first silent second or unusable report: destroys the emitter (which
// closes its format), then closes the reader, before it returns.
StreamEnding emit_telemetry_reports(std::unique_ptr<hid::InputReader> reader, std::unique_ptr<StateEmitter> emitter,
                                    const std::optional<std::size_t>& count, const std::atomic<bool>& stop,
                                    const ReceiveClock& clock = {});

}  // namespace vorl::cli
