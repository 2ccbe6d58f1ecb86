// The HID backend for the machine's own devices: hidraw nodes listed from
// sysfs on Linux, hidapi's backend on Windows.
#pragma once

#include <memory>

#include <hid/hid_access.hpp>

namespace vorl::hid {

DeviceResult<std::unique_ptr<HidAccess>> make_system_access();

}  // namespace vorl::hid
