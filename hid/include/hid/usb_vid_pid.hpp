// The identity a VORL device is found by: USB vendor and product ID.
#pragma once

#include <cstdint>

#include <shared/config/schema.hpp>

namespace vorl {

struct UsbVidPid {
    std::uint16_t vid;
    std::uint16_t pid;
    friend constexpr bool operator==(UsbVidPid, UsbVidPid) = default;
};

// A device shows the IDs of its active configuration, so one that was never
// configured is found under the configuration's defaults.
inline constexpr UsbVidPid default_device{shared::config::schema::VendorId::default_value(),
                                          shared::config::schema::ProductId::default_value()};

}  // namespace vorl
