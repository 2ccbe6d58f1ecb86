// The report descriptors of a VORL device's two HID interfaces, as the
// firmware declares them: the vendor usage page without report IDs,
// telemetry reports as input on usage 1; command reports as input and
// feature reports one byte shorter (the host adds the report-ID byte 0) on
// usage 2. Where the system gives no descriptor (Windows, the virtual
// device), these are the descriptors an interface's usage implies.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace vorl::hid {

// Nothing for a usage that is neither of the two on the vendor page.
std::optional<std::vector<std::uint8_t>> vorl_descriptor(std::uint16_t usage_page, std::uint16_t usage);

}  // namespace vorl::hid
