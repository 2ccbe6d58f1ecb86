// Windows opens a HID interface for any user unless another program holds
// it exclusively or the system keeps it for itself.
#include <units/diagnosis.hpp>

namespace vorl::units {

std::string access_fix(const hid::HidInterface&) {
    return "Windows refused to open the unit: close any other program that uses it, then unplug the unit and plug it "
           "in again (running vorl-cli as administrator is not needed)";
}

}  // namespace vorl::units
