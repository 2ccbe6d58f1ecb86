#include <cli/soak/run.hpp>

#include <algorithm>
#include <chrono>
#include <map>
#include <set>
#include <string>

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
    bool replay;
    ProgressLine& progress;
    Clock::time_point start;
    std::set<std::string> left{};  // units gone, by key, until they are back
    // A replay's units: followed since they appeared, finished once their
    // recording has ended or they went (a replayed unit never comes back),
    // and the time of each one's last recorded report.
    std::set<std::string> followed{};
    std::set<std::string> finished{};
    std::map<std::string, RunTime> last_recorded{};

    // Every unit followed has played all it recorded.
    bool recording_over() const { return !followed.empty() && std::ranges::includes(finished, followed); }
};

// Feeds the events of one poll to the judge, up to the first that lies
// beyond the duration: the run is over then.
class Judging final : public units::FeedHandler {
public:
    explicit Judging(Run& run) : run_(run), judge_(run.judge) {}
    bool within() const { return within_; }

    void report(const units::FeedReport& e) override {
        const RunTime at = time_of(e.key, e.received, e.recorded);
        if (!keep(at)) return;
        judge_.report(std::max(at, judge_.now()), e.key, e.snapshot);
    }
    void unusable(const units::FeedUnusable& e) override {
        const RunTime at = time_of(e.key, e.received, e.recorded);
        if (!keep(at)) return;
        judge_.unusable(std::max(at, judge_.now()), e.key, e.cause);
    }
    void appeared(const units::UnitAppeared& e) override {
        if (!within_) return;
        const RunTime at = run_.replay ? judge_.now() : std::max(judge_.now(), since(run_.start, Clock::now()));
        if (run_.replay) run_.followed.insert(e.key);
        run_.progress.clear();
        if (run_.left.erase(e.key) > 0) log::info("{} is back", e.key);
        judge_.appeared(at, identity_of(e));
    }
    void gone(const units::UnitGone& e) override {
        RunTime at = std::max(judge_.now(), since(run_.start, Clock::now()));
        if (run_.replay) {
            const auto last = run_.last_recorded.find(e.key);
            at = last == run_.last_recorded.end() ? judge_.now() : last->second;
            run_.finished.insert(e.key);
        }
        if (!keep(at)) return;
        run_.progress.clear();
        log::warn("{} left: {}", e.key, e.reason.display());
        run_.left.insert(e.key);
        judge_.gone(std::max(at, judge_.now()), e.key, e.reason.display());
    }
    void ended(const units::RecordingEnded& e) override { run_.finished.insert(e.key); }

private:
    RunTime time_of(const std::string& key, Clock::time_point received,
                    const std::optional<std::chrono::microseconds>& recorded) {
        if (!run_.replay) return since(run_.start, received);
        if (!recorded) return judge_.now();
        const auto at = std::chrono::duration_cast<RunTime>(*recorded);
        run_.last_recorded[key] = at;
        return at;
    }
    // Whether an event at `at` is judged: none after the first beyond the duration.
    bool keep(RunTime at) {
        if (within_ && at > run_.criteria.duration) within_ = false;
        return within_;
    }

    Run& run_;
    soak::Judge& judge_;
    bool within_ = true;
};

bool judge_events(Run& run, const std::vector<units::FeedEvent>& events) {
    Judging judging(run);
    units::deliver(events, judging);
    return judging.within();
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
    if (!run.replay) {
        const RunTime elapsed = since(run.start, Clock::now());
        if (elapsed >= criteria.duration) return Ended{soak::Ending::Completed, criteria.duration};
        judge.advance(elapsed);
    }
    if (stop.load()) return Ended{soak::Ending::Interrupted, judge.now()};
    if (run.replay && (run.recording_over() || judge.units() == 0))
        return Ended{judge.units() == 0 ? soak::Ending::NoUnit : soak::Ending::Recording, judge.now()};
    if (!run.replay && judge.units() == 0 && judge.now() > criteria.max_silence)
        return Ended{soak::Ending::NoUnit, judge.now()};
    return std::nullopt;
}

}  // namespace

SoakRun run_soak(hid::HidAccess& hid, const units::UnitSelector& selector, const soak::Criteria& criteria, bool replay,
                 const std::atomic<bool>& stop) {
    soak::Judge judge(criteria);
    ProgressLine progress(criteria.duration);
    // The feed lists when asked to (relist_soon), so that its log lines come
    // only when the progress line has been cleared for them. A poll that
    // found nothing sleeps 4 ms: half of what a hidraw queue of 64 reports
    // holds at 8,000 reports a second, and less CPU than 2 ms.
    units::TelemetryFeed feed(
        hid, selector,
        units::FeedOptions{.relist_interval = std::chrono::hours(24), .idle_wait = 4ms, .read_hardware = true});
    SoakRun result{.started = replay ? std::nullopt : std::optional(std::chrono::system_clock::now()),
                   .ending = soak::Ending::Completed,
                   .elapsed = {},
                   .units = {}};
    Run run{criteria, judge, replay, progress, Clock::now()};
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
