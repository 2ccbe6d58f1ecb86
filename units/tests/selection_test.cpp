#include <units/selection.hpp>

#include <units/notices.hpp>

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

// Notices as the test hears them.
struct Heard {
    std::vector<Notice> notices;
    Heard() {
        set_notice_handler([this](const Notice& notice) { notices.push_back(notice); });
    }
    ~Heard() { set_notice_handler({}); }
};

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(text.substr(start, end - start));
    }
    return lines;
}

// Several matching units: the first listed, and a notice of which and how
// many, for the caller to say how to choose another.
TEST(FindDevice, SeveralMatchingIsANoticeOfWhichWasTaken) {
    test::ListingHid hid(bench);
    Heard heard;
    const auto found = find_device(hid, any_unit(), command_usage);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->path, "/b2");
    ASSERT_EQ(heard.notices.size(), 1u);
    const auto& several = std::get<SeveralMatch>(heard.notices[0]);
    EXPECT_EQ(several.count, 3u);
    EXPECT_EQ(several.path, "/b2");
    EXPECT_EQ(several.serial, "B");
    EXPECT_EQ(several.selector, any_unit());
    // A unit chosen by path or location is one; by serial, alone here.
    heard.notices.clear();
    ASSERT_TRUE(find_device(hid, by_serial("A"), command_usage));
    ASSERT_TRUE(find_device(hid, by_path("/a1"), command_usage));
    EXPECT_TRUE(heard.notices.empty());
}

// Nothing found: a NotFound failure with what was looked for and what is
// there, so that a caller can say where the unit is.
TEST(FindDevice, NotFoundCarriesTheSerialsPresentAndTheOtherIds) {
    test::ListingHid hid(bench);
    const auto unknown = find_device(hid, by_serial("E"), command_usage);
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().kind, FailureKind::NotFound);
    EXPECT_EQ(unknown.error().operation, Operation::Search);
    EXPECT_EQ(unknown.error().unit.serial, "E");
    EXPECT_EQ(unknown.error().serials, (std::vector<std::string>{"A", "B", "C", "D"}));
    EXPECT_EQ(unknown.error().hint, Hint::None);

    const auto elsewhere = find_device(hid, {UsbVidPid{0x1209, 0x0001}, AnyUnit{}}, command_usage);
    ASSERT_FALSE(elsewhere);
    EXPECT_EQ(elsewhere.error().other_ids, (std::vector<UsbVidPid>{default_device, other_id}));
    const auto moved = find_device(hid, {default_device, UnitWithSerial{"D"}, true}, command_usage);
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error().other_ids, std::vector<UsbVidPid>{other_id});
    EXPECT_EQ(moved.error().hint, Hint::UnitUnderOtherId);
}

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
// of a run, find_device, gives notice of several units.
TEST(TryFindDevice, SeveralMatchingIsNoNotice) {
    test::ListingHid hid(bench);
    Heard heard;
    testing::internal::CaptureStderr();
    const auto found = try_find_device(hid, any_unit(), command_usage);
    EXPECT_EQ(lines_of(testing::internal::GetCapturedStderr()),
              std::vector<std::string>{"[*] found command interface: 1209:7c4f Vorl Pinecone"});
    EXPECT_TRUE(heard.notices.empty());
    ASSERT_TRUE(found && *found);
    EXPECT_EQ((*found)->path, "/b2");
}

}  // namespace
}  // namespace vorl::units
