// How the hidapi backend lists the HID interfaces present. One file per
// platform implements it and the build picks one: on Linux the backend reads
// sysfs through libudev itself (listing_linux.cpp), elsewhere it asks hidapi
// (listing_hidapi.cpp). Opening, reading and writing go through hidapi on
// every platform.
#pragma once

#include <vector>

#include <hid/hid_access.hpp>

namespace vorl::hid {

// One entry per top-level collection of every interface, in the platform's
// order; interfaces whose attributes cannot be read are left out.
DeviceResult<std::vector<HidInterface>> list_interfaces();

}  // namespace vorl::hid
