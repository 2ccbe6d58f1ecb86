// The soak run itself: every unit a selector finds, joining whenever it
// appears, judged over the telemetry feed until the duration is over, a
// stop is asked for, a replayed recording ends or no unit came within the
// silence allowed. A live run's times are the host's receive times; a
// replay's are the recording's. The progress shows on standard error all
// along (see progress_line.hpp), a unit leaving or coming back in a log line.
#pragma once

#include <atomic>
#include <optional>
#include <vector>

#include <hid/hid_access.hpp>
#include <soak/criteria.hpp>
#include <soak/judge.hpp>
#include <units/selection.hpp>

namespace vorl::cli {

// How a run went: when it started on the calendar (nothing for a replay),
// how it ended, how long it judged and every unit's results at its end.
struct SoakRun {
    std::optional<soak::WallTime> started;
    soak::Ending ending = soak::Ending::Completed;
    soak::RunTime elapsed{};
    std::vector<soak::UnitResult> units;
};

// `replay` when the feed reads a recording: its times are the ones each
// report was recorded at, since the recording started, and a unit's going
// is timed at its last recorded report. `stop` is set by a signal
// (stop_on_signals); the run ends as interrupted.
SoakRun run_soak(hid::HidAccess& hid, const units::UnitSelector& selector, const soak::Criteria& criteria, bool replay,
                 const std::atomic<bool>& stop);

}  // namespace vorl::cli
