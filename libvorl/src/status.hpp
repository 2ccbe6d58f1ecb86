// The C API's status codes for the device operations' failures and for a
// caller's bad arguments, and the calling thread's last failure: its text
// and, for a failure of an operation, its facts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <hid/device_error.hpp>
#include <units/failure.hpp>

namespace vorl::c_api {

// The code of a kind of failure, one for one.
std::int32_t status_of(units::FailureKind kind);
// The code of a failure of the HID layer, as the operations see it.
std::int32_t status_of(const DeviceError& error);

// Records `text` as the calling thread's last failure (with no facts) and
// returns `status`.
std::int32_t fail(std::int32_t status, std::string text);
// Records the failure with its facts and its sentence (failure_text.hpp).
std::int32_t fail(const units::Failure& failure);
// A failure of the HID layer met reading telemetry.
std::int32_t fail(const DeviceError& error);

const std::string& last_error();
// The facts of the calling thread's last failure, when it was one of an
// operation.
const std::optional<units::Failure>& last_failure();

// A handle that is not an open one of `type` ("vorl_unit").
std::int32_t bad_handle(std::string_view type);
// A null pointer or a value out of range, said in `what`.
std::int32_t invalid(std::string_view what);
// A struct_size of `type` this library does not know.
std::int32_t unknown_size(std::string_view type);
// A caller's buffer shorter than the `needed` bytes of a result.
std::int32_t too_small(std::size_t needed);

}  // namespace vorl::c_api
