// The top-level collections of a HID report descriptor. The listing shows one
// entry per top-level collection of an interface, named by the usage page and
// usage the descriptor gives it; everything below the top level is the
// device's business and stays unread.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace vorl::hid {

struct TopLevelUsage {
    std::uint16_t usage_page = 0;
    std::uint16_t usage = 0;
    friend bool operator==(const TopLevelUsage&, const TopLevelUsage&) = default;
};

// The usage page and usage of each top-level collection, in descriptor order.
// A collection takes the last Usage before it and the Usage Page in force
// when it opens (a 4-byte Usage brings its own page in the high half); one
// without a Usage is left out. A descriptor without collections whose last
// items are a Usage yields that one pair. The descriptor comes from the
// device: reading stops at the first item that runs past its end, keeping
// what was found before.
std::vector<TopLevelUsage> top_level_usages(std::span<const std::uint8_t> descriptor);

}  // namespace vorl::hid
