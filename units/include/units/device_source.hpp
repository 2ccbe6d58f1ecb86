// Where a unit's HID interfaces come from: the machine's devices, the
// built-in virtual device (a state folder), or a recording being replayed.
#pragma once

#include <memory>
#include <string>
#include <variant>

#include <hid/device_error.hpp>
#include <hid/hid_access.hpp>
#include <units/failure.hpp>

namespace vorl::units {

struct SystemDevices {};
struct VirtualDevice {
    std::string folder;  // the virtual device's state, as the system spells it
};
struct Replay {
    std::string recording;  // the file, as the system spells it
};
using DeviceSource = std::variant<SystemDevices, VirtualDevice, Replay>;

// VORL_VIRTUAL_DEVICE names the state folder of the virtual device, or a
// recording file to replay (an existing file, or any name ending in .rec);
// without it (unset or empty), the machine's devices.
DeviceSource source_from_environment();

// Opens the source; a virtual device or a replay says so in the log, so that
// a forgotten setting never passes a virtual unit off as real hardware. A
// recording that is no file is an Io failure with `no_such_recording`.
Result<std::unique_ptr<hid::HidAccess>> open_source(const DeviceSource& source);

}  // namespace vorl::units
