// Every wait for a unit that restarts: after a configuration change or reset
// until it answers with the expected configuration, after a reboot until it
// has left the bus and until it is back. One watcher serves one restart: the
// deadline runs from its creation, the listing is polled at a fixed
// interval, and between polls a terminal shows that the wait goes on.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include <shared/config/tlv.hpp>

#include <cli/render/progress.hpp>
#include <cli/units/selection.hpp>
#include <hid/device_error.hpp>
#include <hid/hid_access.hpp>

namespace vorl::cli {

// The unit that restarts, as a watcher looks for it: under the ID of `after`
// (the ID it comes back with), where `before` (an interface of it found
// before the restart) is plugged in; so a changed or shared serial number, or
// another unit restarting meanwhile, never passes for it. Where the system
// gives no location, by the serial number of `after`.
UnitSelector restarting_unit(const UnitSelector& after, const hid::HidInterface& before);

inline constexpr std::chrono::milliseconds restart_deadline{10000};
inline constexpr std::chrono::milliseconds restart_poll_interval{200};

class RestartWatcher {
public:
    using Clock = std::chrono::steady_clock;

    // `label` is what the progress line says, e.g. "waiting for the device to restart".
    RestartWatcher(hid::HidAccess& hid, std::string label);

    // Polls until the unit answers ReadConfig with exactly `expected`; yields
    // the active slot it reports. Fails with "configuration verification
    // failed" at the deadline.
    DeviceResult<std::uint8_t> await_config(const UnitSelector& unit, const shared::config::TlvList& expected);
    // Whether the unit left before the deadline. `watch` is an input handle
    // opened before the restart command: it dies with the restart, however
    // soon the unit is listed again; a listing without the unit tells the
    // same on a platform where a handle outlives its device.
    DeviceResult<bool> await_departure(const UnitSelector& unit, hid::InputReader& watch);
    // Whether the unit was back before the deadline. Back means usable:
    // listed, and its command interface opens (udev may grant access a
    // moment after the device appears).
    DeviceResult<bool> await_return(const UnitSelector& unit);

private:
    bool expired() const { return Clock::now() >= deadline_; }

    hid::HidAccess& hid_;
    Clock::time_point deadline_;
    WaitProgress progress_;
};

}  // namespace vorl::cli
