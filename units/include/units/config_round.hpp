// A configuration round and a restart, from the first look at the unit to
// the last: for `config` (change the stored identity, or restore the
// defaults), the checks made before anything is written, the commands, and
// the wait until the restarted unit reports exactly what was planned; for
// `reset`, the command and the wait until the unit has left and is back.
// The command line and the C library both run these, so the two cannot
// disagree about what a change takes.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <hid/device_error.hpp>
#include <hid/hid_access.hpp>
#include <units/config_plan.hpp>
#include <units/requests.hpp>
#include <units/restart_watcher.hpp>
#include <units/selection.hpp>

namespace vorl::units {

// The fields a configuration update replaces; those left empty stay as the
// unit stores them.
struct ConfigChange {
    std::optional<std::uint16_t> vendor_id{};
    std::optional<std::uint16_t> product_id{};
    std::optional<std::string> manufacturer{};
    std::optional<std::string> product{};
    std::optional<std::string> serial{};
    // Set `serial` even when another unit present already has it.
    bool allow_duplicate_serial = false;
};

// The stored values the change replaces, in the order the unit is sent them.
std::vector<Replacement> replacements_of(const ConfigChange& change);

// Two units with one serial number cannot be told apart by it: a choice by
// serial then picks either, and wherever the system gives no location the
// restart wait follows the serial. Refused unless allowed (then each other
// unit is a SerialShared notice); `unit` is the interface of the unit being
// changed.
Result<void> refuse_duplicate_serial(hid::HidAccess& hid, const UnitSelector& selector, const hid::HidInterface& unit,
                                     const ConfigChange& change);

// Everything up to the acknowledged commit; nothing is written unless the
// plan is valid and the serial stays unique. The session closes as this
// returns, before the wait.
Result<ConfigTarget> write_config_update(hid::HidAccess& hid, const UnitSelector& selector, const ConfigChange& change);
// ResetConfig after reading the hardware identifier the defaults' serial is
// made of.
Result<ConfigTarget> write_config_reset(hid::HidAccess& hid, const UnitSelector& selector);
// The wait after either: the active slot the restarted unit reports.
Result<std::uint8_t> await_config_target(hid::HidAccess& hid, const ConfigTarget& target,
                                         RestartObserver* observer = nullptr, RestartTimes times = {});

// `reset`: the unit's command interface, found as `find_device` finds it,
// restarted (into its bootloader when asked). With `wait`, a handle watches
// it before the command, and the round returns once it has left and (not
// for the bootloader) is back; a wait that runs out is a Timeout failure of
// AwaitLeaving (bootloader) or AwaitReturn. `sent` is told once the command is out, with the
// interface it went to.
struct RebootRound {
    bool bootloader = false;
    bool wait = false;
};
Result<void> reboot_round(hid::HidAccess& hid, const UnitSelector& selector, const RebootRound& round,
                          RestartObserver* observer = nullptr,
                          const std::function<void(const hid::HidInterface&)>& sent = {}, RestartTimes times = {});

// The unit that comes back from a reboot: the same ID and serial number,
// where it was plugged in.
UnitSelector same_unit(const hid::HidInterface& interface);

}  // namespace vorl::units
