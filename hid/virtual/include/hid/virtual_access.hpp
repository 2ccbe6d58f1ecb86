// The virtual HID backend: a bench of VORL devices emulated in software
// (vorl_emulated_device), reached in-process instead of through the operating system.
// It lists each unit's two interfaces while that unit is on the bus (unit by
// unit, telemetry then command; paths "virtual:<unit's directory>:<usage>"),
// paces telemetry by the configured rate and hands feature reports to the
// unit's device model. Each unit's location is its directory. A restart is
// recorded in the unit's directory (emulated::BusRecord), so that every process
// using the bench sees the unit away and its own handles die, as with a
// restart of hardware; a process looks at the record when it lists or opens,
// and every 25 ms of its time while a handle is used.
// Everything runs on the caller's thread; waits are sleeps on its time source.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>

#include <emulated_device/settings.hpp>
#include <hid/hid_access.hpp>
#include <hid/time_source.hpp>

namespace vorl::hid {

// The bench whose flash lives in `state_dir` (created when missing; unit 1
// there, further units in subfolders, device/bench.hpp), with the settings of
// the VORL_VIRTUAL_* environment variables. An invalid variable or an
// unusable directory is a Message error naming it.
DeviceResult<std::unique_ptr<HidAccess>> make_virtual_access(const std::filesystem::path& state_dir);
DeviceResult<std::unique_ptr<HidAccess>> make_virtual_access(const std::filesystem::path& state_dir,
                                                             emulated::Settings settings,
                                                             TimeSource time = steady_time_source());

}  // namespace vorl::hid
