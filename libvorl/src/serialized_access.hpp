// A HID access that several threads of a library caller may share. The
// software backends (the virtual device, a replay) keep one state for all
// the handles of a unit, so every call on them, reads and writes included,
// goes through one lock; a read is then a series of looks that never wait
// while holding it, so one stream never holds up another. The machine's own
// devices have a handle per open interface: only the listing and the
// opening are serialised there.
#pragma once

#include <memory>

#include <hid/hid_access.hpp>

namespace vorl::c_api {

enum class Sharing {
    Calls,       // listing and opening serialised, each handle's traffic its own
    Everything,  // every call, and every handle's traffic
};

std::unique_ptr<hid::HidAccess> serialized(std::unique_ptr<hid::HidAccess> inner, Sharing sharing);

}  // namespace vorl::c_api
