// Why this user may not open a hidraw node, as far as the udev rule that
// gives users access to VORL units is concerned, and what to do about it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <hid/usb_vid_pid.hpp>

namespace vorl::units {

// The group the rule gives the nodes to, beside the seat's user.
inline constexpr std::string_view udev_rule_group = "vorl-export";

struct UdevAccessFacts {
    std::string node;                      // "/dev/hidraw3"
    UsbVidPid id{};                        // the unit's ID now
    std::optional<std::string> rule_file;  // the installed rule udev reads, if any
    bool rule_names_id = false;            // a line of it names the unit's ID
    bool rule_applied = false;             // the node belongs to the rule's group
    bool in_group = false;                 // this user is in that group
};

std::string udev_access_fix(const UdevAccessFacts& facts);

// Whether a line of the rules text (not a comment) matches `id`.
bool rule_names_id(std::string_view rules, UsbVidPid id);

}  // namespace vorl::units
