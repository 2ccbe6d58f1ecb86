#include <cli/flows/soak.hpp>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <ftxui/screen/terminal.hpp>

#include <cli/flows/stop_flag.hpp>
#include <cli/render/terminal_text.hpp>
#include <console/console.hpp>
#include <hid/recording_format.hpp>
#include <log/log.hpp>
#include <log/visible_controls.hpp>
#include <shared/hardware.hpp>
#include <soak/judge.hpp>
#include <soak/reports.hpp>
#include <units/telemetry_feed.hpp>
#include <vorl/version.hpp>

namespace vorl::cli {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using soak::RunTime;

// How often the units present are listed (a unit back after a restart is
// seen within this), and how often the progress shows.
constexpr auto relist_interval = 500ms;
constexpr auto redraw_interval = 250ms;
constexpr auto log_interval = std::chrono::minutes(1);

RunTime since(Clock::time_point start, Clock::time_point t) { return std::chrono::duration_cast<RunTime>(t - start); }

// A replay's own times: each telemetry report's receive time in the
// recording, in the order the feed reads them, from the first report on.
// The end of a recording ends the run.
class RecordedTimes {
public:
    static std::optional<RecordedTimes> load(const std::filesystem::path& file) {
        std::ifstream in(file, std::ios::binary);
        auto recording = recording::parse(in);
        if (!recording) return std::nullopt;  // the replay itself has said why
        RecordedTimes times;
        for (const auto& event : recording->events) {
            if (event.interface >= recording->interfaces.size()) continue;
            Stream& stream = times.streams_[recording->interfaces[event.interface].path];
            if (event.kind == recording::Event::Kind::Input) stream.inputs.push_back(event.time);
            if (event.kind == recording::Event::Kind::Gone && !stream.gone_at) stream.gone_at = event.time;
        }
        for (const auto& [path, stream] : times.streams_) {
            if (!stream.inputs.empty() && (!times.origin_ || stream.inputs.front() < *times.origin_))
                times.origin_ = stream.inputs.front();
        }
        return times;
    }

    // The unit `key` reads its telemetry from the recorded interface `path`.
    // An interface the recording holds no report of is followed all the
    // same: it has ended at once.
    void follow(const std::string& key, const std::string& path) { followed_[key] = &streams_[path]; }
    // The time of the unit's next report, which it has just read.
    std::optional<RunTime> next(const std::string& key) {
        Stream* s = stream(key);
        if (s == nullptr || s->read >= s->inputs.size()) return std::nullopt;
        return relative(s->inputs[s->read++]);
    }
    std::optional<RunTime> peek(const std::string& key) {
        Stream* s = stream(key);
        if (s == nullptr || s->read >= s->inputs.size()) return std::nullopt;
        return relative(s->inputs[s->read]);
    }
    std::optional<RunTime> gone_at(const std::string& key) {
        Stream* s = stream(key);
        if (s == nullptr || !s->gone_at) return std::nullopt;
        s->gone_seen = true;
        return relative(*s->gone_at);
    }
    // Every unit followed has read all it recorded (and gone where it went).
    bool ended() const {
        if (followed_.empty()) return false;
        return std::ranges::all_of(followed_, [](const auto& entry) {
            const Stream& s = *entry.second;
            return s.read >= s.inputs.size() && (!s.gone_at || s.gone_seen);
        });
    }

private:
    struct Stream {
        std::vector<std::chrono::microseconds> inputs;
        std::optional<std::chrono::microseconds> gone_at;
        std::size_t read = 0;
        bool gone_seen = false;
    };
    Stream* stream(const std::string& key) {
        const auto found = followed_.find(key);
        return found == followed_.end() ? nullptr : found->second;
    }
    RunTime relative(std::chrono::microseconds t) const { return std::max(RunTime::zero(), t - origin_.value_or(t)); }

