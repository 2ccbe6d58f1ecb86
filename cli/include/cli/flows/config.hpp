// `config`: change the device's stored USB identity, or restore its built-in
// defaults; then, with the command session closed, wait for the restarted
// device and verify that it reports exactly the configuration computed here.
// On a bench of several units the wait looks for the unit by the serial
// number it comes back with, so that another unit under the same ID is never
// taken for it.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>

#include <shared/config/tag.hpp>
#include <shared/config/tlv.hpp>

#include <cli/args.hpp>
#include <cli/command_session.hpp>
#include <cli/discovery.hpp>
#include <cli/flows/context.hpp>
#include <hid/device_error.hpp>
#include <hid/hid_access.hpp>
#include <hid/usb_vid_pid.hpp>

namespace vorl {

inline constexpr std::chrono::milliseconds restart_deadline{10000};
inline constexpr std::chrono::milliseconds restart_poll_interval{200};

DeviceResult<void> apply_config(Context& ctx, const DeviceSelector& device, const cli::ConfigArgs& args);
DeviceResult<void> reset_config(Context& ctx, const DeviceSelector& device);
// One ReplaceTlv command of an update, numbered by the session.
DeviceResult<void> replace_tlv(CommandSession& session, shared::config::ConfigTag tag,
                               std::span<const std::uint8_t> value);
// The unit the device comes back as with this configuration: its identity
// (keys the list lacks take their defaults, as they do in the device) and
// the list's serial number, or none (the device then reports none).
DeviceResult<DeviceSelector> unit_after_restart(const shared::config::TlvList& tlvs);
// Yields the active slot of the verified device. Between attempts a terminal
// shows that the wait goes on.
DeviceResult<std::uint8_t> await_config(hid::HidAccess& hid, const shared::config::TlvList& expected,
                                        const DeviceSelector& expected_unit);

}  // namespace vorl
