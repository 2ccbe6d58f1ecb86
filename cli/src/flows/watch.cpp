#include <cli/flows/watch.hpp>

#include <atomic>
#include <cstdlib>
#include <memory>

#include <cli/flows/stop_flag.hpp>
#include <cli/watch/screen.hpp>
#include <console/console.hpp>
#include <log/log.hpp>
#include <units/telemetry_feed.hpp>

namespace vorl::cli {

namespace {

// NO_COLOR, set to anything but the empty text, asks for no colour.
bool colour_wanted() {
    const char* no_color = std::getenv("NO_COLOR");
    return no_color == nullptr || *no_color == '\0';
}

// Log lines written onto the terminal the screen is drawn on would tear the
// picture, so while it is up they are off when standard error is a terminal;
// a file or pipe still gets them. The screen shows what they would say (a
// unit found, a unit gone).
class TerminalLogPaused {
public:
    TerminalLogPaused() : paused_(console::is_terminal(2)) {
        if (paused_) log::init(log::Environment{.filter = "off"});
    }
    ~TerminalLogPaused() {
        if (paused_) log::init(log::Environment::from_process());
    }
    TerminalLogPaused(const TerminalLogPaused&) = delete;
    TerminalLogPaused& operator=(const TerminalLogPaused&) = delete;

private:
    bool paused_;
};

}  // namespace

DeviceResult<void> watch_units(Context& ctx, const units::UnitSelector& selector, const WatchArgs&) {
    log::info("watching telemetry");
    // Ctrl-C, SIGTERM, SIGHUP and Ctrl-Break set the flag; the screen sees it
    // and ends, restoring the terminal. Installed before any thread starts,
    // so that every thread leaves these signals to the handler.
    const auto stop = stop_on_signals();
    const TerminalLogPaused quiet;
    units::TelemetryFeed feed(ctx.hid, selector);
    run_screen(feed, *stop, {.color = colour_wanted()});
    return {};
}

}  // namespace vorl::cli
