// The named requests a unit answers on its command interface, each one
// exchange (or, for an update, a numbered series) on an open CommandSession.
// They log what they do and fail with a Failure (units/failure.hpp) that
// each caller words.
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include <shared/config/container.hpp>
#include <shared/config/tag.hpp>
#include <shared/hardware.hpp>

#include <hid/device_error.hpp>
#include <hid/hid_access.hpp>
#include <units/command_session.hpp>

namespace vorl::units {

// The exchange's failures as ReadConfig ones; a snapshot that does not
// decode or fails the schema is a Protocol failure (BadConfig).
Result<shared::config::ConfigSnapshot> read_config(CommandSession& session);

// Its failures say which step failed (`hardware_step`: the request or its
// answer), or that the answer does not decode (Protocol, BadHardware).
Result<shared::hardware::HardwareInfo> read_hardware(CommandSession& session);

// One stored value to replace, with the bytes it gets.
using Replacement = std::pair<shared::config::ConfigTag, std::vector<std::uint8_t>>;

// One ReplaceTlv command of an update, numbered by the session.
Result<void> replace_tlv(CommandSession& session, shared::config::ConfigTag tag, std::span<const std::uint8_t> value);
// Every replacement, then CommitConfig: the unit stores the list and restarts.
Result<void> write_update(CommandSession& session, const std::vector<Replacement>& replacements);
// ResetConfig: the unit stores its defaults and restarts.
Result<void> restore_defaults(CommandSession& session);

// Reset or Bootloader on the interface's feature reports; no answer is
// awaited, as the unit restarts at once. A unit that drops off the bus while
// the command is written has done what was asked.
Result<void> reboot(hid::HidAccess& hid, const hid::HidInterface& interface, bool bootloader);

}  // namespace vorl::units
