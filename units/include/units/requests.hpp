// The named requests a unit answers on its command interface, each one
// exchange (or, for an update, a numbered series) on an open CommandSession.
// They log what they do and fail with the words the tool has always used, so
// every caller (a subcommand, a live view, an exporter) reports alike.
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

// The transport's errors unchanged; a snapshot that does not decode or fails
// the schema is "invalid config: ...".
DeviceResult<shared::config::ConfigSnapshot> read_config(CommandSession& session);

// Its errors say which step failed: "hardware command write failed: ...",
// "hardware data failed: ..." or "invalid hardware info: ...".
DeviceResult<shared::hardware::HardwareInfo> read_hardware(CommandSession& session);

// One stored value to replace, with the bytes it gets.
using Replacement = std::pair<shared::config::ConfigTag, std::vector<std::uint8_t>>;

// One ReplaceTlv command of an update, numbered by the session.
DeviceResult<void> replace_tlv(CommandSession& session, shared::config::ConfigTag tag,
                               std::span<const std::uint8_t> value);
// Every replacement, then CommitConfig: the unit stores the list and restarts.
DeviceResult<void> write_update(CommandSession& session, const std::vector<Replacement>& replacements);
// ResetConfig: the unit stores its defaults and restarts.
DeviceResult<void> restore_defaults(CommandSession& session);

// Reset or Bootloader on the interface's feature reports; no answer is
// awaited, as the unit restarts at once. A unit that drops off the bus while
// the command is written has done what was asked.
DeviceResult<void> reboot(hid::HidAccess& hid, const hid::HidInterface& interface, bool bootloader);

}  // namespace vorl::units
