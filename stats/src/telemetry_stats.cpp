/*
 * Folds the events of telemetry units into running totals and short histories for each unit. A
 * unit has to appear before its reports, unusable reports or departure have any effect; events for
 * unknown keys are ignored. A report updates the counters, the frame gaps and the spreads, then
 * lands in 250 ms slices numbered from the model's creation. Rates, silence and graph windows are
 * worked out on request from those slices and the clock, without changing the model. Restarting
 * the baselines clears totals but keeps the slices and the last counter values.
 */
#include <stats/telemetry_stats.hpp>

#include <algorithm>
#include <cmath>

#include <fmt/chrono.h>
#include <fmt/format.h>

namespace vorl::stats {

namespace {

using std::chrono::duration_cast;
using std::chrono::milliseconds;

// Report rate: arrivals in the last four complete slices (one second).
constexpr std::int64_t rate_slices = 4;

std::uint16_t counter_value(const shared::AudioTelemetrySnapshot& s, std::size_t kind) {
    switch (static_cast<CounterKind>(kind)) {
    case CounterKind::DacUnderflow: return s.dac_underflow_count;
    case CounterKind::UsbUnderflow: return s.usb_underflow_count;
    case CounterKind::DacOverflow: return s.dac_overflow_count;
    }
    return 0;
}

// Adds one to the slice `index` at the back of `slices`, opening it if needed,
// and drops slices older than `keep` slices before it.
UnitStats::Slice& slice_at(std::deque<UnitStats::Slice>& slices, std::int64_t index, std::int64_t keep) {
    // Only the back is compared, so indices must not decrease if the deque is to stay oldest
    // first. The caller raises the count. With index 10 and keep 6, slices up to 4 are dropped;
    // the back always survives, so the deque is not emptied.
    if (slices.empty() || slices.back().index != index) slices.push_back({.index = index});
    while (slices.front().index <= index - keep) slices.pop_front();
    return slices.back();
}

}  // namespace

void Spread::add(double value) {
    // The first value replaces the initial zeros; otherwise a series around 500 would keep a
    // minimum of 0.
    if (count == 0 || value < min) min = value;
    if (count == 0 || value > max) max = value;
    sum += value;
    ++count;
}

std::optional<double> deviation_ppm(const shared::AudioTelemetrySnapshot& snapshot) {
    // A rate of 0 would divide by zero. For a rate of 48000, an estimate of 48004.8 gives +100.
    if (snapshot.cur_rate == 0) return std::nullopt;
    const double current = snapshot.cur_rate;
    return (static_cast<double>(snapshot.fb_rate_estimate) - current) / current * 1e6;
}

// The clock is held by reference and must outlive the model. Its time now becomes the start of
// slice 0.
TelemetryStats::TelemetryStats(const Clock& clock, Settings settings)
    : clock_(clock), settings_(settings), origin_(clock.now()) {}

// The pointer is good until a new unit is added, which may move the vector's elements.
UnitStats* TelemetryStats::find(const std::string& key) {
    const auto found = std::ranges::find(units_, key, &UnitStats::key);
    return found == units_.end() ? nullptr : &*found;
}

std::int64_t TelemetryStats::slice_index(SteadyTime time) const {
    // Rounding down keeps times before the origin apart: 100 ms before it is slice -1, where
    // integer division would give 0 and mix it with the first slice.
    return static_cast<std::int64_t>(
        std::floor(static_cast<double>((time - origin_).count()) / static_cast<double>(slice.count())));
}

void TelemetryStats::appeared(const std::string& key, const std::string& serial, const std::string& product) {
    ++generation_;
    UnitStats* unit = find(key);
    if (unit == nullptr) {
        unit = &units_.emplace_back();
        unit->key = key;
        // Set only for a new unit; one that returns keeps its baseline and totals.
        unit->since = clock_.now();
    }
    unit->serial = serial;
    unit->product = product;
    unit->present = true;
    unit->left_at.reset();
    unit->left_because.clear();
    // The unit may have restarted while away: its counters start from its
    // next report rather than counting a drop to 0 as a wrap.
    unit->resync = true;
    // Without this, the frames passed during the absence would count as lost reports. The learned
    // step is kept.
    unit->previous_frames.reset();
}

void TelemetryStats::gone(const std::string& key, const std::string& reason, WallTime when) {
    UnitStats* unit = find(key);
    if (unit == nullptr) return;
    // Counted after the lookup, so an event for an unknown key causes no redraw.
    ++generation_;
    unit->present = false;
    unit->left_at = when;
    unit->left_because = reason;
}

void TelemetryStats::unusable(const std::string& key, const std::string& reason) {
    UnitStats* unit = find(key);
    if (unit == nullptr) return;
    ++generation_;
    ++unit->unusable;
    unit->unusable_because = reason;
}

void TelemetryStats::report(const std::string& key, const shared::AudioTelemetrySnapshot& snapshot, SteadyTime received,
                            WallTime received_wall) {
    UnitStats* unit = find(key);
    if (unit == nullptr) return;
    ++generation_;
    ++unit->reports;
    count_counters(*unit, snapshot, received, received_wall);
    count_frames(*unit, snapshot.frame_count);
    unit->fill.add(snapshot.average_buffer_fill);
    record(unit->history, snapshot.average_buffer_fill, received);
    if (const auto ppm = deviation_ppm(snapshot)) {
        unit->ppm.add(*ppm);
        // A NaN or infinite estimate has no place on a graph's scale.
        if (std::isfinite(*ppm)) record(unit->deviation, *ppm, received);
    }
    // The rate reads four complete slices before the current one; six leave one to spare.
    const std::int64_t keep = rate_slices + 2;
    ++slice_at(unit->arrivals, slice_index(received), keep).count;
    unit->last = snapshot;
    unit->last_report = received;
    // Cleared last, because count_counters() above still has to see it.
    unit->resync = false;
}

void TelemetryStats::count_counters(UnitStats& unit, const shared::AudioTelemetrySnapshot& snapshot,
                                    SteadyTime received, WallTime received_wall) {
    for (std::size_t kind = 0; kind < counter_kinds; ++kind) {
        Counter& counter = unit.counters[kind];
        const std::uint16_t value = counter_value(snapshot, kind);
        // 16-bit arithmetic: a counter that wrapped still went up.
        const auto step = static_cast<std::uint16_t>(value - counter.value);
        // After a resync the new value is only taken over. A unit that restarted at 0 after 40
        // would otherwise gain 65496.
        if (!unit.resync && step != 0) {
            counter.increase += step;
            counter.last_increase = received;
            counter.last_increase_wall = received_wall;
        }
        counter.value = value;
    }
}

// The device advances its frame counter by the same number of frames for
// each report, so an advance of k steps means k - 1 reports never arrived.
// The step is the smallest advance seen; a counter standing still (stopped
// pipeline) or running backwards (restart) counts nothing.
void TelemetryStats::count_frames(UnitStats& unit, std::uint32_t frames) {
    const auto previous = unit.previous_frames;
    // Stored before the early returns, so the next report is measured from this one even when
    // nothing is counted.
    unit.previous_frames = frames;
    if (!previous) return;
    // Unsigned subtraction carries across the 32-bit wrap: from 0xFFFFFFF0 to 0x20 is 48. A step
    // backwards comes out above half the range and is refused below.
    const std::uint32_t advance = frames - *previous;
    if (advance == 0 || advance > 0x80000000u) return;
    // A smaller advance corrects the step for later reports; losses already counted are not
    // recalculated.
    if (!unit.frame_step || advance < *unit.frame_step) unit.frame_step = advance;
    // With a step of 48, an advance of 144 is 3 steps, so 2 reports are lost. Rounding tolerates
    // advances that are not exact multiples.
    const double steps = std::round(static_cast<double>(advance) / static_cast<double>(*unit.frame_step));
    if (steps >= 2) unit.lost += static_cast<std::uint64_t>(steps) - 1;
}

void TelemetryStats::record(std::deque<UnitStats::Slice>& history, double value, SteadyTime received) const {
    // 600 s in slices of 250 ms makes 2400 slices.
    const std::int64_t keep = history_kept / slice;
    UnitStats::Slice& current = slice_at(history, slice_index(received), keep);
    if (current.count == 0 || value < current.min) current.min = value;
    if (current.count == 0 || value > current.max) current.max = value;
    current.sum += value;
    ++current.count;
}

void TelemetryStats::restart_baselines() {
    ++generation_;
    const SteadyTime now = clock_.now();
    for (UnitStats& unit : units_) {
        unit.since = now;
        unit.reports = 0;
        unit.lost = 0;
        unit.unusable = 0;
        unit.fill = {};
        unit.ppm = {};
        // The counter's value stays, so the next report counts only what was added since the last
        // one. Clearing it would turn the device's whole count into an increase.
        for (Counter& counter : unit.counters) {
            counter.increase = 0;
            counter.last_increase.reset();
            counter.last_increase_wall.reset();
        }
    }
}

double TelemetryStats::report_rate(const UnitStats& unit) const {
    const std::int64_t current = slice_index(clock_.now());
    std::uint64_t arrived = 0;
    for (const auto& s : unit.arrivals) {
        // The current slice is still filling and would pull the rate down, so it is left out: in
        // slice 10, slices 6 to 9 are counted.
        if (s.index < current && s.index >= current - rate_slices) arrived += s.count;
    }
    const double seconds = duration_cast<std::chrono::duration<double>>(slice * rate_slices).count();
    return static_cast<double>(arrived) / seconds;
}

std::optional<Duration> TelemetryStats::silent_for(const UnitStats& unit) const {
    // A unit that has not reported yet is timed from its baseline.
    const SteadyTime quiet_since = unit.last_report.value_or(unit.since);
    const Duration quiet = clock_.now() - quiet_since;
    // Quiet for exactly the limit already counts as silent. A unit that is gone is not called
    // silent.
    if (!unit.present || quiet < settings_.silent_after) return std::nullopt;
    return quiet;
}

bool TelemetryStats::highlighted(const Counter& counter) const {
    return counter.last_increase && clock_.now() - *counter.last_increase < settings_.highlight_for;
}

SeriesHistory TelemetryStats::window_of(const std::deque<UnitStats::Slice>& slices, Duration window) const {
    SeriesHistory history;
    history.last = slice_index(clock_.now());
    // A window shorter than one slice still covers one. A 10 s window spans 40 slices, so ending
    // at slice 100 it starts at 61.
    history.span = std::max<std::int64_t>(window / slice, 1);
    const std::int64_t first = history.last - history.span + 1;
    for (const auto& s : slices) {
        if (s.index >= first && s.index <= history.last && s.count > 0) history.slices.push_back(s);
    }
    return history;
}

SeriesHistory TelemetryStats::fill_history(const UnitStats& unit, Duration window) const {
    return window_of(unit.history, window);
}

SeriesHistory TelemetryStats::deviation_history(const UnitStats& unit, Duration window) const {
    return window_of(unit.deviation, window);
}

// Column c covers the slices [c * span / count, (c + 1) * span / count) of
// the window, at least one: with more columns than slices, a slice fills
// several columns instead of leaving gaps between them.
std::vector<std::optional<SeriesRange>> SeriesHistory::columns(std::size_t count) const {
    std::vector<std::optional<SeriesRange>> graph(count);
    if (count == 0) return graph;
    const std::int64_t first = last - span + 1;
    // One place for each slice of the window, null where nothing arrived. The slices must lie
    // within the window, as window_of() ensures, or the index below would run outside the table.
    std::vector<const UnitStats::Slice*> at(static_cast<std::size_t>(span), nullptr);
    for (const auto& s : slices) at[static_cast<std::size_t>(s.index - first)] = &s;
    const auto n = static_cast<std::int64_t>(count);
    for (std::int64_t c = 0; c < n; ++c) {
        const std::int64_t from = c * span / n;
        // Ten slices in four columns split as 0-1, 2-4, 5-6 and 7-9. Two slices in four columns
        // show each slice twice.
        const std::int64_t to = std::max(from + 1, (c + 1) * span / n);
        double sum = 0;
        std::uint64_t reports = 0;
        auto& range = graph[static_cast<std::size_t>(c)];
        for (std::int64_t i = from; i < to; ++i) {
            const UnitStats::Slice* s = at[static_cast<std::size_t>(i)];
            if (s == nullptr) continue;
            if (!range) range = SeriesRange{s->min, s->max, 0};
            range->min = std::min(range->min, s->min);
            range->max = std::max(range->max, s->max);
            sum += s->sum;
            reports += s->count;
        }
        // Dividing the total by the number of reports weights busy slices more than sparse ones. A
        // range exists only where a slice with reports was found, so the divisor is not 0.
        if (range) range->mean = sum / static_cast<double>(reports);
    }
    return graph;
}

std::string summary_text(const TelemetryStats& model, const UnitStats& unit) {
    const auto seconds = duration_cast<milliseconds>(model.now() - unit.since).count() / 1000.0;
    std::string text = fmt::format("summary: {} reports in {:.1f} s", unit.reports, seconds);
    if (!unit.serial.empty())
        text = fmt::format("summary of {}: {} reports in {:.1f} s", unit.serial, unit.reports, seconds);
    text += fmt::format(", {} lost\n", unit.lost);
    // Without a value, the zeros in the spread would read as measurements, so the line is left
    // out. The rate line below follows the same rule.
    if (unit.fill.count > 0) {
        text += fmt::format("  buffer fill: min {:.0f}, mean {:.1f}, max {:.0f}\n", unit.fill.min, unit.fill.mean(),
                            unit.fill.max);
    }
    text +=
        fmt::format("  increases: dac underflow +{}, usb underflow +{}, dac overflow +{}\n",
                    unit.counter(CounterKind::DacUnderflow).increase, unit.counter(CounterKind::UsbUnderflow).increase,
                    unit.counter(CounterKind::DacOverflow).increase);
    if (unit.ppm.count > 0) {
        text += fmt::format("  rate deviation (ppm): min {:+.1f}, mean {:+.1f}, max {:+.1f}\n", unit.ppm.min,
                            unit.ppm.mean(), unit.ppm.max);
    }
    return text;
}

}  // namespace vorl::stats
