// The Windows flavour of the hidapi backend as Wine (or Windows) runs it:
// hidapi starts, lists the HID class's interfaces, and a path that names no
// device is told apart from other failures to open.
#include <windows.h>

#include <setupapi.h>
extern "C" {
#include <hidsdi.h>  // MinGW's header declares the functions for C only
}

#include <hid/system_access.hpp>

#include "usb_location.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace vorl::hid {
namespace {

std::string lower(std::string text) {
    std::ranges::transform(text, text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The present interfaces of the HID class as setupapi lists them (Wine has
// two of its own, a mouse and a keyboard, even on a machine without any).
std::set<std::string> setupapi_hid_paths() {
    GUID hid_class;
    HidD_GetHidGuid(&hid_class);
    std::set<std::string> paths;
    HDEVINFO set = SetupDiGetClassDevsA(&hid_class, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE) return paths;
    SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = sizeof(data);
    for (DWORD i = 0; SetupDiEnumDeviceInterfaces(set, nullptr, &hid_class, i, &data); ++i) {
        DWORD size = 0;
        SetupDiGetDeviceInterfaceDetailA(set, &data, nullptr, 0, &size, nullptr);
        std::vector<char> buffer(size);
        auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(buffer.data());
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
        if (SetupDiGetDeviceInterfaceDetailA(set, &data, detail, size, nullptr, nullptr)) {
            paths.insert(lower(detail->DevicePath));
        }
    }
    SetupDiDestroyDeviceInfoList(set);
    return paths;
}

// Every interface the system offers is listed, by its path: under Wine 8.0,
// whose cfgmgr32 lacks the interface list hidapi asks for, too.
TEST(HidapiWindows, ListsEveryInterfaceTheSystemOffers) {
    auto access = make_system_access();
    ASSERT_TRUE(access) << access.error().debug();
    const auto listed = (*access)->enumerate();
    ASSERT_TRUE(listed) << listed.error().debug();
    std::set<std::string> paths;
    for (const auto& found : *listed) paths.insert(lower(found.path));
    EXPECT_EQ(paths, setupapi_hid_paths());
}

// Only the USB device itself has the location of its port; its interfaces
// and the HID collections below them are skipped on the way up.
TEST(UsbLocation, TakesTheUsbDeviceNotItsInterfaces) {
    struct Case {
        const wchar_t* id;
        bool usb_device;
    };
    for (const Case& c : {Case{LR"(USB\VID_1209&PID_7C4F\00112233445566778899AABBCCDDEEFF)", true},
                          Case{LR"(usb\vid_1209&pid_7c4f\5&1a2b3c&0&3)", true},
                          Case{LR"(USB\VID_1209&PID_7C4F&MI_03\6&2b1e&0&0003)", false},
                          Case{LR"(usb\vid_1209&pid_7c4f&mi_02\6&2b1e&0&0002)", false},
                          Case{LR"(HID\VID_1209&PID_7C4F&MI_03&COL01\7&2a9f0c1&0&0000)", false},
                          Case{LR"(WINEBUS\VID_1209&PID_7C4F\0)", false}, Case{L"", false}}) {
        EXPECT_EQ(is_usb_device_instance(c.id), c.usb_device) << static_cast<int>(c.usb_device);
    }
}

TEST(UsbLocation, ReadsTheIdentityOfAUsbDeviceInstance) {
    struct Case {
        const wchar_t* id;
        std::optional<std::uint16_t> vid, pid;
        std::optional<std::string> serial;
    };
    for (const Case& c :
         {Case{LR"(USB\VID_1209&PID_7C4F\VORL-0001)", 0x1209, 0x7c4f, "VORL-0001"},
          Case{LR"(usb\vid_abcd&pid_00ef\5&2f3a1b&0&3)", 0xabcd, 0x00ef, std::nullopt},
          Case{LR"(USB\VID_1209&PID_7C4F)", 0x1209, 0x7c4f, std::nullopt},
          Case{LR"(USB\VID_12G9&PID_7C4F\X)", std::nullopt, std::nullopt, std::nullopt},
          Case{LR"(USB\VID_1209&PID_7C4F&MI_02\6&2b1e&0&0002)", std::nullopt, std::nullopt, std::nullopt},
          Case{LR"(HID\VID_1209&PID_7C4F\X)", std::nullopt, std::nullopt, std::nullopt}}) {
        const auto device = usb_device_from_instance(c.id);
        ASSERT_EQ(device.has_value(), c.vid.has_value());
        if (!device) continue;
        EXPECT_EQ(device->vendor_id, *c.vid);
        EXPECT_EQ(device->product_id, *c.pid);
        EXPECT_EQ(device->serial, c.serial);
    }
}

// A device the system does not know has no location (nor has one on a bus
// without USB, as all of Wine's are; ListsEveryInterfaceTheSystemOffers
// lists them all the same).
TEST(UsbLocation, EmptyWhereTheSystemGivesNone) {
    EXPECT_EQ(
        usb_location(R"(\\?\hid#vid_1209&pid_7c4f&mi_03#7&2a9f0c1&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030})"), "");
    EXPECT_EQ(usb_location(""), "");
}

TEST(HidapiWindows, PathOfNoDeviceIsNotConnected) {
    auto access = make_system_access();
    ASSERT_TRUE(access) << access.error().debug();
    HidInterface gone;
    gone.vendor_id = 0x1209;
    gone.product_id = 0x7c4f;
    gone.usage_page = 0xFF00;
    gone.usage = 2;
    gone.name = "Vorl Pinecone";
    gone.path = R"(\\?\hid#vid_1209&pid_7c4f&mi_03#7&2a9f0c1&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030})";
    const auto reader = (*access)->open_input(gone);
    ASSERT_FALSE(reader);
    EXPECT_EQ(reader.error(), DeviceError::not_connected()) << reader.error().debug();
    const auto writer = (*access)->open_feature(gone);
    ASSERT_FALSE(writer);
    EXPECT_EQ(writer.error(), DeviceError::not_connected()) << writer.error().debug();
}

}  // namespace
}  // namespace vorl::hid
