#include <cli/soak/run.hpp>

#include <algorithm>
#include <chrono>
#include <set>
#include <string>
#include <variant>

#include <fmt/format.h>

#include <cli/soak/progress_line.hpp>
#include <log/log.hpp>
#include <units/telemetry_feed.hpp>

namespace vorl::cli {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using soak::RunTime;

// How often the units present are listed: a unit back after a restart is
// seen within this.
constexpr auto relist_interval = 500ms;

RunTime since(Clock::time_point start, Clock::time_point t) { return std::chrono::duration_cast<RunTime>(t - start); }

soak::Identity identity_of(const units::UnitAppeared& e) {
    const auto& any = e.unit.any_interface();
    soak::Identity id{.key = e.key,
                      .serial = e.unit.serial,
                      .product = any.name,
                      .manufacturer = any.manufacturer.value_or(""),
                      .device_id = fmt::format("{}", e.unit.id),
                      .location = e.unit.location,
                      .firmware = ""};
    if (e.hardware) id.firmware = e.hardware->version.as_str();
    return id;
}

struct Run {
    const soak::Criteria& criteria;
    soak::Judge& judge;
    std::optional<soak::RecordedTimes>& recorded;
    ProgressLine& progress;
    Clock::time_point start;
    std::set<std::string> left{};  // units gone, by key, until they are back
};

// Feeds the events of one poll to the judge. Returns false once an event
// lies beyond the duration: the run is over.
bool judge_events(Run& run, const std::vector<units::FeedEvent>& events) {
    auto& judge = run.judge;
    const auto start = run.start;
    for (const auto& event : events) {
        if (const auto* report = std::get_if<units::FeedReport>(&event)) {
            const RunTime at =
                run.recorded ? run.recorded->next(report->key).value_or(judge.now()) : since(start, report->received);
            if (at > run.criteria.duration) return false;
            judge.report(std::max(at, judge.now()), report->key, report->snapshot);
        } else if (const auto* unusable = std::get_if<units::FeedUnusable>(&event)) {
            const RunTime at = run.recorded ? run.recorded->next(unusable->key).value_or(judge.now())
                                            : since(start, unusable->received);
            if (at > run.criteria.duration) return false;
            judge.unusable(std::max(at, judge.now()), unusable->key, unusable->cause);
        } else if (const auto* appeared = std::get_if<units::UnitAppeared>(&event)) {
            RunTime at = std::max(judge.now(), since(start, Clock::now()));
            if (run.recorded) {
                if (appeared->unit.telemetry) run.recorded->follow(appeared->key, appeared->unit.telemetry->path);
                at = std::min(judge.now(), run.recorded->peek(appeared->key).value_or(judge.now()));
            }
            run.progress.clear();
            if (run.left.erase(appeared->key) > 0) log::info("{} is back", appeared->key);
            judge.appeared(std::max(at, judge.now()), identity_of(*appeared));
        } else if (const auto* gone = std::get_if<units::UnitGone>(&event)) {
            RunTime at = std::max(judge.now(), since(start, Clock::now()));
            if (run.recorded) at = run.recorded->gone_at(gone->key).value_or(judge.now());
            if (at > run.criteria.duration) return false;
            run.progress.clear();
            log::warn("{} left: {}", gone->key, gone->reason.display());
            run.left.insert(gone->key);
            judge.gone(std::max(at, judge.now()), gone->key, gone->reason.display());
        }
    }
    return true;
}

struct Ended {
    soak::Ending ending;
    RunTime elapsed;
};

// Whether the run is over after a poll whose events lay `within` the
// duration; a live run's time moves on to now meanwhile.
std::optional<Ended> over(Run& run, bool within, const std::atomic<bool>& stop) {
    auto& judge = run.judge;
    const soak::Criteria& criteria = run.criteria;
    if (!within) return Ended{soak::Ending::Completed, criteria.duration};
    if (!run.recorded) {
        const RunTime elapsed = since(run.start, Clock::now());
        if (elapsed >= criteria.duration) return Ended{soak::Ending::Completed, criteria.duration};
        judge.advance(elapsed);
    }
    if (stop.load()) return Ended{soak::Ending::Interrupted, judge.now()};
    if (run.recorded && (run.recorded->ended() || judge.units() == 0))
        return Ended{judge.units() == 0 ? soak::Ending::NoUnit : soak::Ending::Recording, judge.now()};
    if (!run.recorded && judge.units() == 0 && judge.now() > criteria.max_silence)
        return Ended{soak::Ending::NoUnit, judge.now()};
    return std::nullopt;
}

}  // namespace

SoakRun run_soak(hid::HidAccess& hid, const units::UnitSelector& selector, const soak::Criteria& criteria,
                 std::optional<soak::RecordedTimes>& recorded, const std::atomic<bool>& stop) {
    soak::Judge judge(criteria);
    ProgressLine progress(criteria.duration);
    // The feed lists when asked to (relist_soon), so that its log lines come
    // only when the progress line has been cleared for them. A poll that
    // found nothing sleeps 4 ms: half of what a hidraw queue of 64 reports
    // holds at 8,000 reports a second, and less CPU than 2 ms.
    units::TelemetryFeed feed(
        hid, selector,
        units::FeedOptions{.relist_interval = std::chrono::hours(24), .idle_wait = 4ms, .read_hardware = true});
    SoakRun result{.started = recorded ? std::nullopt : std::optional(std::chrono::system_clock::now()),
                   .ending = soak::Ending::Completed,
                   .elapsed = {},
                   .units = {}};
    Run run{criteria, judge, recorded, progress, Clock::now()};
    auto next_listing = run.start;
    std::vector<units::FeedEvent> events;
    while (true) {
        const auto now = Clock::now();
        if (now >= next_listing) {
            next_listing = now + relist_interval;
            progress.clear();
            feed.relist_soon();
        }
        events.clear();
        if (auto polled = feed.poll(events); !polled)
            log::debug("listing failed: {}", units::kind_key(polled.error().kind));
        const bool within = judge_events(run, events);
        if (const auto ended = over(run, within, stop)) {
            result.ending = ended->ending;
            result.elapsed = ended->elapsed;
            break;
        }
        progress.update(judge.progress(), Clock::now());
    }
    progress.clear();
    // However the run ended, one with nothing to judge passed nothing.
    if (judge.units() == 0 && result.ending != soak::Ending::Interrupted) result.ending = soak::Ending::NoUnit;
    result.units = judge.results(result.elapsed);
    return result;
}

}  // namespace vorl::cli
