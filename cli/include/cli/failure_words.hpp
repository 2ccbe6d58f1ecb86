// The command line's words for the device operations' failures and notices:
// the DeviceError its "Error:" line shows (Disconnected, Message("..."), ...),
// the log lines that go before it, and the warnings an operation that goes on
// gives, each naming the options that choose a unit.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include <hid/device_error.hpp>
#include <units/failure.hpp>
#include <units/notices.hpp>

namespace vorl::cli {

// The error value for the failure; logs nothing.
DeviceError error_of(const units::Failure& failure);
// The same after the log lines that tell more: the fields a configuration
// breaks the rules with, the other IDs a unit not found is present under.
DeviceError reported(const units::Failure& failure);
inline std::unexpected<DeviceError> failed(const units::Failure& failure) { return std::unexpected(reported(failure)); }

// The text a search that finds nothing ends with; `list` shows it as a hint.
inline constexpr std::string_view not_found_text = "VORL device not found or not accessible (try as root?)";

// Logs the notices as the command line's warnings. `config_serial_given`:
// config's own --serial was given, so a user may have meant it to choose
// the unit; a warning about several units then says where the choosing
// --serial goes.
void word_notices();
void set_config_serial_given(bool given);
void word_notice(const units::Notice& notice);

}  // namespace vorl::cli
