#include <gtest/gtest.h>

#include <cli/render/config_text.hpp>
#include <cli/render/hardware_text.hpp>
#include <cli/units/config_plan.hpp>
#include <test_support/string_output.hpp>

namespace vorl::cli {
namespace {

using namespace shared::config;
using Bytes = std::vector<std::uint8_t>;

TlvList list_of(std::initializer_list<std::pair<std::uint16_t, Bytes>> entries) {
    TlvList list;
    for (const auto& [tag, bytes] : entries)
        EXPECT_TRUE(list.push(Tlv{ConfigTag{tag}, *ConfigBytes::from_slice(bytes)}));
    return list;
}

Bytes text(std::string_view s) { return {s.begin(), s.end()}; }

// Each list in both forms, which decide alike what is a number, a text or bytes.
struct RenderCase {
    const char* name;
    TlvList list;
    std::string lines;  // after "Active slot: 1\n"
    std::string json;   // the entries of "tlvs"
};

class PrintConfig : public ::testing::TestWithParam<RenderCase> {};

TEST_P(PrintConfig, RendersEveryEntryInOrder) {
    StringOutput out;
    print_config(out, ConfigSnapshot{ConfigV1{GetParam().list}, 1});
    EXPECT_EQ(out.text, "Active slot: 1\n" + GetParam().lines);
}

TEST_P(PrintConfig, AsOneJsonObject) {
    StringOutput out;
    print_config_json(out, ConfigSnapshot{ConfigV1{GetParam().list}, 1});
    EXPECT_EQ(out.text, R"({"active_slot":1,"tlvs":[)" + GetParam().json + "]}\n");
    EXPECT_EQ(out.deliveries, 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PrintConfig,
    ::testing::Values(
        RenderCase{"Empty", {}, "", ""},
        RenderCase{"NumbersAndUnknownTag", list_of({{1, {0x09, 0x12}}, {2, {0x4f, 0x7c}}, {16, {0x01, 0x02, 0xff}}}),
                   "VendorId (0x0001): 0x1209\nProductId (0x0002): 0x7c4f\nUnknown (0x0010): 01 02 ff\n",
                   R"({"tag":1,"name":"VendorId","value":4617},{"tag":2,"name":"ProductId","value":31823},)"
                   R"({"tag":16,"name":null,"hex":"0102ff"})"},
        RenderCase{"NumberOfWrongLengthInHex", list_of({{1, {1, 2, 3}}}), "VendorId (0x0001): 01 02 03\n",
                   R"({"tag":1,"name":"VendorId","hex":"010203"})"},
        RenderCase{"TextsAsStored", list_of({{3, text("Norvel")}, {4, text("Vorl \"Pine\" ☃")}, {5, {}}}),
                   "ManufString (0x0003): Norvel\nProductString (0x0004): Vorl \"Pine\" ☃\nSerialString (0x0005): \n",
                   R"({"tag":3,"name":"ManufString","value":"Norvel"},)"
                   R"({"tag":4,"name":"ProductString","value":"Vorl \"Pine\" ☃"},)"
                   R"({"tag":5,"name":"SerialString","value":""})"},
        RenderCase{"ControlsInTextEscapedInJson", list_of({{4, text("\x1b[2J\\\n")}}),
                   "ProductString (0x0004): \x1b[2J\\\n\n",
                   R"({"tag":4,"name":"ProductString","value":"\u001b[2J\\\u000a"})"},
        RenderCase{"BadUtf8InHexUnderItsName", list_of({{4, {0xc3, 0x28}}}), "ProductString (0x0004): c3 28\n",
                   R"({"tag":4,"name":"ProductString","hex":"c328"})"},
        RenderCase{"EmptyUnknownAndTagZero", list_of({{255, {}}, {0, {0x7f}}}),
                   "Unknown (0x00ff):\nUnknown (0x0000): 7f\n",
                   R"({"tag":255,"name":null,"hex":""},{"tag":0,"name":null,"hex":"7f"})"},
        RenderCase{"RepeatedTagShownTwice", list_of({{1, {0x09, 0x12}}, {1, {0x01}}}),
                   "VendorId (0x0001): 0x1209\nVendorId (0x0001): 01\n",
                   R"({"tag":1,"name":"VendorId","value":4617},{"tag":1,"name":"VendorId","hex":"01"})"}),
    [](const auto& info) { return info.param.name; });

TEST(PrintHardware, JsonCarriesTheTextFormsValuesEscaped) {
    shared::hardware::HardwareInfo info{};
    for (std::uint8_t i = 0; i < 16; ++i) info.uuid[i] = static_cast<std::uint8_t>(i * 0x11);
    info.dac = *decltype(info.dac)::try_from("V\"DAC\\2\x07");
    StringOutput text;
    print_hardware(text, info);
    EXPECT_EQ(text.text, "UUID: 00112233445566778899AABBCCDDEEFF\nDAC: V\"DAC\\2\x07\nFirmware: \n");
    StringOutput json;
    print_hardware_json(json, info);
    EXPECT_EQ(json.text, R"({"uuid":"00112233445566778899AABBCCDDEEFF","dac":"V\"DAC\\2\u0007","firmware":""})"
                         "\n");
}

TEST(UnitAfterRestart, AbsentIdsTakeTheDefaultsTheDeviceEnumeratesUnder) {
    EXPECT_EQ(unit_after_restart(list_of({{3, text("X")}}))->id, (UsbVidPid{0x1209, 0x7c4f}));
    EXPECT_EQ(unit_after_restart(list_of({{2, {0x01, 0x00}}, {1, {0xcd, 0xab}}}))->id, (UsbVidPid{0xabcd, 0x0001}));
}

// The wait after a restart looks for the unit by the serial number the
// target gives it; a target without one is a device that reports none.
TEST(UnitAfterRestart, IdentityAndSerialOfTheTarget) {
    EXPECT_EQ(*unit_after_restart(list_of({{5, text("B-2")}, {1, {0xcd, 0xab}}})),
              (UnitSelector{UsbVidPid{0xabcd, 0x7c4f}, UnitWithSerial{"B-2"}}));
    EXPECT_EQ(*unit_after_restart(list_of({{4, text("P")}})), (UnitSelector{default_device, UnitWithSerial{""}}));
}

TEST(UnitAfterRestart, InvalidTargetIsRefusedBeforeAnythingIsWritten) {
    const auto result = unit_after_restart(list_of({{3, {}}}));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text(), "invalid configuration: config validation failed (1 errors)");
}

// Every broken field is named with its option and what breaks it; a valid
// field, an absent one and a tag the tool does not set say nothing.
TEST(ConfigProblems, NameEachBrokenFieldAndWhy) {
    const TlvList broken =
        list_of({{1, {0x00, 0x00}}, {2, {0x01, 0x00}}, {3, {}}, {4, Bytes(63, 'p')}, {5, Bytes(33, 's')}, {9, {}}});
    EXPECT_EQ(config_problems(broken),
              (std::vector<std::string>{"VendorId (--vendor-id) 0x0000 is out of range (0x0001 to 0xffff)",
                                        "ManufString (--manufacturer) is empty",
                                        "SerialString (--serial) is 33 bytes long, more than its limit of 32 bytes"}));
    EXPECT_EQ(config_problems(list_of({{2, {0x01}}, {4, text("P")}})),
              std::vector<std::string>{"ProductId (--product-id) is 1 bytes long, a 16-bit number takes 2"});
    EXPECT_TRUE(config_problems(list_of({{3, Bytes(32, 'm')}, {4, Bytes(64, 'p')}})).empty());
}

}  // namespace
}  // namespace vorl::cli
