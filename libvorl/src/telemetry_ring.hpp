// A telemetry stream's own thread and the ring it fills: the thread runs the
// unit's telemetry stream (units/telemetry_stream.hpp) until stopped or until
// the stream ends, each report into the ring (the oldest dropped when it is
// full); callers take them out in order, from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <vorl/vorl.h>

#include <hid/hid_access.hpp>
#include <units/telemetry_stream.hpp>

namespace vorl::c_api {

struct RingCounts {
    std::uint64_t received = 0;
    std::uint64_t dropped = 0;
    std::uint64_t unusable = 0;
    std::size_t buffered = 0;
};

// What the stream's thread reads by: a silence that ends it (none: never),
// and whether a report that cannot be decoded ends it.
struct RingRules {
    std::optional<std::chrono::milliseconds> silence = units::telemetry_timeout;
    bool end_on_unusable = false;
};

// How long one read of the thread waits at most: a cancel stops the
// thread within this.
inline constexpr std::chrono::milliseconds ring_read_slice{100};

class TelemetryRing {
public:
    // A ring of `capacity` reports, made here; the thread starts with start().
    TelemetryRing(std::unique_ptr<hid::InputReader> reader, std::size_t capacity, RingRules rules = {});
    // Stops the thread and waits for it.
    ~TelemetryRing();
    TelemetryRing(const TelemetryRing&) = delete;
    TelemetryRing& operator=(const TelemetryRing&) = delete;

    void start();

    // Up to `capacity` reports into `records`, `record_size` bytes apart,
    // their number into `count`, waiting up to `timeout_ms` (negative: for as
    // long as it takes) for the first. With none: the code of a cancel, of
    // the thread's end (once the ring is empty), or of the wait's timeout.
    std::int32_t take(void* records, std::size_t capacity, std::size_t record_size, std::int32_t timeout_ms,
                      std::size_t& count);

    RingCounts counts();
    // How the stream ended; reason VORL_END_NONE while it runs.
    vorl_stream_ending ending();

    // Stops the thread and wakes a take() waiting, now and from now on.
    void cancel();

private:
    class Sink;
    void read_reports();
    void keep(const vorl_snapshot& snapshot);
    void end(const units::StreamEnding& ending);
    void end(std::int32_t status, std::string text);

    std::unique_ptr<hid::InputReader> reader_;
    RingRules rules_;
    std::atomic<bool> stop_{false};

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<vorl_snapshot> ring_;  // `counts_.buffered` reports from `head_`, in order
    std::size_t head_ = 0;
    RingCounts counts_;
    bool cancelled_ = false;
    bool ended_ = false;
    std::int32_t end_status_ = VORL_OK;
    std::string end_text_;
    vorl_stream_ending ending_{};

    std::thread thread_;
};

}  // namespace vorl::c_api
