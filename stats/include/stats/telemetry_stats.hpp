// What `watch` knows about each unit: the aggregates of its telemetry since
// the watch started (or since the user restarted the baselines), built from
// reports and from units appearing and leaving. No I/O and no clock of its
// own: every event carries its receive time, and questions that depend on
// the present ("silent for how long?") read the clock the model was given.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include <shared/audio.hpp>

namespace vorl::stats {

using SteadyTime = std::chrono::steady_clock::time_point;
using WallTime = std::chrono::system_clock::time_point;
using Duration = std::chrono::steady_clock::duration;

// The present, as the model sees it: the process's steady clock in the tool,
// a hand-moved one in tests.
class Clock {
public:
    virtual ~Clock() = default;
    virtual SteadyTime now() const = 0;
};

class SystemClock final : public Clock {
public:
    SteadyTime now() const override { return std::chrono::steady_clock::now(); }
};

// The buffer fill range the pipeline is meant to stay in; the graph shows it.
struct FillBand {
    std::uint16_t low = 384;
    std::uint16_t high = 640;
};

struct Settings {
    FillBand band{};
    // A unit that sent nothing for this long counts as silent.
    Duration silent_after = std::chrono::seconds(1);
    // How long a counter stays highlighted after it went up.
    Duration highlight_for = std::chrono::seconds(3);
};

enum class CounterKind : std::size_t { DacUnderflow = 0, UsbUnderflow = 1, DacOverflow = 2 };
inline constexpr std::size_t counter_kinds = 3;

// One of the device's 16-bit event counters. `increase` is what it went up by
// since the baseline, counted across wraps (65535 -> 2 is 3 more).
struct Counter {
    std::uint16_t value = 0;
    std::uint64_t increase = 0;
    std::optional<SteadyTime> last_increase;
    std::optional<WallTime> last_increase_wall;
};

// A series (buffer fill, rate deviation) over one slice of time.
struct SeriesRange {
    double min = 0;
    double max = 0;
    double mean = 0;
};

// Minimum, mean and maximum of a series since the baseline.
struct Spread {
    double min = 0;
    double max = 0;
    double sum = 0;
    std::uint64_t count = 0;
    void add(double value);
    double mean() const { return count == 0 ? 0 : sum / static_cast<double>(count); }
};

// The feedback estimate's deviation from the current rate, in parts per
// million; nothing when the current rate is 0.
std::optional<double> deviation_ppm(const shared::AudioTelemetrySnapshot& snapshot);

struct UnitStats {
    std::string key;
    std::string serial;
    std::string product;

    bool present = true;
    std::optional<WallTime> left_at;  // while gone
    std::string left_because;

    std::optional<shared::AudioTelemetrySnapshot> last;
    std::optional<SteadyTime> last_report;
    SteadyTime since{};  // the baseline: when counting started
    std::uint64_t reports = 0;
    std::uint64_t lost = 0;
    std::uint64_t unusable = 0;    // reports that did not decode
    std::string unusable_because;  // why the last one did not
    std::array<Counter, counter_kinds> counters{};
    Spread fill{};
    Spread ppm{};  // rate deviation (deviation_ppm), when the rate is known

    const Counter& counter(CounterKind kind) const { return counters[static_cast<std::size_t>(kind)]; }

    // Internal bookkeeping, read through TelemetryStats.
    struct Slice {
        std::int64_t index = 0;
        double min = 0;
        double max = 0;
        double sum = 0;
        std::uint32_t count = 0;
    };
    std::deque<Slice> history;    // buffer fill per slice, oldest first
    std::deque<Slice> deviation;  // rate deviation in ppm per slice, oldest first (finite values only)
    std::deque<Slice> arrivals;   // reports per slice, for the report rate
    std::optional<std::uint32_t> previous_frames;
    std::optional<std::uint32_t> frame_step;  // the smallest advance seen
    bool resync = true;                       // the next report sets values without counting increases
};

// One series (buffer fill, rate deviation) over one window, copied out of
// the model so that a picture can be drawn from it after the model has moved on.
struct SeriesHistory {
    std::vector<UnitStats::Slice> slices;  // within the window, oldest first
    std::int64_t last = 0;                 // the slice the window ends with
    std::int64_t span = 1;                 // slices in the window
    // The window in `count` equal columns, oldest first; nothing for a
    // column without reports.
    std::vector<std::optional<SeriesRange>> columns(std::size_t count) const;
};

class TelemetryStats {
public:
    // Buffer fill and rate deviation history is kept in slices of this
    // length, for this long.
    static constexpr Duration slice = std::chrono::milliseconds(250);
    static constexpr Duration history_kept = std::chrono::seconds(600);

    explicit TelemetryStats(const Clock& clock, Settings settings = {});

    // A unit was found, for the first time or again (same key): it keeps its
    // row and aggregates; counters resume from its next report.
    void appeared(const std::string& key, const std::string& serial, const std::string& product);
    void report(const std::string& key, const shared::AudioTelemetrySnapshot& snapshot, SteadyTime received,
                WallTime received_wall);
    void gone(const std::string& key, const std::string& reason, WallTime when);
    // A report that did not decode: counted with its reason, nothing else
    // changes (a unit sending only these falls silent).
    void unusable(const std::string& key, const std::string& reason);
    // Counting starts afresh now: increases, spreads, report and loss totals.
    void restart_baselines();

    const std::vector<UnitStats>& units() const { return units_; }
    const Settings& settings() const { return settings_; }
    SteadyTime now() const { return clock_.now(); }
    // Bumped by every event; a view redraws only when it moved.
    std::uint64_t generation() const { return generation_; }

    // Reports per second over the last second.
    double report_rate(const UnitStats& unit) const;
    // Time since the last report while that is longer than the silence limit.
    std::optional<Duration> silent_for(const UnitStats& unit) const;
    bool highlighted(const Counter& counter) const;
    SeriesHistory fill_history(const UnitStats& unit, Duration window) const;
    SeriesHistory deviation_history(const UnitStats& unit, Duration window) const;
    std::vector<std::optional<SeriesRange>> fill_graph(const UnitStats& unit, Duration window,
                                                       std::size_t columns) const {
        return fill_history(unit, window).columns(columns);
    }

private:
    UnitStats* find(const std::string& key);
    std::int64_t slice_index(SteadyTime time) const;
    void count_counters(UnitStats& unit, const shared::AudioTelemetrySnapshot& snapshot, SteadyTime received,
                        WallTime received_wall);
    void count_frames(UnitStats& unit, std::uint32_t frames);
    void record(std::deque<UnitStats::Slice>& history, double value, SteadyTime received) const;
    SeriesHistory window_of(const std::deque<UnitStats::Slice>& history, Duration window) const;

    const Clock& clock_;
    Settings settings_;
    SteadyTime origin_;
    std::vector<UnitStats> units_;
    std::uint64_t generation_ = 0;
};

// The aggregates of one unit as `monitor --summary` prints them.
std::string summary_text(const TelemetryStats& model, const UnitStats& unit);

}  // namespace vorl::stats
