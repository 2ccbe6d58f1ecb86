#include <cli/flows/watch.hpp>

#include <atomic>
#include <cstdlib>
#include <memory>

#include <cli/ctrl_c.hpp>
#include <cli/units/telemetry_feed.hpp>
#include <cli/watch/screen.hpp>
#include <log/log.hpp>

namespace vorl::cli {

namespace {

// NO_COLOR, set to anything but the empty text, asks for no colour.
bool colour_wanted() {
    const char* no_color = std::getenv("NO_COLOR");
    return no_color == nullptr || *no_color == '\0';
}

}  // namespace

DeviceResult<void> watch_units(Context& ctx, const UnitSelector& selector, const WatchArgs&) {
    log::info("watching telemetry");
    // Ctrl-C, SIGTERM, SIGHUP and Ctrl-Break set the flag; the screen sees it
    // and ends, restoring the terminal. Installed before any thread starts,
    // so that every thread leaves these signals to the handler.
    auto stop = std::make_shared<std::atomic<bool>>(false);
    if (auto installed = install_ctrl_c_handler(stop); !installed) {
        log::warn("unable to install Ctrl-C handler: {}", installed.error());
    }
    TelemetryFeed feed(ctx.hid, selector);
    run_screen(feed, *stop, {.color = colour_wanted()});
    return {};
}

}  // namespace vorl::cli
