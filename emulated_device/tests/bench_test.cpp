/*
 * Checks how a bench lays out its units: folder names, derived identifiers, where a fault lands
 * and what happens when a unit's folder cannot be used. Most tests prepare files in a temporary
 * folder, open the whole bench on it and inspect the resulting devices, so they also cover the
 * state store beneath. The link test is built only where the platform is not Windows.
 */
#include <emulated_device/bench.hpp>

#include <set>

#include <gtest/gtest.h>

#include <shared/config/schema.hpp>
#include <test_support/device_fixtures.hpp>
#ifndef _WIN32
#include <test_support/planted_files.hpp>
#endif

namespace vorl::emulated {
namespace {

using shared::config::ConfigBytes;
using shared::config::ConfigTag;
using shared::config::DeviceConfig;
using shared::config::Tlv;
using shared::config::TlvList;
using test::read_file;
using test::TempDir;
using test::write_file;

// Upper-case digits and no newline, unlike what the store writes itself. The last byte is 0xFF, so
// the units added after unit 1 wrap to 00 and 01.
constexpr std::string_view first_uuid_text = "00112233445566778899AABBCCDDEEFF";

Settings bench_of(unsigned units) {
    Settings settings;
    settings.units = units;
    return settings;
}

// The fallback text lets a missing serial show up as a plain mismatch in the comparison.
std::string serial_of(const Device& device) { return device.identity().serial.value_or("(none)"); }

TEST(Bench, UnitsAreNumberedFolderByFolderWithDistinctIdentifiers) {
    // The three last bytes cover no wrap, a wrap in the middle and a wrap at once. From 0xF8, unit
    // 8 gets 0xFF and unit 9 gets 0x00.
    for (const std::uint8_t last : {0x00, 0xF8, 0xFF}) {
        Uuid first{};
        first.back() = last;
        std::set<Uuid> seen;
        for (unsigned unit = 1; unit <= max_units; ++unit) seen.insert(unit_uuid(first, unit));
        EXPECT_EQ(seen.size(), max_units) << "last byte " << int{last};
        EXPECT_EQ(unit_uuid(first, 1), first);
    }
    EXPECT_EQ(unit_dir("/s", 1), std::filesystem::path("/s"));
    EXPECT_EQ(unit_dir("/s", 2), std::filesystem::path("/s/unit2"));
    EXPECT_EQ(unit_dir("/s", 16), std::filesystem::path("/s/unit16"));
}

TEST(Bench, AddedUnitsLeaveUnitOneAsItWasAndFollowItsIdentifier) {
    TempDir dir;
    std::filesystem::create_directories(dir.path());
    write_file(dir.path() / "uuid", first_uuid_text);
    TlvList vendor;
    // Low byte first: 0x34, 0x12 is the vendor identifier 0x1234 expected below.
    const std::array<std::uint8_t, 2> value{0x34, 0x12};
    (void)vendor.push(Tlv{ConfigTag{1}, *ConfigBytes::from_slice(value)});
    // Committed to slot 1 before the bench opens, so unit 1 has a configuration that differs from
    // the factory one in both slot and content.
    ASSERT_TRUE(StateStore::open(dir.path())->commit(1, vendor));

    const auto units = open_bench(dir.path(), bench_of(3));
    ASSERT_TRUE(units) << units.error();
    ASSERT_EQ(units->size(), 3u);
    const Device& one = (*units)[0];
    EXPECT_EQ(one.state_dir(), dir.path());
    EXPECT_EQ(one.identity().vendor_id, 0x1234) << "unit 1 runs the configuration stored before";
    EXPECT_EQ(one.active().slot, 1);

    const std::vector<std::string> serials{"00112233445566778899AABBCCDDEE00", "00112233445566778899AABBCCDDEE01"};
    // Index i holds unit i + 1, hence the shift by one for folders and identifiers, while the
    // serials list starts at unit 2.
    for (std::size_t i = 1; i < 3; ++i) {
        const Device& unit = (*units)[i];
        EXPECT_EQ(unit.state_dir(), dir.path() / ("unit" + std::to_string(i + 1)));
        EXPECT_EQ(unit.identity().vendor_id, 0x1209) << "a new unit runs the factory configuration";
        EXPECT_EQ(serial_of(unit), serials[i - 1]);
        EXPECT_EQ(unit.hardware().uuid, unit_uuid(one.hardware().uuid, static_cast<unsigned>(i + 1)));
    }
    // Lower case with a newline shows that the derived identifier was written by the store, not
    // copied from the text of unit 1.
    EXPECT_EQ(read_file(dir.path() / "unit2" / "uuid"), "00112233445566778899aabbccddee00\n");

    // A unit's identifier is its own once made: a new identifier of unit 1 does not move it.
    write_file(dir.path() / "uuid", "ffeeddccbbaa99887766554433221100");
    // The new identifier of unit 1 ends in 00, so deriving unit 2 again would end in 01. The old
    // serial proves that the stored file was used.
    const auto again = open_bench(dir.path(), bench_of(2));
    ASSERT_TRUE(again);
    EXPECT_EQ(serial_of((*again)[1]), serials[0]);
}

TEST(Bench, OneUnitMakesNoSubfolder) {
    TempDir dir;
    const auto units = open_bench(dir.path(), bench_of(1));
    ASSERT_TRUE(units);
    ASSERT_EQ(units->size(), 1u);
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        EXPECT_FALSE(entry.is_directory()) << entry.path();
    }
}

TEST(Bench, FaultStrikesEveryUnitOrTheOneItIsAimedAt) {
    // Each case pairs the aimed unit with the fault kinds expected for units 1 to 3. Aiming at
    // unit 2 resets the other two to a default Fault.
    const std::vector<std::pair<std::optional<unsigned>, std::vector<FaultKind>>> cases{
        {std::nullopt, {FaultKind::Silent, FaultKind::Silent, FaultKind::Silent}},
        {2, {FaultKind::None, FaultKind::Silent, FaultKind::None}},
    };
    for (const auto& [aimed, expected] : cases) {
        TempDir dir;
        Settings settings = bench_of(3);
        settings.fault = Fault{FaultKind::Silent, 0};
        settings.fault_unit = aimed;
        const auto units = open_bench(dir.path(), settings);
        ASSERT_TRUE(units);
        std::vector<FaultKind> faults;
        for (const Device& unit : *units) faults.push_back(unit.settings().fault.kind);
        // A printed 0 stands for the case with no aimed unit, as units count from 1.
        EXPECT_EQ(faults, expected) << aimed.value_or(0);
    }
}

TEST(Bench, UnusableUnitFolderIsAnErrorNamingIt) {
    TempDir dir;
    std::filesystem::create_directories(dir.path());
    // A plain file takes the name of the last folder. Units 1 and 2 open without trouble first,
    // yet the call must still return an error and no partial bench.
    write_file(dir.path() / "unit3", "x");
    const auto units = open_bench(dir.path(), bench_of(3));
    ASSERT_FALSE(units);
    EXPECT_NE(units.error().find((dir.path() / "unit3").string()), std::string::npos) << units.error();
}

#ifndef _WIN32
// Another user of a shared bench folder links a unit's folder elsewhere: the
// tool refuses it rather than write a unit's files there.
TEST(Bench, AUnitFolderThatIsALinkIsAnError) {
    TempDir dir;
    std::filesystem::create_directories(dir.path() / "elsewhere");
    // The link leads to an existing, usable folder, so nothing but the check for links can make
    // the opening fail.
    vorl::test::plant_link(dir.path() / "unit2", dir.path() / "elsewhere");
    const auto units = open_bench(dir.path(), bench_of(2));
    ASSERT_FALSE(units);
    EXPECT_EQ(units.error(), "cannot use " + (dir.path() / "unit2").string() +
                                 " as state directory: it is a link, not a folder of its own");
    EXPECT_TRUE(std::filesystem::is_empty(dir.path() / "elsewhere"));
}
#endif

}  // namespace
}  // namespace vorl::emulated
