#include <gtest/gtest.h>

#include <cli/render/config_text.hpp>
#include <test_support/string_output.hpp>
#include <test_support/tlv_lists.hpp>

namespace vorl::cli {
namespace {

using namespace shared::config;
using test::Bytes;
using test::list_of;
using test::text;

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

}  // namespace
}  // namespace vorl::cli
