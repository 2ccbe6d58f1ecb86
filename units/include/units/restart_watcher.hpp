// Every wait for a unit that restarts: after a configuration change or reset
// until it answers with the expected configuration, after a reboot until it
// has left the bus and until it is back. One watcher serves one restart: the
// deadline runs from its creation, the listing is polled at a fixed
// interval, and between polls an observer (the command line's progress
// line, a library caller's callback) hears that the wait goes on.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <shared/config/tlv.hpp>

#include <hid/device_error.hpp>
#include <hid/hid_access.hpp>
#include <units/failure.hpp>
#include <units/selection.hpp>

namespace vorl::units {

// The unit that restarts, as a watcher looks for it: under the ID of `after`
// (the ID it comes back with), where `before` (an interface of it found
// before the restart) is plugged in; so a changed or shared serial number, or
// another unit restarting meanwhile, never passes for it. Where the system
// gives no location, by the serial number of `after`.
//
// A restart ends a unit's import over the network: it comes back on the
// machine that exported it, or under another port. A watcher awaiting a unit
// at a location that stays empty follows, with a log line, a unit that
// appears elsewhere during the wait with the serial the unit comes back with
// (the configuration's, or the one it had), as long as no other unit present
// carries that serial.
UnitSelector restarting_unit(const UnitSelector& after, const hid::HidInterface& before);

inline constexpr std::chrono::milliseconds restart_deadline{10000};
inline constexpr std::chrono::milliseconds restart_poll_interval{200};

// How long a restart wait goes on, and how often it looks.
struct RestartTimes {
    std::chrono::milliseconds deadline = restart_deadline;
    std::chrono::milliseconds poll_interval = restart_poll_interval;
};

// What a restart wait is doing while it waits.
enum class RestartPhase {
    Verifying,  // until the unit answers with the expected configuration
    Leaving,    // until the unit has left the bus
    Returning,  // until the unit is back and its command interface opens
};

// Hears a restart wait go on. `waiting` comes before each pause (a sleep or a
// read of at most one poll interval), `working` after it, before the wait
// looks at the unit again and perhaps logs; so whatever `waiting` draws can
// be taken away before any other line is written.
class RestartObserver {
public:
    virtual ~RestartObserver() = default;
    virtual void waiting(RestartPhase phase, std::chrono::milliseconds waited) = 0;
    virtual void working() = 0;
    // The unit is back but reports another list than `expected` (told once
    // for each list it reports), or is back at its location under another ID.
    virtual void back_otherwise(const shared::config::TlvList& /*expected*/,
                                const shared::config::TlvList& /*reported*/) {}
    virtual void back_under(UsbVidPid /*found*/, UsbVidPid /*expected*/) {}
    // Asked after each pause: true ends the wait with a Cancelled failure
    // (a library caller's callback said stop, or its unit was closed).
    virtual bool cancelled() const { return false; }
};

class RestartWatcher {
public:
    using Clock = std::chrono::steady_clock;

    // `observer`, when given, must outlive the watcher.
    explicit RestartWatcher(hid::HidAccess& hid, RestartObserver* observer = nullptr, RestartTimes times = {});

    // Polls until the unit answers ReadConfig with exactly `expected`; yields
    // the active slot it reports. At the deadline fails with Verification
    // when the unit answered with another list (`expected` and `reported`
    // as facts), with Timeout when it never answered.
    Result<std::uint8_t> await_config(const UnitSelector& unit, const shared::config::TlvList& expected);
    // Opens an input handle on `interface`, before the restart command: it
    // dies with the restart, however soon the unit is listed again.
    Result<void> watch(const hid::HidInterface& interface);
    // Whether the unit left before the deadline: its watched handle died
    // (watch first), or a listing no longer has it (a platform where a
    // handle outlives its device).
    Result<bool> await_departure(const UnitSelector& unit);
    // Whether the unit was back before the deadline. Back means usable:
    // listed, and its command interface opens (udev may grant access a
    // moment after the device appears).
    Result<bool> await_return(const UnitSelector& unit);

private:
    // The restarting unit's command interface where it is now, following
    // it once by serial when it does not come back where it was.
    Result<std::optional<hid::HidInterface>> find_restarted(const UnitSelector& unit);
    Result<std::optional<hid::HidInterface>> follow_by_serial(const UnitSelector& unit);
    // Where else the serial is listed now, once: before the restart, or at
    // the wait's first look.
    void note_serial_elsewhere(UsbVidPid id, const std::string& awaited);

    bool expired() const { return Clock::now() >= deadline_; }
    void waiting(RestartPhase phase) const;
    void working() const;
    // Whether the wait goes on after the pause.
    bool pause(RestartPhase phase) const;
    bool cancelled() const { return observer_ != nullptr && observer_->cancelled(); }
    // Said in the log (and told the observer) at once.
    void back_otherwise(const shared::config::TlvList& expected, const shared::config::TlvList& reported) const;
    void back_under(UsbVidPid found, UsbVidPid expected) const;
    // The log line before the deadline's: what came back, or that nothing did.
    void tell_unverified(const UnitSelector& unit, const shared::config::TlvList& expected,
                         const std::optional<shared::config::TlvList>& reported,
                         std::optional<UsbVidPid> elsewhere) const;
    Failure unverified(const UnitSelector& unit, const shared::config::TlvList& expected,
                       std::optional<shared::config::TlvList> reported) const;

    hid::HidAccess& hid_;
    RestartObserver* observer_;
    RestartTimes times_;
    std::unique_ptr<hid::InputReader> watched_;
    std::optional<std::string> serial_;  // the restarting unit comes back with
    // Where the serial was listed at the first look, apart from the unit
    // awaited: never a unit to follow.
    std::optional<std::vector<std::string>> serial_elsewhere_;
    std::optional<UnitSelector> followed_;
    Clock::time_point started_;
    Clock::time_point deadline_;
};

}  // namespace vorl::units
