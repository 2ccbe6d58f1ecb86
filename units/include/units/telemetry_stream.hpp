// One unit's telemetry as a stream: reports read one at a time, each decoded
// into a snapshot and handed to a sink, until one of the stream's endings.
// This is the one loop every reader of telemetry runs: monitor, status and
// record end it at silence or at the first unusable report; the feed of many
// units (watch, export, soak) and libvorl's streams read on past unusable
// reports, counting them; a replay ends it when its recording has played to
// its end, at once.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <shared/audio.hpp>

#include <hid/device_error.hpp>
#include <hid/hid_access.hpp>
#include <units/telemetry.hpp>

namespace vorl::units {

// The host's time of receipt of a report.
using ReceiveTime = std::chrono::system_clock::time_point;
// Tells the time a report arrived; read right after each read completes, so
// the time is the receipt's, not the consumer's. The system clock in the
// tool, a fixed sequence in tests.
using ReceiveClock = std::function<ReceiveTime()>;

// When a report came.
struct Receipt {
    // With a clock: the time of receipt. A replayed report's is the time it
    // was recorded, counted from the recording's start as from 1970-01-01
    // 00:00:00 UTC: a recording holds no calendar time, only times since it
    // started. Without a clock no clock is read.
    std::optional<ReceiveTime> at;
    // A replayed report's time since the recording started.
    std::optional<std::chrono::microseconds> recorded;
};

// Where a stream's reports go: an output format, a file, a buffer, events.
class TelemetrySink {
public:
    virtual ~TelemetrySink() = default;
    virtual void take(const shared::AudioTelemetrySnapshot& snapshot, const Receipt& receipt) = 0;
    // A report that gives no snapshot, which the stream counted and read on
    // from (OnUnusable::Count).
    virtual void unusable(const UnusableReport& /*report*/, const Receipt& /*receipt*/) {}
    // Nobody takes more (standard output's reader has gone); asked after
    // each snapshot.
    virtual bool closed() const { return false; }
};

// What a report that gives no snapshot does to the stream.
enum class OnUnusable {
    End,    // ends it, logged at error level
    Count,  // goes to the sink's unusable(); reading goes on
};

struct StreamRules {
    // Snapshots to take; none: no limit.
    std::optional<std::size_t> count;
    // No report for this long ends the stream, counted by the time-outs of
    // the reads that brought nothing. None: silence ends nothing, and run()
    // returns after each read that brought nothing.
    std::optional<std::chrono::milliseconds> silence = telemetry_timeout;
    // The longest one read waits; the stop flag is looked at between reads.
    // With a silence limit a slice of 0 is the whole silence.
    std::chrono::milliseconds slice = telemetry_timeout;
    OnUnusable unusable = OnUnusable::End;
    ReceiveClock clock{};
};

// How a stream ended, with what a caller may want to say about it.
struct StreamEnding {
    enum class How {
        Complete,        // the report limit was reached
        Stopped,         // the stop flag was set
        OutputClosed,    // the sink takes no more
        Silence,         // no report within the silence limit
        Disconnected,    // the unit went away
        Failed,          // a read failed otherwise
        Unusable,        // a report that gives no snapshot (OnUnusable::End)
        RecordingEnded,  // a replay played its recording to the end
    };
    How how = How::Complete;
    std::size_t reports = 0;                 // snapshots handed to the sink
    std::size_t unusable = 0;                // reports that gave none
    std::chrono::milliseconds waited{0};     // Silence: how long no report came
    std::optional<DeviceError> error{};      // Disconnected, Failed
    std::optional<UnusableReport> report{};  // Unusable: what it decoded to and why not further
};

// What a stream cut short by silence says, `reports` being "N reports" or
// "N of M reports": "telemetry stream fell silent (no report within 1000 ms)
// after 12 reports".
std::string silence_text(std::chrono::milliseconds waited, std::string_view reports);

// A stream read in parts: each run() goes on where the last one stopped.
class TelemetryStream {
public:
    TelemetryStream(hid::InputReader& reader, StreamRules rules);

    // One pass after another (limit check, stop flag, end of a recording,
    // read, hand on, count) until the stream ends; nothing when it paused
    // instead: after `budget` reads, or, without a silence limit, after a
    // read that brought nothing.
    std::optional<StreamEnding> run(TelemetrySink& sink, const std::atomic<bool>& stop,
                                    std::size_t budget = std::numeric_limits<std::size_t>::max());

private:
    enum class Pass { Next, Idle };
    std::variant<Pass, StreamEnding> pass(TelemetrySink& sink, const std::atomic<bool>& stop);
    StreamEnding ending(StreamEnding::How how) const;
    Receipt receipt() const;

    hid::InputReader& reader_;
    StreamRules rules_;
    std::size_t taken_ = 0;
    std::size_t unusable_ = 0;
    std::chrono::milliseconds quiet_{0};  // waited since the last report
};

// The whole stream, as monitor, status and record run it, with their log
// lines: "telemetry stream ended" for an ending that cut it short, then
// "telemetry complete". Never fails: every ending is an ordinary return.
StreamEnding stream_telemetry(hid::InputReader& reader, TelemetrySink& sink, const StreamRules& rules,
                              const std::atomic<bool>& stop);

}  // namespace vorl::units
