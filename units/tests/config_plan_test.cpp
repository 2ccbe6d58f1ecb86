#include <gtest/gtest.h>

#include <test_support/tlv_lists.hpp>
#include <units/config_plan.hpp>

namespace vorl::units {
namespace {

using shared::config::TlvList;
using test::Bytes;
using test::list_of;
using test::text;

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
    EXPECT_EQ(result.error().kind, FailureKind::InvalidConfig);
    EXPECT_EQ(result.error().config, ConfigFault::Invalid);
}

// Every broken field is named with what breaks it and the limit; a valid
// field, an absent one and a tag the tool does not set say nothing.
TEST(ConfigProblems, NameEachBrokenFieldAndWhy) {
    using What = FieldProblem::What;
    namespace tags = shared::config::tag::tags;
    const TlvList broken =
        list_of({{1, {0x00, 0x00}}, {2, {0x01, 0x00}}, {3, {}}, {4, Bytes(63, 'p')}, {5, Bytes(33, 's')}, {9, {}}});
    EXPECT_EQ(config_problems(broken), (std::vector<FieldProblem>{{tags::VendorId, What::ZeroId, 0, 0},
                                                                  {tags::ManufString, What::Empty, 0, 32},
                                                                  {tags::SerialString, What::TooLong, 33, 32}}));
    EXPECT_EQ(config_problems(list_of({{2, {0x01}}, {4, text("P")}})),
              (std::vector<FieldProblem>{{tags::ProductId, What::NumberSize, 1, 2}}));
    EXPECT_TRUE(config_problems(list_of({{3, Bytes(32, 'm')}, {4, Bytes(64, 'p')}})).empty());
}

// What `config` refuses on its command line the plan refuses for every other
// caller: a control character (C0, DEL, C1) in a text the unit stores.
TEST(PlannedUpdate, RefusesControlCharactersInTextsAsInvalidConfiguration) {
    using shared::config::ConfigTag;
    const struct {
        std::uint16_t tag;
        std::string_view text;
        std::string_view error;  // empty: planned
    } cases[] = {
        {4, "bad\x1bname", "ProductString holds control character U+001B"},
        {3, "del\x7f", "ManufString holds control character U+007F"},
        {5, "SN\xc2\x85", "SerialString holds control character U+0085"},
        {5,
         "SN\xe2\x80\xae"
         "21",
         ""},  // shown escaped on a terminal, but no control
        {4, "Caf\xc3\xa9", ""},
    };
    for (const auto& c : cases) {
        const Bytes bytes(c.text.begin(), c.text.end());
        const auto planned = planned_update(TlvList{}, {{ConfigTag{c.tag}, bytes}});
        if (c.error.empty()) {
            EXPECT_TRUE(planned) << c.text;
        } else {
            ASSERT_FALSE(planned) << c.text;
            EXPECT_EQ(planned.error().kind, FailureKind::InvalidConfig);
            EXPECT_EQ(planned.error().config, ConfigFault::Invalid);
            EXPECT_EQ(planned.error().detail, c.error);
        }
    }
}

}  // namespace
}  // namespace vorl::units
