#include <cli/flows/watch.hpp>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include <cli/flows/stop_flag.hpp>
#include <cli/watch/screen.hpp>
#include <console/console.hpp>
#include <log/log.hpp>
#include <units/selection.hpp>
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

// "a unit with serial X", "units under 1209:7c4f": what the screen waits
// for while nothing matches.
std::string waited_for(const units::UnitSelector& selector) {
    if (std::holds_alternative<units::AnyUnit>(selector.unit)) return fmt::format("units under {}", selector.id);
    return "a unit" + units::choice_text(selector.unit);
}

// The serial numbers listed now, each once; none when listing fails.
std::vector<std::string> serials_listed(hid::HidAccess& hid, UsbVidPid id) {
    std::vector<std::string> serials;
    auto present = units::units_present(hid, id);
    if (!present) return serials;
    for (const units::Unit& unit : *present) {
        if (!unit.serial.empty() && std::ranges::find(serials, unit.serial) == serials.end()) {
            serials.push_back(unit.serial);
        }
    }
    return serials;
}

}  // namespace

DeviceResult<void> watch_units(Context& ctx, const units::UnitSelector& selector, const WatchArgs&) {
    log::info("watching telemetry");
    // Ctrl-C, SIGTERM, SIGHUP and Ctrl-Break set the flag; the screen sees it
    // and ends, restoring the terminal. Installed before any thread starts,
    // so that every thread leaves these signals to the handler.
    const auto stop = stop_on_signals();
    const TerminalLogPaused quiet;
    units::TelemetryFeed feed(ctx.hid, selector);
    run_screen(feed, *stop, {.color = colour_wanted(), .waiting_for = waited_for(selector), .serials_present = [&] {
                                 return serials_listed(ctx.hid, selector.id);
                             }});
    return {};
}

}  // namespace vorl::cli
