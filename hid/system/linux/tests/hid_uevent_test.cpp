// What the listing takes from a HID device's uevent text, and which sysfs
// texts it shows as they are.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "hid_uevent.hpp"

namespace vorl::hid {
namespace {

// As the kernel writes it for the device behind uhid.
const std::string uhid_uevent =
    "DRIVER=hid-generic\n"
    "HID_ID=0003:00001209:00007C4F\n"
    "HID_NAME=Vorl Pinecone\n"
    "HID_PHYS=vorl-uhid/command\n"
    "HID_UNIQ=00112233445566778899AABBCCDDEEFF\n"
    "MODALIAS=hid:b0003g0001v00001209p00007C4F\n";

TEST(HidUevent, TakesIdNameAndSerial) {
    const auto uevent = parse_hid_uevent(uhid_uevent);
    ASSERT_TRUE(uevent);
    EXPECT_EQ(*uevent, (HidUevent{bus_usb, 0x1209, 0x7C4F, "Vorl Pinecone", "00112233445566778899AABBCCDDEEFF",
                                  "vorl-uhid/command"}));
}

TEST(HidUevent, ValuesKeepEqualsSignsAndMayBeEmpty) {
    const auto uevent = parse_hid_uevent("HID_ID=0005:0000004C:00000267\nHID_NAME=a=b\nHID_UNIQ=");
    ASSERT_TRUE(uevent);
    EXPECT_EQ(*uevent, (HidUevent{bus_bluetooth, 0x004C, 0x0267, "a=b", "", ""}));
}

// A text cut short or garbled (the device changing as it is read) lists nothing.
TEST(HidUevent, IncompleteOrMalformedGivesNothing) {
    for (const std::string text : {
             "",
             "HID_NAME=x\nHID_UNIQ=\n",
             "HID_ID=0003:00001209:00007C4F\nHID_UNIQ=\n",
             "HID_ID=0003:00001209:00007C4F\nHID_NAME=x\n",
             "HID_ID=0003:00001209\nHID_NAME=x\nHID_UNIQ=\n",
             "HID_ID=0003::00007C4F\nHID_NAME=x\nHID_UNIQ=\n",
             "HID_ID=0003:00001209:00007C4G\nHID_NAME=x\nHID_UNIQ=\n",
             "HID_ID=0003:000001209:00007C4F\nHID_NAME=x\nHID_UNIQ=\n",
             "HID_ID=0003:00001209:00007C4F:\nHID_NAME=x\nHID_UNIQ=\n",
             "HID_ID 0003:00001209:00007C4F\nHID_NAME=x\nHID_UNIQ=\n",
         }) {
        EXPECT_FALSE(parse_hid_uevent(text)) << text;
    }
}

// The port path of the USB device wins; without one, HID_PHYS names the
// place, the same for every interface of the device.
TEST(HidLocation, PortPathElsePhysWithoutInterfaceSuffix) {
    struct Case {
        std::string usb_device;
        std::string phys;
        std::string location;
    };
    for (const Case& c : std::initializer_list<Case>{
             {"1-2.3", "usb-0000:00:14.0-2.3/input1", "1-2.3"},
             {"3-1", "", "3-1"},
             {"", "usb-0000:00:14.0-2.3/input1", "usb-0000:00:14.0-2.3"},
             {"", "vorl-vm/unit2", "vorl-vm/unit2"},
             {"", "aa:bb:cc:dd:ee:ff", "aa:bb:cc:dd:ee:ff"},
             {"", "vorl-vm/input", "vorl-vm/input"},
             {"", "vorl-vm/input1x", "vorl-vm/input1x"},
             {"", "a/input0/input12", "a/input0"},
             {"", "/input3", ""},
             {"", "", ""},
         }) {
        EXPECT_EQ(hid_location(c.usb_device, c.phys), c.location) << c.usb_device << " " << c.phys;
    }
}

TEST(Utf8OrEmpty, KeepsWellFormedText) {
    for (const std::string text : {"", "Vorl Pinecone",
                                   "Pinecone \xC3\x9Cn\xC3\xAF"
                                   "code \xE2\x98\x83",
                                   "\xF0\x9F\x8E\xB5", "\xF4\x8F\xBF\xBF"}) {
        EXPECT_EQ(utf8_or_empty(text), text);
    }
}

TEST(Utf8OrEmpty, DropsMalformedText) {
    for (const std::string text : {
             "\x80",              // continuation without a lead
             "Pinecone \xC3",     // cut inside a sequence
             "\xC0\xAF",          // overlong
             "\xE0\x80\xAF",      // overlong
             "\xED\xA0\x80",      // surrogate
             "\xF4\x90\x80\x80",  // beyond U+10FFFF
             "\xF5\x80\x80\x80",  // no such lead
             "\xE2\x98\x41",      // continuation missing
             "ok \xFF ok",
         }) {
        EXPECT_EQ(utf8_or_empty(text), "") << text;
    }
}

}  // namespace
}  // namespace vorl::hid
