#include <gtest/gtest.h>

#include "udev_access.hpp"

namespace vorl::units {
namespace {

TEST(UdevAccessFix, NamesTheFirstThingMissing) {
    struct Case {
        std::optional<std::string> rule_file;
        bool names_id, applied, in_group;
        std::string says;
    };
    const std::string usr_rule = "/usr/lib/udev/rules.d/70-vorl.rules";
    for (const Case& c : {
             Case{std::nullopt, false, false, false, "no udev rule lets users open VORL units: install the vorl-cli"},
             Case{usr_rule, false, true, true, "does not name 1209:7c4f, the ID this unit has now"},
             Case{usr_rule, true, false, true, "was not applied to /dev/hidraw3: the unit was probably plugged in"},
             Case{usr_rule, true, true, false, "`sudo usermod -aG vorl-export $USER`"},
             Case{usr_rule, true, true, true, "although the udev rule was applied to it"},
         }) {
        const std::string fix = udev_access_fix(
            UdevAccessFacts{"/dev/hidraw3", default_device, c.rule_file, c.names_id, c.applied, c.in_group});
        EXPECT_NE(fix.find(c.says), std::string::npos) << fix;
        // Root is no fix, as README says: never advised.
        EXPECT_EQ(fix.find("run vorl-cli as root"), std::string::npos) << fix;
    }
}

TEST(UdevAccessFix, FindsTheIdOnARuleLineNotInAComment) {
    const std::string shipped =
        "# KERNEL==\"hidraw*\", ATTRS{idVendor}==\"1234\", ATTRS{idProduct}==\"5678\", TAG+=\"uaccess\"\n"
        "KERNEL==\"hidraw*\", ATTRS{idVendor}==\"1209\", ATTRS{idProduct}==\"7c4f\", TAG+=\"uaccess\"\n";
    EXPECT_TRUE(rule_names_id(shipped, default_device));
    EXPECT_FALSE(rule_names_id(shipped, UsbVidPid{0x1234, 0x5678}));
    EXPECT_TRUE(rule_names_id(shipped + "  KERNEL==\"hidraw*\", ATTRS{idVendor}==\"1234\", ATTRS{idProduct}==\"5678\"",
                              UsbVidPid{0x1234, 0x5678}));
    EXPECT_FALSE(rule_names_id("", default_device));
}

}  // namespace
}  // namespace vorl::units
