// The interactive side of `watch`: the full-screen picture of the model, the
// keys, and the two threads beside the screen's own: one polls the feed and
// puts its events into the model, one asks for a redraw when something
// changed (at most 30 times a second, never while paused). Reading never waits for
// drawing: a slow terminal delays pictures, not the count of reports.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include <units/telemetry_feed.hpp>

namespace vorl::cli {

struct ScreenOptions {
    bool color = true;  // false under NO_COLOR
    // While no unit was found, the screen says what it waits for ("a unit
    // with serial X"; "" is any unit) and which serial numbers are listed,
    // as this lists them. It is called on the feed's thread, so it may use
    // the feed's HID access.
    std::string waiting_for{};
    std::function<std::vector<std::string>()> serials_present{};
};

// Runs until q, Ctrl-C or Esc (in the detail view Esc goes back), or until
// `stop` is set (SIGTERM, SIGHUP, Ctrl-Break); the terminal is restored
// before it returns. The feed is used on a thread of its own only.
void run_screen(units::TelemetryFeed& feed, const std::atomic<bool>& stop, const ScreenOptions& options);

}  // namespace vorl::cli
