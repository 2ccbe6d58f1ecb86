// The C API's status codes for the layer's errors and for a caller's bad
// arguments, and the calling thread's text of its last failure.
#pragma once

#include <cstddef>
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

// A handle that is not an open one of `type` ("vorl_unit").
std::int32_t bad_handle(std::string_view type);
// A null pointer or a value out of range, said in `what`.
std::int32_t invalid(std::string_view what);
// A struct_size of `type` this library does not know.
std::int32_t unknown_size(std::string_view type);
// A caller's buffer shorter than the `needed` bytes of a result.
std::int32_t too_small(std::size_t needed);

}  // namespace vorl::c_api
