// The identity a VORL device is found by: USB vendor and product ID.
#pragma once

#include <cstdint>

namespace vorl {

struct UsbVidPid {
    std::uint16_t vid;
    std::uint16_t pid;
    friend constexpr bool operator==(UsbVidPid, UsbVidPid) = default;
};

inline constexpr UsbVidPid default_device{0x1209, 0x7C4F};

}  // namespace vorl
