// The interactive side of `watch`: the full-screen picture of the model, the
// keys, and the two threads beside the screen's own: one polls the feed and
// puts its events into the model, one asks for a redraw when something
// changed (at most 30 times a second, never while paused). Reading never waits for
// drawing: a slow terminal delays pictures, not the count of reports.
#pragma once

#include <atomic>

#include <units/telemetry_feed.hpp>

namespace vorl::cli {

struct ScreenOptions {
    bool color = true;  // false under NO_COLOR
};

// Runs until q, Esc or Ctrl-C, or until `stop` is set (SIGTERM, SIGHUP,
// Ctrl-Break); the terminal is restored before it returns. The feed is used
// on a thread of its own only.
void run_screen(units::TelemetryFeed& feed, const std::atomic<bool>& stop, const ScreenOptions& options);

}  // namespace vorl::cli
