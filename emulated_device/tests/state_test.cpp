/*
 * Exercises the state store and the bus record against real files in temporary folders. The tests
 * write through one store, or plant damaged content directly, and then check what a load or a
 * fresh open returns. Together they pin down two rules: whatever a state file holds, loading
 * yields a valid configuration, and a write either replaces the whole file or returns an error.
 * The last test needs links and FIFOs and is left out on Windows.
 */
#include <emulated_device/state.hpp>

#include <algorithm>
#include <atomic>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include <shared/config/container.hpp>
#include <shared/config/schema.hpp>
#include <test_support/device_fixtures.hpp>
#ifndef _WIN32
#include <test_support/planted_files.hpp>
#endif

namespace vorl::emulated {
namespace {

using shared::config::ConfigBytes;
using shared::config::ConfigTag;
using shared::config::ConfigV1;
using shared::config::DeviceConfig;
using shared::config::Tlv;
using shared::config::TlvList;
using test::read_file;
using test::TempDir;
using test::write_file;
namespace fs = std::filesystem;

// A list with just the vendor identifier, 0x1234 stored low byte first. It differs from the
// factory defaults, so a test can tell a loaded slot from a fallback.
TlvList custom_tlvs() {
    TlvList tlvs;
    const std::array<std::uint8_t, 2> vendor{0x34, 0x12};
    (void)tlvs.push(Tlv{ConfigTag{1}, *ConfigBytes::from_slice(vendor)});
    return tlvs;
}

TEST(StateStore, FreshDirectoryGetsAStableIdentifierAndFactoryConfig) {
    TempDir dir;
    // Neither folder exists yet, so opening has to create the missing parents as well.
    const auto store = StateStore::open(dir.path() / "nested" / "device");
    ASSERT_TRUE(store) << store.error();

    const std::string uuid_text = read_file(store->dir() / "uuid");
    ASSERT_EQ(uuid_text.size(), 33u);
    // The first character that is no lower-case digit is at index 32, so all 32 before it are
    // digits and the 33rd is the newline.
    EXPECT_EQ(uuid_text.find_first_not_of("0123456789abcdef"), 32u);

    const ActiveConfig active = store->load_active();
    EXPECT_EQ(active.slot, 0);
    EXPECT_EQ(active.tlvs, default_tlvs(store->uuid()));
    const auto config = DeviceConfig::from_tlvs(active.tlvs);
    ASSERT_TRUE(config);
    EXPECT_EQ(config->usb_serial, DeviceConfig::serial_from_uuid(store->uuid()));

    // Opened without a proposed identifier: a store that failed to read its file would draw a
    // random one and differ.
    const auto again = StateStore::open(dir.path() / "nested" / "device");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->uuid(), store->uuid());
}

TEST(StateStore, CommitWritesTheSlotAndMakesItActive) {
    TempDir dir;
    const auto store = StateStore::open(dir.path());
    ASSERT_TRUE(store);
    ASSERT_TRUE(store->commit(1, custom_tlvs()));

    // A second store on the same folder proves that the commit reached the files and was not
    // merely remembered by the first.
    const ActiveConfig active = StateStore::open(dir.path())->load_active();
    EXPECT_EQ(active.slot, 1);
    EXPECT_EQ(active.tlvs, custom_tlvs());
    // Nothing but the state itself is left (no temporary file).
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        files.push_back(entry.path().filename().string());
    // Directory iteration has no defined order, so the names are sorted before the comparison.
    std::ranges::sort(files);
    // There is no slot0, because a commit writes only the slot it is given.
    EXPECT_EQ(files, (std::vector<std::string>{"active", "slot1", "uuid"}));
}

// Several processes starting on one fresh folder write the same files at
// once; each write must land whole, none may fail for another's.
TEST(StateStore, WritersOfTheSameFileAtOnceAllSucceed) {
    TempDir dir;
    // Creates the identifier beforehand, so the threads below find it and compete for the slot1
    // and active files.
    ASSERT_TRUE(StateStore::open(dir.path()));
    std::vector<std::thread> writers;
    std::atomic<int> failed{0};
    for (int t = 0; t < 4; ++t) {
        writers.emplace_back([&] {
            for (int i = 0; i < 50; ++i) {
                auto store = StateStore::open(dir.path());
                // Failures are counted rather than asserted, since a fatal assertion would leave
                // only this lambda and not the test. Four threads of 50 rounds make 200 commits
                // that must succeed.
                if (!store || !store->commit(1, custom_tlvs())) ++failed;
            }
        });
    }
    // Joining first makes sure that all writes are finished before the count and the files are
    // read.
    for (auto& writer : writers) writer.join();
    EXPECT_EQ(failed.load(), 0);
    EXPECT_EQ(StateStore::open(dir.path())->load_active().tlvs, custom_tlvs());
}

TEST(StateStore, DamagedStateFallsBackToFactoryConfigInSlotZero) {
    // Well-formed as an entry list but with a vendor identifier of zero, to show that a slot is
    // also refused for its values and not just for its encoding.
    TlvList vendor_zero;
    const std::array<std::uint8_t, 2> zero{0, 0};
    (void)vendor_zero.push(Tlv{ConfigTag{1}, *ConfigBytes::from_slice(zero)});

    struct Case {
        std::string name;
        std::string active;
        std::vector<std::uint8_t> slot1;
    };
    // Every case names slot 1 as active and spoils it in its own way. The oversized one has 100000
    // bytes, beyond the 8192 that are read, so it is refused before any parsing.
    const std::vector<Case> cases{
        {"missing slot", "1", {}},
        {"garbage slot", "1", {0xFF, 0xFF, 0x01}},
        {"truncated slot", "1",
         [] {
             // Dropping the last byte leaves an entry whose announced value is longer than the
             // data that remains.
             auto bytes = ConfigV1{custom_tlvs()}.encode();
             bytes.pop_back();
             return bytes;
         }()},
        {"oversized slot", "1", std::vector<std::uint8_t>(100000, 0)},
        {"invalid config", "1", ConfigV1{vendor_zero}.encode()},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const auto store = StateStore::open(dir.path());
        ASSERT_TRUE(store);
        write_file(dir.path() / "active", c.active);
        // No bytes means that no file is written, which is the missing slot case.
        if (!c.slot1.empty()) write_file(dir.path() / "slot1", c.slot1);

        const ActiveConfig active = store->load_active();
        // Slot 0 is expected although the active file says 1, because a fallback always reports
        // slot 0.
        EXPECT_EQ(active.slot, 0) << c.name;
        EXPECT_EQ(active.tlvs, default_tlvs(store->uuid())) << c.name;
    }
}

TEST(StateStore, RandomSlotContentsBootSomethingValid) {
    TempDir dir;
    const auto store = StateStore::open(dir.path());
    ASSERT_TRUE(store);
    // A fixed seed gives the same sequence in every run, so a failing body can be reproduced.
    std::mt19937 random(11);
    for (int i = 0; i < 300; ++i) {
        // Mostly a plausible count and entry header, then noise.
        std::vector<std::uint8_t> body(random() % 200);
        for (auto& byte : body) byte = static_cast<std::uint8_t>(random());
        if (body.size() > 2) body[1] = 0;
        // No active file exists in this folder, so each load goes to slot 0 and reads the bytes
        // just written.
        write_file(dir.path() / "slot0", body);
        // Holds on both paths: a body that happens to parse has passed the checks, and any other
        // gives the defaults.
        EXPECT_TRUE(DeviceConfig::from_tlvs(store->load_active().tlvs));
    }
}

TEST(StateStore, UnreadableActiveNumberMeansSlotZero) {
    // "01" fails for having two digits, and the run of 10000 ones is over the size limit, so it is
    // never looked at.
    for (const std::string& active : std::vector<std::string>{"7", "", "01", "x", std::string(10000, '1')}) {
        TempDir dir;
        const auto store = StateStore::open(dir.path());
        ASSERT_TRUE(store);
        // Slot 0 gets a custom list, so the result below shows that slot 0 was really read and not
        // replaced by the defaults. The commit also writes the active file, which is why that file
        // is spoiled afterwards.
        ASSERT_TRUE(store->commit(0, custom_tlvs()));
        write_file(dir.path() / "active", active);
        EXPECT_EQ(store->load_active().tlvs, custom_tlvs()) << active;
        EXPECT_EQ(store->load_active().slot, 0) << active;
    }
}

TEST(StateStore, DamagedIdentifierIsReplaced) {
    // Among these, one text has the right length but ends in g, and another has only valid digits
    // but 34 of them.
    for (const std::string& uuid : std::vector<std::string>{"", "not hex at all", "0123456789abcdef0123456789abcdeg",
                                                            "0123456789abcdef0123456789abcdef00"}) {
        TempDir dir;
        std::filesystem::create_directories(dir.path());
        write_file(dir.path() / "uuid", uuid);
        const auto store = StateStore::open(dir.path());
        ASSERT_TRUE(store) << uuid;
        // The same identifier at the second open proves that the replacement was stored and not
        // just made up for one run.
        const auto again = StateStore::open(dir.path());
        ASSERT_TRUE(again);
        EXPECT_EQ(again->uuid(), store->uuid()) << uuid;
    }
    TempDir dir;
    std::filesystem::create_directories(dir.path());
    // Upper-case digits and the trailing newline are both accepted, so this identifier is kept.
    write_file(dir.path() / "uuid", "000102030405060708090A0B0C0D0E0F\n");
    const auto store = StateStore::open(dir.path());
    ASSERT_TRUE(store);
    EXPECT_EQ(store->uuid(), (Uuid{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}));
}

TEST(StateStore, PathThatIsAFileIsAnError) {
    TempDir dir;
    std::filesystem::create_directories(dir.path());
    write_file(dir.path() / "plain", "x");
    const auto store = StateStore::open(dir.path() / "plain");
    ASSERT_FALSE(store);
    EXPECT_NE(store.error().find((dir.path() / "plain").string()), std::string::npos) << store.error();
}

// The record every process reads: what one writes another reads back; a
// damaged one reads as none.
TEST(BusRecord, RoundTripsAndRefusesGarbage) {
    TempDir dir;
    fs::create_directories(dir.path());
    EXPECT_FALSE(read_bus_record(dir.path())) << "no file yet";
    ASSERT_TRUE(write_bus_record(dir.path(), BusRecord{7, 1'765'000'000'123}));
    EXPECT_EQ(read_bus_record(dir.path()), (BusRecord{7, 1'765'000'000'123}));
    EXPECT_EQ(read_file(dir.path() / "away"), "7 1765000000123\n");
    // "7 " loses its blank to trimming and then has no separator, " 12" has an empty first number,
    // and "-7 12" puts a minus on the unsigned one.
    for (const std::string text : {"", "7", "7 ", " 12", "x 12", "7 12x", "-7 12", "7 12 3", "7\n12"}) {
        write_file(dir.path() / "away", text);
        EXPECT_FALSE(read_bus_record(dir.path())) << text;
    }
}

#ifndef _WIN32
// A bench folder is shared by everyone who tests on it: links planted at the
// names of a unit's files are replaced, never written through, and a FIFO
// there is an error, never waited on.
TEST(StateStore, PlantedLinksAreReplacedAndFifosRefused) {
    TempDir dir;
    fs::create_directories(dir.path());
    const auto victim = vorl::test::make_victim(dir.path());
    const auto unit = dir.path() / "unit";
    fs::create_directories(unit);
    // Four names that the store and the bus record write all lead to one outside file, whose text
    // is compared at the end.
    for (const auto* name : {"uuid", "slot1", "active", "away"}) vorl::test::plant_link(unit / name, victim);
    auto store = StateStore::open(unit);
    ASSERT_TRUE(store);
    ASSERT_TRUE(store->commit(1, custom_tlvs()));
    ASSERT_TRUE(write_bus_record(unit, BusRecord{1, 2}));
    // The rename puts a regular file in place of the link itself, so no link may be left at these
    // names.
    for (const auto* name : {"uuid", "slot1", "active", "away"}) EXPECT_FALSE(fs::is_symlink(unit / name)) << name;
    EXPECT_EQ(store->load_active().tlvs, custom_tlvs());
    EXPECT_EQ(read_file(victim), vorl::test::victim_text);

    fs::remove(unit / "slot0");
    vorl::test::plant_fifo(unit / "slot0");
    // Starts out as success, so the assertion below fails unless the commit really ran and
    // returned an error.
    std::expected<void, std::string> refused;
    // Opening a FIFO can wait for the other end without limit, so the commit runs under a helper
    // that reports whether it returned.
    EXPECT_TRUE(
        vorl::test::returns_without_blocking([&] { refused = store->commit(0, custom_tlvs()); }, {unit / "slot0"}));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "cannot write " + (unit / "slot0").string() + ": it is not a regular file");
}
#endif

}  // namespace
}  // namespace vorl::emulated
