// What a unit that came back from a restart reports against what it was to
// report, for the log and the progress line of a restart wait.
#pragma once

#include <span>
#include <string>

#include <shared/config/tlv.hpp>

namespace vorl::units {

// Each entry that differs, in the order of `expected`, then those not
// expected: `ProductString is "Vorl Pinecone", expected "P2"`, `VendorId is
// 1209, expected 1234`, `SerialString is missing, expected "S1"`,
// `ConfigTag(9) is 01 02, not expected`, joined by "; ". The same entries
// in another order: "its entries are in another order".
std::string config_difference(std::span<const shared::config::Tlv> expected,
                              std::span<const shared::config::Tlv> reported);

}  // namespace vorl::units
