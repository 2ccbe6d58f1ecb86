// `show` and the configuration reader that `config` shares: one ReadConfig
// request on an open command session, and the listing of a snapshot.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include <shared/config/container.hpp>
#include <shared/config/tlv.hpp>

#include <cli/args.hpp>
#include <cli/command_session.hpp>
#include <cli/flows/context.hpp>
#include <hid/device_error.hpp>
#include <hid/usb_vid_pid.hpp>

namespace vorl {

// The transport's errors unchanged; a snapshot that does not decode or fails
// the schema is "invalid config: ...".
DeviceResult<shared::config::ConfigSnapshot> read_config(CommandSession& session);
DeviceResult<void> show_config(Context& ctx, const DeviceSelector& device, cli::RecordFormat format);
void print_config(Output& out, const shared::config::ConfigSnapshot& snapshot);
// One JSON object and a line feed:
// {"active_slot":1,"tlvs":[{"tag":1,"name":"VendorId","value":4617},...]}.
// Every entry in the order received, repeated tags included; each shown as
// print_config shows it: "value" a number or a string, or "hex" with its
// bytes; "name" null for tags without one.
void print_config_json(Output& out, const shared::config::ConfigSnapshot& snapshot);
void print_hex(Output& out, std::string_view name, shared::config::ConfigTag tag, std::span<const std::uint8_t> value);
// The first entry with that tag, read as a little-endian 16-bit number when
// its value is exactly 2 bytes long.
std::optional<std::uint16_t> tlv_u16(const shared::config::TlvList& tlvs, shared::config::ConfigTag tag);

}  // namespace vorl
