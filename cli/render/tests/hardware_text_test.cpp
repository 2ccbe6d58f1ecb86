#include <gtest/gtest.h>

#include <cli/render/hardware_text.hpp>
#include <test_support/string_output.hpp>

namespace vorl::cli {
namespace {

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

}  // namespace
}  // namespace vorl::cli
