// A configuration snapshot as `show` prints it: the text listing, or one
// JSON object.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include <shared/config/container.hpp>
#include <shared/config/tag.hpp>

#include <cli/render/output.hpp>

namespace vorl::cli {

// "Active slot: N", then one line per entry.
void print_config(Output& out, const shared::config::ConfigSnapshot& snapshot);
// One JSON object and a line feed:
// {"active_slot":1,"tlvs":[{"tag":1,"name":"VendorId","value":4617},...]}.
// Every entry in the order received, repeated tags included; each shown as
// print_config shows it: "value" a number or a string, or "hex" with its
// bytes; "name" null for tags without one.
void print_config_json(Output& out, const shared::config::ConfigSnapshot& snapshot);
// "Name (0x0010): 01 02 ff": an entry shown as its bytes.
void print_hex(Output& out, std::string_view name, shared::config::ConfigTag tag, std::span<const std::uint8_t> value);

}  // namespace vorl::cli