    std::map<std::string, Stream> streams_;
    std::map<std::string, Stream*> followed_;
    std::optional<std::chrono::microseconds> origin_;
};

std::string units_text(std::size_t count) { return fmt::format("{} unit{}", count, count == 1 ? "" : "s"); }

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

// The progress line: redrawn in place on a terminal, a log line a minute
// anywhere else.
class ProgressLine {
public:
    explicit ProgressLine(RunTime duration) : duration_(duration), terminal_(console::is_terminal(2)) {}
    ~ProgressLine() { clear(); }
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    void update(const soak::Progress& p, Clock::time_point now) {
        if (terminal_) {
            if (now - last_ < redraw_interval) return;
            last_ = now;
            std::fputs(fmt::format("\r{}\x1b[K", text(p)).c_str(), stderr);
            std::fflush(stderr);
            shown_ = true;
        } else if (now - last_ >= log_interval) {
            if (last_ != Clock::time_point{}) log::info("{}", text(p));
            last_ = now;
        }
    }
    // Before anything else is written to standard error.
    void clear() {
        if (!shown_) return;
        std::fputs("\r\x1b[K", stderr);
        std::fflush(stderr);
        shown_ = false;
    }

private:
    std::string text(const soak::Progress& p) const {
        const RunTime left = std::max(RunTime::zero(), duration_ - p.now);
        std::string line = fmt::format("soak {} elapsed, {} left; {}: {} passing, {} failing", soak::clock_text(p.now),
                                       soak::clock_text(left), units_text(p.units), p.units - p.failing, p.failing);
        if (p.first_failure) line += "; first failure: " + *p.first_failure;
        if (!terminal_) return line;
        line = log::visible_controls(line);
        // A line longer than the terminal is wide would wrap, and the next
        // redraw would start on its last row.
        const auto width = static_cast<std::size_t>(std::max(ftxui::Terminal::Size().dimx, 20));
        if (line.size() >= width) line = line.substr(0, width - 4) + "...";
        return line;
    }

