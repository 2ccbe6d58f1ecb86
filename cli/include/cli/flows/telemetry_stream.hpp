// The loop behind `monitor` and `status`: read telemetry reports one at a
// time, decode each into a snapshot and hand it to an emitter, until a report
// limit, the stop flag, a closed output or the first unusable report.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <shared/telemetry_report.hpp>

#include <cli/render/emitters.hpp>
#include <hid/device_error.hpp>
#include <hid/hid_access.hpp>

namespace vorl::cli {

// Tells the time a report arrived; read right after each read completes, so
// the time is the receipt's, not the printing's. The system clock in the
// tool, a fixed sequence in tests.
using ReceiveClock = std::function<ReceiveTime()>;

// How a stream ended, for a caller that holds a short stream against it.
struct StreamEnding {
    enum class How {
        Complete,      // the report limit was reached
        Stopped,       // the stop flag was set
        OutputClosed,  // nobody is left to read the output
        Silence,       // no report within the telemetry timeout
        FailedRead,    // a read failed or brought a report that cannot be used
    };
    How how = How::Complete;
    std::size_t reports = 0;  // emitted before the end
    std::string cause{};      // what failed, for FailedRead
};

// Never fails: every ending is an ordinary return. Destroys the emitter,
// then closes the reader, before it returns. With a clock every record
// carries its time of receipt; without one no clock is read at all.
StreamEnding emit_telemetry_reports(std::unique_ptr<hid::InputReader> reader, std::unique_ptr<StateEmitter> emitter,
                                    const std::optional<std::size_t>& count, const std::atomic<bool>& stop,
                                    const ReceiveClock& clock = {});

}  // namespace vorl::cli
