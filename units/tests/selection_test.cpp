#include <units/selection.hpp>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <vector>

#include <shared/interfaces.hpp>

#include <test_support/fake_hid.hpp>

namespace vorl::units {
namespace {

using shared::hid::command_usage;
using shared::hid::telemetry_usage;
using shared::hid::vendor_usage_page;
using test::interface;
using Listing = std::vector<hid::HidInterface>;
using Serial = std::optional<std::string>;

constexpr UsbVidPid other_id{0x1234, 0x5678};

UnitSelector any_unit() { return {default_device, AnyUnit{}}; }
UnitSelector by_serial(std::string serial, UsbVidPid id = default_device) {
    return {id, UnitWithSerial{std::move(serial)}};
}
UnitSelector by_path(std::string path) { return {default_device, UnitAtPath{std::move(path)}}; }

hid::HidInterface tele(Serial serial, std::string path, UsbVidPid id = default_device,
                       std::uint16_t page = vendor_usage_page) {
    return interface(id.vid, id.pid, page, telemetry_usage, std::move(serial), std::move(path));
}
hid::HidInterface cmd(Serial serial, std::string path, UsbVidPid id = default_device,
                      std::uint16_t page = vendor_usage_page) {
    return interface(id.vid, id.pid, page, command_usage, std::move(serial), std::move(path));
}

// "1209:7c4f A t=/a1 c=/a2", with "-" for what the unit lacks.
std::string summary(const Unit& unit) {
    const auto path = [](const std::optional<hid::HidInterface>& i) { return i ? i->path : std::string("-"); };
    return fmt::format("{} {} t={} c={}", unit.id, unit.serial.empty() ? "-" : unit.serial, path(unit.telemetry),
                       path(unit.command));
}

struct UnitsCase {
    const char* name;
    Listing listing;
    std::vector<std::string> units;  // under default_device
};

class UnitsIn : public testing::TestWithParam<UnitsCase> {};

TEST_P(UnitsIn, GroupsTheListing) {
    std::vector<std::string> found;
    for (const Unit& unit : units_in(GetParam().listing, default_device)) found.push_back(summary(unit));
    EXPECT_EQ(found, GetParam().units);
}

INSTANTIATE_TEST_SUITE_P(
    Table, UnitsIn,
    testing::Values(UnitsCase{"PairedBySerialInListingOrder",
                              {tele("A", "/a1"), tele("B", "/b1"), cmd("B", "/b2"), cmd("A", "/a2")},
                              {"1209:7c4f A t=/a1 c=/a2", "1209:7c4f B t=/b1 c=/b2"}},
                    // The system backends report a missing serial as "", the virtual device as none.
                    UnitsCase{"WithoutSerialPairedInTurn",
                              {tele(std::nullopt, "/a1"), cmd("", "/a2"), tele("", "/b1"), cmd(std::nullopt, "/b2")},
                              {"1209:7c4f - t=/a1 c=/a2", "1209:7c4f - t=/b1 c=/b2"}},
                    UnitsCase{"AnyUsagePageUnderTheDeviceId",
                              {tele("A", "/a1", default_device, 0x0001), cmd("A", "/a2", default_device, 0x000C)},
                              {"1209:7c4f A t=/a1 c=/a2"}},
                    UnitsCase{"OtherIdOnlyOnAVendorPage",
                              {interface(0x046d, 0xc077, 0x0001, 1, std::nullopt, "/mouse"),
                               interface(0x046d, 0xc077, 0x0001, 2, std::nullopt, "/mouse"), tele("M", "/m1", other_id),
                               cmd("M", "/m2", other_id)},
                              {"1234:5678 M t=/m1 c=/m2"}},
                    UnitsCase{"OtherIdNeedsBothInterfaces",
                              {cmd("M", "/m2", other_id), cmd("A", "/a2")},
                              {"1209:7c4f A t=- c=/a2"}},
                    UnitsCase{"FurtherCollectionsOfOneInterfaceAreNoUnit",
                              {tele("A", "/a1"), tele("A", "/a1", default_device, 0xFF01), cmd("A", "/a2")},
                              {"1209:7c4f A t=/a1 c=/a2"}},
                    UnitsCase{"OtherUsagesAreNoInterfaceOfAUnit",
                              {interface(0x1209, 0x7c4f, vendor_usage_page, 3, "A", "/a3")},
                              {}}),
    [](const auto& info) { return std::string(info.param.name); });

// A bench: A and B complete, C with only its command interface, D moved to
// another ID by a configuration change. B's command interface is listed
// before A's.
const Listing bench{tele("A", "/a1"), tele("B", "/b1"),           cmd("B", "/b2"),          cmd("A", "/a2"),
                    cmd("C", "/c2"),  tele("D", "/d1", other_id), cmd("D", "/d2", other_id)};

struct LocateCase {
    const char* name;
    UnitSelector selector;
    std::uint16_t usage;
    std::optional<std::string> path;  // of the interface taken
    std::size_t matching_units = 0;
};

class Locate : public testing::TestWithParam<LocateCase> {};

TEST_P(Locate, TakesTheSelectedUnitsInterface) {
    const auto& c = GetParam();
    const auto located = locate(bench, c.selector, c.usage);
    ASSERT_EQ(located.has_value(), c.path.has_value());
    if (!located) return;
    EXPECT_EQ(located->interface.path, *c.path);
    EXPECT_EQ(located->matching_units, c.matching_units);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Locate,
    testing::Values(LocateCase{"AnyUnitTakesTheFirstListed", any_unit(), command_usage, "/b2", 3},
                    LocateCase{"AnyUnitCountsOnlyUnitsWithThatInterface", any_unit(), telemetry_usage, "/a1", 2},
                    LocateCase{"BySerial", by_serial("A"), command_usage, "/a2", 1},
                    LocateCase{"ByPathOfTheOtherInterface", by_path("/a1"), command_usage, "/a2", 1},
                    LocateCase{"ByPathOfTheSameInterface", by_path("/b1"), telemetry_usage, "/b1", 1},
                    LocateCase{"UnitLackingTheInterface", by_serial("C"), telemetry_usage, std::nullopt},
                    LocateCase{"SerialUnderAnotherId", by_serial("D"), command_usage, "/d2", 1},
                    LocateCase{"PathUnderAnotherId", by_path("/d1"), command_usage, "/d2", 1},
                    LocateCase{"OtherIdChosenWithDevice", by_serial("D", other_id), command_usage, "/d2", 1},
                    LocateCase{"AnyUnitUnderTheOtherId", {other_id, AnyUnit{}}, command_usage, "/d2", 1},
                    LocateCase{"OnlyThisIdForARestartingUnit",
                               {default_device, UnitWithSerial{"D"}, true},
                               command_usage,
                               std::nullopt},
                    LocateCase{"SerialOfTheDefaultIdFromTheOtherId", by_serial("A", other_id), command_usage, "/a2", 1},
                    LocateCase{"UnknownSerial", by_serial("E"), command_usage, std::nullopt},
                    LocateCase{"EmptySerialIsAUnitReportingNone", by_serial(""), command_usage, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

struct FindCase {
    const char* name;
    Listing listing;
    UnitSelector selector;
    std::vector<std::string> logged;  // on standard error
    std::optional<std::string> path;  // found, or the not-found error
};

class FindDevice : public testing::TestWithParam<FindCase> {};

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(text.substr(start, end - start));
    }
    return lines;
}

TEST_P(FindDevice, LogsWhatItChose) {
    const auto& c = GetParam();
    test::ListingHid hid(c.listing);
    testing::internal::CaptureStderr();
    const auto found = find_device(hid, c.selector, command_usage);
    EXPECT_EQ(lines_of(testing::internal::GetCapturedStderr()), c.logged);
    if (c.path) {
        ASSERT_TRUE(found) << found.error().debug();
        EXPECT_EQ(found->path, *c.path);
    } else {
        ASSERT_FALSE(found);
        EXPECT_EQ(found.error().debug(), R"x(Message("VORL device not found or not accessible (try as root?)"))x");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, FindDevice,
    testing::Values(
        FindCase{"OneUnitAsEver",
                 {tele("A", "/a1"), cmd("A", "/a2")},
                 any_unit(),
                 {"[*] found command interface: 1209:7c4f Vorl Pinecone"},
                 "/a2"},
        FindCase{"SeveralSayWhichAndHowToChoose",
                 bench,
                 any_unit(),
                 {"[*] found command interface: 1209:7c4f Vorl Pinecone",
                  "[W] several VORL devices match 1209:7c4f (3); using serial B; choose one with --serial"},
                 "/b2"},
        FindCase{"SeveralWithoutSerialPointToThePath",
                 {cmd(std::nullopt, "/x2"), cmd(std::nullopt, "/y2")},
                 any_unit(),
                 {"[*] found command interface: 1209:7c4f Vorl Pinecone",
                  "[W] several VORL devices match 1209:7c4f (2); using the one at /x2; choose one with --path"},
                 "/x2"},
        FindCase{"ChosenBySerialWithoutWarning",
                 bench,
                 by_serial("A"),
                 {"[*] found command interface: 1209:7c4f Vorl Pinecone"},
                 "/a2"},
        FindCase{"NothingAttached", {}, any_unit(), {"[E] 1209:7c4f command interface not found"}, std::nullopt},
        FindCase{"UnknownSerialNamed",
                 bench,
                 by_serial("E"),
                 {"[W] no unit with serial E is present; serials present: A, B, C, D",
                  "[E] 1209:7c4f command interface with serial E not found"},
                 std::nullopt},
        FindCase{"UnknownPathNamed",
                 bench,
                 by_path("/z2"),
                 {"[W] no unit at path /z2 is present; serials present: A, B, C, D",
                  "[E] 1209:7c4f command interface at path /z2 not found"},
                 std::nullopt},
        FindCase{"UnitMovedToAnotherIdNamedAfterTheError",
                 {tele("D", "/d1", other_id), cmd("D", "/d2", other_id), tele("F", "/f1", {0x1209, 0x7c50}),
                  cmd("F", "/f2", {0x1209, 0x7c50}), tele("G", "/g1", other_id), cmd("G", "/g2", other_id)},
                 any_unit(),
                 {"[E] 1209:7c4f command interface not found",
                  "[W] a VORL device is present under 1234:5678, 1209:7c50; choose it with --device 1234:5678"},
                 std::nullopt},
        FindCase{"UnknownLocationNamed",
                 bench,
                 {default_device, UnitAtLocation{"3-4"}},
                 {"[W] no unit at location 3-4 is present; serials present: A, B, C, D",
                  "[E] 1209:7c4f command interface at location 3-4 not found"},
                 std::nullopt},
        FindCase{"SerialFindsTheUnitUnderItsNewId",
                 bench,
                 by_serial("D"),
                 {"[*] found command interface: 1234:5678 Vorl Pinecone"},
                 "/d2"}),
    [](const auto& info) { return std::string(info.param.name); });

// A serial number on two units, one of them moved to another ID: the one
// under the ID asked for wins, wherever it is listed.
TEST(Locate, DuplicateSerialPrefersTheIdAskedFor) {
    const Listing listing{tele("A", "/m1", other_id), cmd("A", "/m2", other_id), tele("A", "/a1"), cmd("A", "/a2")};
    EXPECT_EQ(locate(listing, by_serial("A"), command_usage)->interface.path, "/a2");
    EXPECT_EQ(locate(listing, by_serial("A", other_id), command_usage)->interface.path, "/m2");
}

hid::HidInterface at(hid::HidInterface interface, std::string location) {
    interface.location = std::move(location);
    return interface;
}

// Two units with one serial number, their interfaces listed crosswise: the
// location pairs each unit's own two, and chooses between the units.
TEST(Location, PairsInterfacesAndChoosesTheUnit) {
    const Listing listing{at(tele("A", "/x1"), "1-1"), at(tele("A", "/y1"), "1-2"), at(cmd("A", "/y2"), "1-2"),
                          at(cmd("A", "/x2"), "1-1")};
    std::vector<std::string> found;
    for (const Unit& unit : units_in(listing, default_device)) found.push_back(summary(unit) + " " + unit.location);
    EXPECT_EQ(found, (std::vector<std::string>{"1209:7c4f A t=/x1 c=/x2 1-1", "1209:7c4f A t=/y1 c=/y2 1-2"}));

    const UnitSelector second{default_device, UnitAtLocation{"1-2"}};
    EXPECT_EQ(locate(listing, second, command_usage)->interface.path, "/y2");
    EXPECT_FALSE(locate(listing, {default_device, UnitAtLocation{"1-3"}}, command_usage));
    // Wherever its ID went.
    const Listing moved{at(tele("B", "/m1", other_id), "1-2"), at(cmd("B", "/m2", other_id), "1-2")};
    EXPECT_EQ(locate(moved, second, command_usage)->interface.path, "/m2");
}

// The wait after a restart searches again and again; only the first search
// of a run, find_device, warns.
TEST(TryFindDevice, SeveralMatchingIsNoWarning) {
    test::ListingHid hid(bench);
    testing::internal::CaptureStderr();
    const auto found = try_find_device(hid, any_unit(), command_usage);
    EXPECT_EQ(lines_of(testing::internal::GetCapturedStderr()),
              std::vector<std::string>{"[*] found command interface: 1209:7c4f Vorl Pinecone"});
    ASSERT_TRUE(found && *found);
    EXPECT_EQ((*found)->path, "/b2");
}

}  // namespace
}  // namespace vorl::units
