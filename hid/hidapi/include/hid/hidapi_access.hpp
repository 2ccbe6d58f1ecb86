// The HID backend for the machine's own devices, through hidapi (hidraw on Linux).
#pragma once

#include <memory>

#include <hid/hid_access.hpp>

namespace vorl::hid {

DeviceResult<std::unique_ptr<HidAccess>> make_hidapi_access();

}  // namespace vorl::hid
