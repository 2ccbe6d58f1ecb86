// What the run saw of a unit, as its results give it: the summary from the
// statistics and each criterion's "observed" text. Internal to the judge.
#pragma once

#include <cstdint>
#include <string>

#include <stats/telemetry_stats.hpp>

#include <soak/judge.hpp>

namespace vorl::soak {

// "3.2 s": a run time in seconds, to the tenth.
std::string seconds_text(RunTime time);

// The unit's summary from its row in the statistics, the finite rate
// deviations it reported and the times it came back.
Summary summary_of(const stats::UnitStats& row, const stats::Spread& ppm, std::uint64_t restarts);

// What the run saw of a criterion, failed or not; `away` is how long a
// unit gone at the end has been gone.
std::string observed_text(const Criteria& c, Criterion criterion, const Summary& s, bool present, RunTime away);

}  // namespace vorl::soak
