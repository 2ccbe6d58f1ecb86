// The verdict of a soak test: every unit judged against the criteria over
// the run, from events that each carry their time within the run. No I/O and
// no clock of its own: the caller passes the time as it moves (a live run's
// receive times, a replay's recorded ones), so synthetic runs judge exactly
// as real ones do.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <shared/audio.hpp>

#include <soak/criteria.hpp>
#include <soak/timeline.hpp>

namespace vorl::soak {

using WallTime = std::chrono::system_clock::time_point;

// Who a unit is, as far as the run could tell.
struct Identity {
    std::string key;  // unique within the run (the serial, where that is unique)
    std::string serial;
    std::string product;
    std::string manufacturer;
    std::string device_id;  // "1209:7c4f"
    std::string location;
    std::string firmware;  // empty when not read
    bool operator==(const Identity&) const = default;
};

// The first time a criterion was broken, and how.
struct Violation {
    RunTime at{};
    std::string value;  // "+3", "fill 700", "no report for 3.2 s", ...
};

struct CriterionResult {
    Criterion criterion{};
    std::optional<Violation> first;
    std::uint64_t violations = 0;  // reports or episodes that broke it
    std::string observed;          // what the run saw: "+0", "min 484, max 540", ...
    bool passed() const { return !first; }
};

// The `monitor --summary` set over the run, and what only a soak counts.
struct Summary {
    std::uint64_t reports = 0;
    std::uint64_t lost = 0;
    std::uint64_t unusable = 0;
    std::string unusable_because;
    std::uint64_t restarts = 0;  // times the unit came back after leaving
    std::array<std::uint64_t, 3> increases{};
    bool fill_seen = false;
    double fill_min = 0, fill_mean = 0, fill_max = 0;
    bool ppm_seen = false;
    double ppm_min = 0, ppm_mean = 0, ppm_max = 0;
};

struct UnitResult {
    Identity identity;
    RunTime joined{};    // when the run first saw it
    RunTime observed{};  // how long it was judged (joined to the end)
    bool present_at_end = true;
    std::vector<CriterionResult> criteria;  // the criteria judged, in all_criteria order
    Summary summary;
    Timeline timeline;
    bool passed() const;
    const CriterionResult* first_failure() const;  // the earliest violation
};

enum class Ending {
    Completed,    // the duration ran out
    Interrupted,  // Ctrl-C or a stop signal
    Recording,    // a replayed recording ended
    NoUnit,       // no unit was there to judge
};

struct RunResult {
    Criteria criteria;
    std::string selection;  // "1209:7c4f", with the chosen unit when one was
    std::string command_line;
    std::string version;
    std::string host;   // the machine the run was on
    std::string suite;  // the name its JUnit suite goes by, the host's by default
    bool replay = false;
    std::optional<WallTime> started;  // nothing for a replay (its times are the recording's)
    RunTime elapsed{};
    Ending ending = Ending::Completed;
    std::vector<UnitResult> units;  // in the order they appeared

    bool passed() const;
    std::size_t failed_units() const;
    // The earliest violation of any unit: its unit and criterion.
    struct Failure {
        const UnitResult* unit;
        const CriterionResult* criterion;
    };
    std::optional<Failure> first_failure() const;
    // A calendar time of a run time, for live runs.
    std::optional<WallTime> wall(RunTime at) const;
};

// Where the run stands, for a progress line.
struct Progress {
    RunTime now{};
    std::size_t units = 0;
    std::size_t failing = 0;
    std::optional<std::string> first_failure;  // "<serial> <criterion> <value> at <time>"
};

class Judge {
public:
    explicit Judge(Criteria criteria);
    ~Judge();
    Judge(const Judge&) = delete;
    Judge& operator=(const Judge&) = delete;

    // Time moves on to `now`: silences and absences that ran past their
    // limit by then are violations. Events must come in time order; an event
    // implies advance() to its time.
    void advance(RunTime now);
    void appeared(RunTime at, const Identity& identity);
    void report(RunTime at, const std::string& key, const shared::AudioTelemetrySnapshot& snapshot);
    void unusable(RunTime at, const std::string& key, const std::string& cause);
    void gone(RunTime at, const std::string& key, const std::string& reason);

    RunTime now() const { return now_; }
    std::size_t units() const;
    Progress progress() const;
    // Every unit's results at the end; the judge can go on afterwards.
    std::vector<UnitResult> results(RunTime end);

private:
    struct Unit;
    struct Statistics;
    Unit* find(const std::string& key);
    void violate(Unit& unit, Criterion criterion, RunTime at, std::string value);

    Criteria criteria_;
    RunTime now_{};
    std::unique_ptr<Statistics> statistics_;
    std::vector<std::unique_ptr<Unit>> units_;
    std::optional<std::string> first_failure_;
};

// "00:01:23": a run time on the progress line and in messages.
std::string clock_text(RunTime time);
// "00:01:23.4": the moment of a violation.
std::string moment_text(RunTime time);
// "1 unit", "3 units".
std::string units_text(std::size_t count);
// "soak 00:01:23 elapsed, 00:08:37 left; 2 units: 1 passing, 1 failing",
// with the first failure when there is one: the progress line's text.
std::string progress_text(const Progress& progress, RunTime duration);

}  // namespace vorl::soak
