// Which unit an operation is about: a device ID and a choice among the
// units under it.
#pragma once

#include <string>
#include <variant>

#include <hid/usb_vid_pid.hpp>

namespace vorl::units {

// Which unit under the device ID to use. Without a choice the first one
// listed is taken.
struct AnyUnit {
    friend bool operator==(const AnyUnit&, const AnyUnit&) = default;
};
// The unit whose USB serial number is this text; "" is a unit that reports none.
struct UnitWithSerial {
    std::string serial;
    friend bool operator==(const UnitWithSerial&, const UnitWithSerial&) = default;
};
// The unit one of whose two interfaces has this path.
struct UnitAtPath {
    std::string path;
    friend bool operator==(const UnitAtPath&, const UnitAtPath&) = default;
};
// The unit plugged in at this location (hid::HidInterface::location), which
// stays when the unit restarts, whatever its ID and serial number then.
struct UnitAtLocation {
    std::string location;
    friend bool operator==(const UnitAtLocation&, const UnitAtLocation&) = default;
};
using UnitChoice = std::variant<AnyUnit, UnitWithSerial, UnitAtPath, UnitAtLocation>;

struct UnitSelector {
    UsbVidPid id = default_device;
    UnitChoice unit{};
    // Only under `id`, even for a unit chosen by serial, path or location
    // (which otherwise is found under any ID): a unit that restarts must come
    // back under the ID expected of it.
    bool only_this_id = false;
    friend bool operator==(const UnitSelector&, const UnitSelector&) = default;
};

}  // namespace vorl::units
