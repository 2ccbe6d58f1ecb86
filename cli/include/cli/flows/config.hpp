// `config`: change the device's stored USB identity, or restore its built-in
// defaults; then, with the command session closed, wait for the restarted
// device and verify that it reports exactly the configuration computed here.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>

#include <shared/config/tag.hpp>
#include <shared/config/tlv.hpp>

#include <cli/args.hpp>
#include <cli/command_session.hpp>
#include <cli/flows/context.hpp>
#include <hid/device_error.hpp>
#include <hid/hid_access.hpp>
#include <hid/usb_vid_pid.hpp>

namespace vorl {

inline constexpr std::chrono::milliseconds restart_deadline{10000};
inline constexpr std::chrono::milliseconds restart_poll_interval{200};

DeviceResult<void> apply_config(Context& ctx, UsbVidPid device, const cli::ConfigArgs& args);
DeviceResult<void> reset_config(Context& ctx, UsbVidPid device);
// One ReplaceTlv command of an update, numbered by the session.
DeviceResult<void> replace_tlv(CommandSession& session, shared::config::ConfigTag tag,
                               std::span<const std::uint8_t> value);
// The identity the device comes back under with this configuration; keys
// the list lacks take their defaults, as they do in the device.
DeviceResult<UsbVidPid> device_for(const shared::config::TlvList& tlvs);
// Yields the active slot of the verified device.
DeviceResult<std::uint8_t> await_config(hid::HidAccess& hid, const shared::config::TlvList& expected,
                                        UsbVidPid expected_device);

}  // namespace vorl
