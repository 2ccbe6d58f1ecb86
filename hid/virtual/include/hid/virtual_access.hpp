// The virtual HID backend: a VORL device emulated in software (vorl_device),
// reached in-process instead of through the operating system. It lists the
// device's two interfaces while the device is on the bus, paces telemetry by
// the configured rate and hands feature reports to the device model.
// Everything runs on the caller's thread; waits are sleeps.
#pragma once

#include <filesystem>
#include <memory>

#include <device/settings.hpp>
#include <hid/hid_access.hpp>

namespace vorl::hid {

// The device whose flash lives in `state_dir` (created when missing), with
// the settings of the VORL_VIRTUAL_* environment variables. An invalid
// variable or an unusable directory is a Message error naming it.
DeviceResult<std::unique_ptr<HidAccess>> make_virtual_access(const std::filesystem::path& state_dir);
DeviceResult<std::unique_ptr<HidAccess>> make_virtual_access(const std::filesystem::path& state_dir,
                                                             device::Settings settings);

}  // namespace vorl::hid
