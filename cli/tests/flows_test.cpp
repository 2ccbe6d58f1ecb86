#include <gtest/gtest.h>

#include <cli/flows/config.hpp>
#include <cli/flows/show.hpp>

namespace vorl {
namespace {

using namespace shared::config;
using Bytes = std::vector<std::uint8_t>;

TlvList list_of(std::initializer_list<std::pair<std::uint16_t, Bytes>> entries) {
    TlvList list;
    for (const auto& [tag, bytes] : entries) EXPECT_TRUE(list.push(Tlv{ConfigTag{tag}, *ConfigBytes::from_slice(bytes)}));
    return list;
}

Bytes text(std::string_view s) { return {s.begin(), s.end()}; }

struct RenderCase {
    const char* name;
    TlvList list;
    std::string lines;  // after "Active slot: 1\n"
};

class PrintConfig : public ::testing::TestWithParam<RenderCase> {};

TEST_P(PrintConfig, RendersEveryEntryInOrder) {
    StringOutput out;
    print_config(out, ConfigSnapshot{ConfigV1{GetParam().list}, 1});
    EXPECT_EQ(out.text, "Active slot: 1\n" + GetParam().lines);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PrintConfig,
    ::testing::Values(
        RenderCase{"Empty", {}, ""},
        RenderCase{"NumbersAndUnknownTag",
                   list_of({{1, {0x09, 0x12}}, {2, {0x4f, 0x7c}}, {16, {0x01, 0x02, 0xff}}}),
                   "VendorId (0x0001): 0x1209\nProductId (0x0002): 0x7c4f\nUnknown (0x0010): 01 02 ff\n"},
        RenderCase{"NumberOfWrongLengthInHex", list_of({{1, {1, 2, 3}}}), "VendorId (0x0001): 01 02 03\n"},
        RenderCase{"TextsAsStored", list_of({{3, text("Norvel")}, {4, text("Vorl \"Pine\" ☃")}, {5, {}}}),
                   "ManufString (0x0003): Norvel\nProductString (0x0004): Vorl \"Pine\" ☃\nSerialString (0x0005): \n"},
        RenderCase{"BadUtf8InHexUnderItsName", list_of({{4, {0xc3, 0x28}}}), "ProductString (0x0004): c3 28\n"},
        RenderCase{"EmptyUnknownAndTagZero", list_of({{255, {}}, {0, {0x7f}}}),
                   "Unknown (0x00ff):\nUnknown (0x0000): 7f\n"},
        RenderCase{"RepeatedTagShownTwice", list_of({{1, {0x09, 0x12}}, {1, {0x01}}}),
                   "VendorId (0x0001): 0x1209\nVendorId (0x0001): 01\n"}),
    [](const auto& info) { return info.param.name; });

TEST(TlvU16, FirstEntryDecidesAndMustHoldTwoBytes) {
    EXPECT_EQ(tlv_u16(list_of({{1, {0x34, 0x12}}, {1, {0x01, 0x00}}}), ConfigTag{1}), 0x1234);
    EXPECT_EQ(tlv_u16(list_of({{1, {0x34}}, {1, {0x01, 0x00}}}), ConfigTag{1}), std::nullopt);
    EXPECT_EQ(tlv_u16(list_of({{1, {1, 2, 3}}}), ConfigTag{1}), std::nullopt);
    EXPECT_EQ(tlv_u16(list_of({{2, {1, 0}}}), ConfigTag{1}), std::nullopt);
}

TEST(DeviceFor, AbsentIdsTakeTheDefaultsTheDeviceEnumeratesUnder) {
    EXPECT_EQ(*device_for(list_of({{3, text("X")}})), (UsbVidPid{0x1209, 0x7c4f}));
    EXPECT_EQ(*device_for(list_of({{2, {0x01, 0x00}}, {1, {0xcd, 0xab}}})), (UsbVidPid{0xabcd, 0x0001}));
}

// The wait after a restart looks for the unit by the serial number the
// target gives it; a target without one is a device that reports none.
TEST(UnitAfterRestart, IdentityAndSerialOfTheTarget) {
    EXPECT_EQ(*unit_after_restart(list_of({{5, text("B-2")}, {1, {0xcd, 0xab}}})),
              (DeviceSelector{UsbVidPid{0xabcd, 0x7c4f}, UnitWithSerial{"B-2"}}));
    EXPECT_EQ(*unit_after_restart(list_of({{4, text("P")}})), (DeviceSelector{default_device, UnitWithSerial{""}}));
}

TEST(DeviceFor, InvalidTargetIsRefusedBeforeAnythingIsWritten) {
    const auto result = device_for(list_of({{3, {}}}));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text(), "invalid configuration: config validation failed (1 errors)");
}

}  // namespace
}  // namespace vorl
