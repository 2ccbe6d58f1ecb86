// One unit's telemetry as a stream: reports read one at a time, each decoded
// into a snapshot and handed to a sink, until a report limit, the stop flag,
// a sink nobody reads any more, silence or the first unusable report. It
// serves monitor, status and record, and any program that streams a unit.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <shared/audio.hpp>

#include <hid/hid_access.hpp>

namespace vorl::units {

// The host's time of receipt of a report.
using ReceiveTime = std::chrono::system_clock::time_point;
// Tells the time a report arrived; read right after each read completes, so
// the time is the receipt's, not the consumer's. The system clock in the
// tool, a fixed sequence in tests.
using ReceiveClock = std::function<ReceiveTime()>;

// Where the snapshots go: an output format, a file, a buffer.
class SnapshotSink {
public:
    virtual ~SnapshotSink() = default;
    // `received` is there when the stream was given a clock.
    virtual void take(const shared::AudioTelemetrySnapshot& snapshot, std::optional<ReceiveTime> received) = 0;
    // Nobody takes more (standard output's reader has gone); asked after
    // each snapshot.
    virtual bool closed() const = 0;
};

// How a stream ended, for a caller that holds a short stream against it.
struct StreamEnding {
    enum class How {
        Complete,      // the report limit was reached
        Stopped,       // the stop flag was set
        OutputClosed,  // the sink takes no more
        Silence,       // no report within the telemetry timeout
        FailedRead,    // a read failed or brought a report that cannot be used
    };
    How how = How::Complete;
    std::size_t reports = 0;  // handed to the sink before the end
    std::string cause{};      // what failed, for FailedRead
};

// What a stream cut short by silence says, `reports` being "N reports" or
// "N of M reports": "telemetry stream fell silent (no report within 1000 ms)
// after 12 reports".
std::string silence_text(std::chrono::milliseconds waited, std::string_view reports);

// Never fails: every ending is an ordinary return. With a clock every
// snapshot carries its time of receipt; without one no clock is read at all.
// Without a count it runs until something else ends it.
StreamEnding stream_telemetry(hid::InputReader& reader, SnapshotSink& sink, const std::optional<std::size_t>& count,
                              const std::atomic<bool>& stop, const ReceiveClock& clock = {});

}  // namespace vorl::units
