// What every subcommand flow is given besides its own arguments: the HID
// access layer to find and open devices through, and standard output.
#pragma once

#include <cli/render/output.hpp>
#include <hid/hid_access.hpp>

namespace vorl::cli {

struct Context {
    hid::HidAccess& hid;
    Output& out;
};

}  // namespace vorl::cli