    RunTime duration_;
    bool terminal_;
    bool shown_ = false;
    Clock::time_point last_{};
};

struct Run {
    const soak::Criteria& criteria;
    soak::Judge& judge;
    std::optional<RecordedTimes>& recorded;
    ProgressLine& progress;
    std::set<std::string> left{};  // units gone, by key, until they are back
};

// Feeds the events of one poll to the judge. Returns false once an event
// lies beyond the duration: the run is over.
bool judge_events(Run& run, const std::vector<units::FeedEvent>& events, Clock::time_point start) {
    auto& judge = run.judge;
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

std::string selection_text(const units::UnitSelector& selector) {
    return fmt::format("{}{}", selector.id, units::choice_text(selector.unit));
}

// A file to be written at the end whose folder is not there fails now, not
// after hours.
DeviceResult<void> check_folder(const std::optional<std::string>& file, std::string_view option) {
    if (!file) return {};
    const auto folder = std::filesystem::path(*file).parent_path();
    std::error_code ignored;
    if (file->empty() || (!folder.empty() && !std::filesystem::is_directory(folder, ignored))) {
        return std::unexpected(
            DeviceError::message(fmt::format("{} {}: no such folder to write it in", option, *file)));
    }
    return {};
}

DeviceResult<void> write_reports(const SoakArgs& args, const soak::RunResult& result) {
    std::optional<std::string> failure;
    const auto write = [&](const std::optional<std::string>& file, auto make) {
        if (!file) return;
        if (auto written = soak::write_atomically(*file, make(result)); !written) {
            log::error("{}", written.error());
            if (!failure) failure = written.error();
        }
    };
    write(args.junit, soak::junit_xml);
    write(args.report, soak::html_report);
    write(args.json, soak::json_report);
    if (failure) return std::unexpected(DeviceError::message(*failure));
    return {};
}

// One line per unit on standard output: its verdict and, when it failed,
// the first failure.
std::string verdict_lines(const Output& out, const soak::RunResult& result) {
    std::string text;
    for (const soak::UnitResult& unit : result.units) {
        const std::string serial =
            device_text(out, unit.identity.serial.empty() ? unit.identity.key : unit.identity.serial);
        if (const soak::CriterionResult* first = unit.first_failure()) {
            text += fmt::format("FAIL {} {}: {} (limit {})\n", serial, soak::name(first->criterion),
                                soak::violation_text(result, *first->first),
                                soak::limit_text(result.criteria, first->criterion));
        } else {
            text += fmt::format("PASS {} {} reports, {} lost\n", serial, unit.summary.reports, unit.summary.lost);
        }
    }
    return text;
}

std::string failure_text(const soak::RunResult& result) {
    const auto first = result.first_failure();
    std::string unit_failure;
    if (first) {
        const auto& id = first->unit->identity;
        unit_failure = fmt::format("unit {} failed {}: {}", id.serial.empty() ? id.key : id.serial,
                                   soak::name(first->criterion->criterion),
                                   soak::violation_text(result, *first->criterion->first));
    }
    switch (result.ending) {
    case soak::Ending::Interrupted: {
        std::string text = fmt::format("interrupted after {} of {}", soak::duration_text(result.elapsed),
                                       soak::duration_text(result.criteria.duration));
        return first ? text + "; first failure: " + unit_failure : text;
    }
    case soak::Ending::NoUnit:
        return fmt::format("no unit under {} was present within {}", result.selection,
                           soak::duration_text(std::min(result.elapsed, result.criteria.max_silence)));
    default: return unit_failure;
    }
}

}  // namespace

DeviceResult<void> soak_units(Context& ctx, const units::UnitSelector& selector, const SoakArgs& args) {
    for (const auto& [file, option] :
         {std::pair{&args.junit, "--junit"}, {&args.report, "--report"}, {&args.json, "--json"}}) {
        if (auto checked = check_folder(*file, option); !checked) return checked;
    }
    const soak::Criteria& criteria = args.criteria;
    std::optional<RecordedTimes> recorded;
    if (ctx.replayed) recorded = RecordedTimes::load(*ctx.replayed);
    log::info("soak test of {} for {}{}", selection_text(selector), soak::duration_text(criteria.duration),
              recorded ? " (the recording's time)" : "");

    const auto stop = stop_on_signals();
    soak::Judge judge(criteria);
    ProgressLine progress(criteria.duration);
    Run run{criteria, judge, recorded, progress};
    // The feed lists when asked to (relist_soon), so that its log lines come
    // only when the progress line has been cleared for them. A poll that
    // found nothing sleeps 4 ms: half of what a hidraw queue of 64 reports
    // holds at 8,000 reports a second, and less CPU than 2 ms.
    units::TelemetryFeed feed(
        ctx.hid, selector,
        units::FeedOptions{.relist_interval = std::chrono::hours(24), .idle_wait = 4ms, .read_hardware = true});
    soak::RunResult result{.criteria = criteria,
                           .selection = selection_text(selector),
                           .command_line = args.command_line,
                           .version = std::string(vorl::version),
                           .replay = recorded.has_value(),
                           .started = recorded ? std::nullopt : std::optional(std::chrono::system_clock::now()),
                           .elapsed = {},
                           .ending = soak::Ending::Completed,
                           .units = {}};
    const auto start = Clock::now();
    auto next_listing = start;
    std::vector<units::FeedEvent> events;
    while (true) {
        const auto now = Clock::now();
        if (now >= next_listing) {
            next_listing = now + relist_interval;
            progress.clear();
            feed.relist_soon();
        }
        events.clear();
        if (auto polled = feed.poll(events); !polled) log::debug("listing failed: {}", polled.error().display());
        const bool within = judge_events(run, events, start);
        if (!within) {
            result.ending = soak::Ending::Completed;
            result.elapsed = criteria.duration;
            break;
        }
        if (!recorded) {
            const RunTime elapsed = since(start, Clock::now());
            if (elapsed >= criteria.duration) {
                result.elapsed = criteria.duration;
                break;
            }
            judge.advance(elapsed);
        }
        if (stop->load()) {
            result.ending = soak::Ending::Interrupted;
            result.elapsed = judge.now();
            break;
        }
        if (recorded && (recorded->ended() || judge.units() == 0)) {
            result.ending = judge.units() == 0 ? soak::Ending::NoUnit : soak::Ending::Recording;
            result.elapsed = judge.now();
            break;
        }
        if (!recorded && judge.units() == 0 && judge.now() > criteria.max_silence) {
            result.ending = soak::Ending::NoUnit;
            result.elapsed = judge.now();
            break;
        }
        progress.update(judge.progress(), Clock::now());
    }
    progress.clear();
    // However the run ended, one with nothing to judge passed nothing.
    if (judge.units() == 0 && result.ending != soak::Ending::Interrupted) result.ending = soak::Ending::NoUnit;
    result.units = judge.results(result.elapsed);
    if (result.ending == soak::Ending::Recording && result.elapsed < criteria.duration) {
        log::warn("the recording ended after {}, before the {} asked for: judged on what it holds",
                  soak::duration_text(result.elapsed), soak::duration_text(criteria.duration));
    }
    (void)ctx.out.write(verdict_lines(ctx.out, result));
    (void)ctx.out.flush();
    auto written = write_reports(args, result);
    if (!result.passed()) return std::unexpected(DeviceError::message(failure_text(result)));
    if (!written) return written;
    log::info("soak passed: {} for {}", units_text(result.units.size()), soak::duration_text(result.elapsed));
    return {};
}

}  // namespace vorl::cli
