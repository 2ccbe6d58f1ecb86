// The C API's status codes for the layer's errors, and the calling thread's
// text of its last failure.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <hid/device_error.hpp>

namespace vorl::c_api {

// The code for an error of the device layer: its kind, and for the tool's
// own messages the words they begin with.
std::int32_t status_of(const DeviceError& error);

// Records `text` as the calling thread's last failure and returns `status`.
std::int32_t fail(std::int32_t status, std::string text);
// The same for an error of the device layer: its code, and the text of
// vorl-cli's "Error:" line.
std::int32_t fail(const DeviceError& error);

const std::string& last_error();

}  // namespace vorl::c_api
