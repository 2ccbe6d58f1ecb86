/*
 * Turns the timed events of a run into violations for each unit and criterion. Every event first
 * passes through advance, which moves the run's time on and counts silences and absences that have
 * run out, before the event itself changes the unit. A report then goes to the statistics, and the
 * judge compares their totals before and after it with the limits. All violations go through
 * violate, which also keeps the run's first failure, and results makes the closing checks and
 * copies out what each unit showed.
 */
#include <soak/judge.hpp>

#include "observed.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include <stats/telemetry_stats.hpp>

namespace vorl::soak {

namespace {

using stats::CounterKind;

// Indexed by the same k as counter_limit's cases, the statistics' counters and a bucket's
// increases, so a change of order here must be made in all of them.
constexpr std::array<Criterion, 3> counter_criteria{Criterion::DacUnderflows, Criterion::UsbUnderflows,
                                                    Criterion::DacOverflows};

std::uint64_t counter_limit(const Criteria& c, std::size_t kind) {
    switch (kind) {
    case 0: return c.max_dac_underflows;
    case 1: return c.max_usb_underflows;
    default: return c.max_dac_overflows;
    }
}

}  // namespace

// Named, not anonymous: Judge::Statistics holds one.
namespace judging {

// The statistics' present, moved by the judge to each event's time.
class RunClock final : public stats::Clock {
public:
    stats::SteadyTime now() const override { return at(now_); }
    // Maps the run's start to the steady clock's epoch. The clock and the arrival times given to
    // the statistics both use it, so the two can be compared and a replay needs no real time.
    static stats::SteadyTime at(RunTime time) {
        return stats::SteadyTime{} + std::chrono::duration_cast<stats::SteadyTime::duration>(time);
    }
    RunTime now_{};
};

}  // namespace judging

// Held by pointer in units_, so a Unit* from find stays valid when the list grows.
struct Judge::Unit {
    Identity identity;
    std::size_t stats_index = 0;  // its row in the statistics
    RunTime joined{};
    bool present = true;
    RunTime quiet_since{};  // the last usable report, or when it (re)appeared
    // Makes one silence one violation, however often advance looks; the next usable report or a
    // new appearance clears it.
    bool silence_counted = false;
    std::uint64_t unusable_since_quiet = 0;  // reports that did not decode since the last usable one
    RunTime gone_since{};
    bool absence_counted = false;
    std::uint64_t restarts = 0;
    stats::Spread ppm{};  // finite deviations only
    std::array<CriterionResult, criterion_count> results{};
    Timeline timeline;
};

// The counters' increases, losses and spreads, counted as `watch` and
// `monitor --summary` count them.
struct Judge::Statistics {
    // Must stay above stats: members are built in the order they are declared, and stats is built
    // from the clock.
    judging::RunClock clock;
    stats::TelemetryStats stats{clock};
};

Judge::Judge(Criteria criteria) : criteria_(criteria), statistics_(std::make_unique<Statistics>()) {}
// Defined here, where Unit and Statistics are complete, as destroying them through their pointers
// requires.
Judge::~Judge() = default;

// A plain search by key. For an unknown key report, unusable and gone drop the event, while
// appeared adds the unit.
Judge::Unit* Judge::find(const std::string& key) {
    const auto found = std::ranges::find_if(units_, [&](const auto& unit) { return unit->identity.key == key; });
    return found == units_.end() ? nullptr : found->get();
}

std::size_t Judge::units() const { return units_.size(); }

// Counts every violation and marks its bucket, but keeps time and value of the criterion's first
// only. `at` may lie before now_: silence and absence are dated when their limit ran out, not when
// that was noticed.
void Judge::violate(Unit& unit, Criterion criterion, RunTime at, std::string value) {
    CriterionResult& result = unit.results[static_cast<std::size_t>(criterion)];
    ++result.violations;
    unit.timeline.at(at).violations |= criterion_bit(criterion);
    if (result.first) return;
    result.first = Violation{at, value};
    if (!first_failure_) {
        first_failure_ =
            fmt::format("{} {} {} at {}", unit.identity.serial.empty() ? unit.identity.key : unit.identity.serial,
                        name(criterion), value, moment_text(at));
    }
}

void Judge::advance(RunTime now) {
    // Time never runs back: an event older than the last one is still handled by its caller, but
    // moves no clock and ends no silence.
    if (now < now_) return;
    now_ = now;
    for (auto& owned : units_) {
        Unit& unit = *owned;
        if (unit.present) {
            // Exactly max_silence is still allowed. With a limit of 3 s and a last report at 1.999
            // s, a call at 6 s finds 4.001 s of quiet and dates the violation 4.999 s.
            if (!unit.silence_counted && now - unit.quiet_since > criteria_.max_silence) {
                unit.silence_counted = true;
                violate(unit, Criterion::Silence, unit.quiet_since + criteria_.max_silence,
                        unit.unusable_since_quiet > 0
                            ? fmt::format("no report that decodes for more than {} ({} did not decode)",
                                          seconds_text(criteria_.max_silence), unit.unusable_since_quiet)
                            : fmt::format("no report for more than {}", seconds_text(criteria_.max_silence)));
            }
        } else if (criteria_.allow_restarts && !unit.absence_counted && now - unit.gone_since > criteria_.max_silence) {
            // Only for runs that allow restarts, since otherwise gone has already recorded the
            // departure.
            unit.absence_counted = true;
            violate(unit, Criterion::Presence, unit.gone_since + criteria_.max_silence,
                    fmt::format("gone for more than {}", seconds_text(criteria_.max_silence)));
        }
        if (!unit.present) unit.timeline.at(now).gone = true;
    }
}

void Judge::appeared(RunTime at, const Identity& identity) {
    // Must come before `present` is set again: a unit gone at 2 s and back at 5.5 s with a 3 s
    // limit is still found absent here and fails at 5 s.
    advance(at);
    // Set from now_ and not from `at`, so the statistics' time does not go back for a late event.
    statistics_->clock.now_ = now_;
    Unit* unit = find(identity.key);
    if (unit == nullptr) {
        unit = units_.emplace_back(std::make_unique<Unit>()).get();
        unit->joined = at;
        // Read before the statistics hear of the unit, so the present number of rows is the index
        // of the row it is about to get.
        unit->stats_index = statistics_->stats.units().size();
        for (std::size_t i = 0; i < criterion_count; ++i) unit->results[i].criterion = all_criteria[i];
    } else if (!unit->present) {
        // Only a return after gone counts; a second appearance of a present unit is no restart.
        ++unit->restarts;
    }
    // What a unit says of itself may change across a restart; what was
    // read once (the firmware) stays when it could not be read again.
    const std::string firmware = identity.firmware.empty() ? unit->identity.firmware : identity.firmware;
    unit->identity = identity;
    unit->identity.firmware = firmware;
    unit->present = true;
    unit->quiet_since = at;
    unit->silence_counted = false;
    statistics_->stats.appeared(identity.key, identity.serial, identity.product);
}

void Judge::report(RunTime at, const std::string& key, const shared::AudioTelemetrySnapshot& snapshot) {
    // Judges the quiet time before this report, which the lines below would wipe out.
    advance(at);
    Unit* unit = find(key);
    if (unit == nullptr) return;
    statistics_->clock.now_ = now_;
    auto& stats = statistics_->stats;
    const stats::UnitStats& row = stats.units()[unit->stats_index];
    // Copied before the statistics take the report, because they give only running totals and the
    // judge needs to know what this report added.
    std::array<std::uint64_t, 3> before{};
    for (std::size_t k = 0; k < 3; ++k) before[k] = row.counters[k].increase;
    const std::uint64_t lost_before = row.lost;
    stats.report(key, snapshot, judging::RunClock::at(at), stats::WallTime{});
    const stats::UnitStats& after = stats.units()[unit->stats_index];

    unit->quiet_since = at;
    unit->silence_counted = false;
    unit->unusable_since_quiet = 0;
    Bucket& bucket = unit->timeline.at(at);
    const std::uint16_t fill = snapshot.average_buffer_fill;
    // The first report of a bucket sets both ends, so nothing the empty bucket held can pass for
    // an extreme.
    bucket.fill_min = bucket.reports == 0 ? fill : std::min(bucket.fill_min, fill);
    bucket.fill_max = bucket.reports == 0 ? fill : std::max(bucket.fill_max, fill);
    ++bucket.reports;
    // A device may send any float as its estimate: one that is not a
    // finite number is a violation of a ppm limit and stays out of the
    // spread and the chart.
    const auto ppm = stats::deviation_ppm(snapshot);
    // False for a missing estimate too, but that one is no violation: the checks below also ask
    // for `ppm`.
    const bool finite = ppm && std::isfinite(*ppm);
    if (finite) {
        unit->ppm.add(*ppm);
        const auto value = static_cast<float>(*ppm);
        bucket.ppm_min = bucket.ppm_reports == 0 ? value : std::min(bucket.ppm_min, value);
        bucket.ppm_max = bucket.ppm_reports == 0 ? value : std::max(bucket.ppm_max, value);
        ++bucket.ppm_reports;
    }
    for (std::size_t k = 0; k < 3; ++k) {
        const std::uint64_t increase = after.counters[k].increase;
        // An unchanged total is not judged again, so a limit once exceeded gives one violation for
        // each report that raises the total, not for every report after it.
        if (increase == before[k]) continue;
        // Capped, as a larger difference would wrap in the cast to 32 bits.
        bucket.increases[k] += static_cast<std::uint32_t>(std::min<std::uint64_t>(increase - before[k], UINT32_MAX));
        if (increase > counter_limit(criteria_, k))
            violate(*unit, counter_criteria[k], at, fmt::format("+{}", increase));
    }
    if (after.lost > lost_before && after.lost > criteria_.max_lost)
        violate(*unit, Criterion::Lost, at, fmt::format("{} lost", after.lost));
    // Both ends of the band are allowed values.
    if (criteria_.fill && (fill < criteria_.fill->low || fill > criteria_.fill->high))
        violate(*unit, Criterion::Fill, at, fmt::format("{}", fill));
    // Needs its own branch, because a comparison with NaN is false and would let such an estimate
    // through.
    if (criteria_.max_ppm && ppm && !finite)
        violate(*unit, Criterion::Ppm, at, fmt::format("estimate {}", snapshot.fb_rate_estimate));
    else if (criteria_.max_ppm && finite && std::abs(*ppm) > *criteria_.max_ppm)
        violate(*unit, Criterion::Ppm, at, fmt::format("{:+.1f} ppm", *ppm));
}

void Judge::unusable(RunTime at, const std::string& key, const std::string& cause) {
    advance(at);
    Unit* unit = find(key);
    if (unit == nullptr) return;
    // Leaves quiet_since alone, so reports that do not decode do not end a silence; they only
    // change its wording. As advance ran first, the report that reveals the silence is not in the
    // number given.
    ++unit->unusable_since_quiet;
    statistics_->stats.unusable(key, cause);
}

void Judge::gone(RunTime at, const std::string& key, const std::string& reason) {
    advance(at);
    Unit* unit = find(key);
    // A repeated departure is ignored, so gone_since keeps the first one's time.
    if (unit == nullptr || !unit->present) return;
    unit->present = false;
    unit->gone_since = at;
    unit->absence_counted = false;
    unit->timeline.at(at).gone = true;
    if (!criteria_.allow_restarts) violate(*unit, Criterion::Presence, at, fmt::format("left ({})", reason));
}

// Counts violations recorded so far. A unit that has sent nothing is not failing here until its
// silence runs out or results closes the run.
Progress Judge::progress() const {
    Progress progress{.now = now_, .units = units_.size(), .failing = 0, .first_failure = first_failure_};
    for (const auto& unit : units_) {
        if (std::ranges::any_of(unit->results, [](const CriterionResult& r) { return !r.passed(); }))
            ++progress.failing;
    }
    return progress;
}

std::vector<UnitResult> Judge::results(RunTime end) {
    advance(end);
    statistics_->clock.now_ = now_;
    std::vector<UnitResult> results;
    for (auto& owned : units_) {
        Unit& unit = *owned;
        // A unit judged without a single report cannot have passed, even
        // where the run ended before its silence ran out.
        const stats::UnitStats& seen = statistics_->stats.units()[unit.stats_index];
        // The passed() test keeps a silence that advance has already counted from being counted
        // twice.
        if (seen.reports == 0 && unit.results[static_cast<std::size_t>(Criterion::Silence)].passed()) {
            violate(unit, Criterion::Silence, end,
                    seen.unusable > 0 ? fmt::format("no report that decodes ({} did not)", seen.unusable)
                                      : std::string("no report at all"));
        }
        // Carries the timeline to the run's end, even where the unit's last event came earlier.
        unit.timeline.extend_to(end);
        const stats::UnitStats& row = statistics_->stats.units()[unit.stats_index];
        UnitResult result{.identity = unit.identity,
                          .joined = unit.joined,
                          .observed = end - unit.joined,
                          .present_at_end = unit.present,
                          .criteria = {},
                          .summary = summary_of(row, unit.ppm, unit.restarts),
                          .timeline = unit.timeline};
        // Refers into `result`, which may therefore be moved only after the loop.
        const Summary& s = result.summary;
        for (const CriterionResult& r : unit.results) {
            // A unit carries a result for every criterion; those the run did not ask for are left
            // out here.
            if (!judged(criteria_, r.criterion)) continue;
            CriterionResult copy = r;
            copy.observed = observed_text(criteria_, r.criterion, s, unit.present, end - unit.gone_since);
            result.criteria.push_back(std::move(copy));
        }
        results.push_back(std::move(result));
    }
    return results;
}

}  // namespace vorl::soak
