// A clock the test moves by hand, and snapshots to feed the model.
#pragma once

#include <chrono>

#include <stats/telemetry_stats.hpp>

namespace vorl::stats::testing {

class TestClock final : public Clock {
public:
    SteadyTime now() const override { return now_; }
    void advance(Duration by) { now_ += by; }

private:
    SteadyTime now_{std::chrono::hours(1)};
};

// 2026-12-14 05:00:00 UTC plus the steady clock's offset, so wall and steady
// times move together.
inline WallTime wall_of(SteadyTime t) {
    return WallTime(std::chrono::sys_days(std::chrono::year(2026) / 12 / 14).time_since_epoch() +
                    std::chrono::duration_cast<WallTime::duration>(t.time_since_epoch() - std::chrono::hours(1)) +
                    std::chrono::hours(5));
}

inline shared::AudioTelemetrySnapshot running(std::uint16_t fill = 512, std::uint32_t frames = 0) {
    return {shared::AudioState::Running, fill, frames, 0, 0, 0, 48000, 48000.0f};
}

// Feeds a report received now.
inline void feed(TelemetryStats& model, const TestClock& clock, const std::string& key,
                 const shared::AudioTelemetrySnapshot& snapshot) {
    model.report(key, snapshot, clock.now(), wall_of(clock.now()));
}

}  // namespace vorl::stats::testing
