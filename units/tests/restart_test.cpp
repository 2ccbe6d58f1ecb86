// The configuration round and the restart waits against the virtual unit:
// what a unit that comes back right, comes back wrong, or never comes back
// ends with, and a wait cancelled by its observer.
#include <units/config_round.hpp>

#include <gtest/gtest.h>

#include <shared/config/tag.hpp>

#include <units/notices.hpp>
#include <units/requests.hpp>

#include "virtual_bench.hpp"

namespace vorl::units {
namespace {

using namespace std::chrono_literals;
using emulated::FaultKind;
using test_bench::VirtualBench;
using test_bench::with_fault;
namespace tags = shared::config::tag::tags;

// Short enough for a test; the virtual unit is back within 50 ms.
constexpr RestartTimes quick{600ms, 20ms};

// Sets the manufacturer and leaves the other fields of the change as they are by default, so a
// round that goes wrong shows in the ManufString entry.
ConfigChange manufacturer(std::string name) {
    ConfigChange change;
    change.manufacturer = std::move(name);
    return change;
}

// Runs a whole round, the write and then the wait for the unit to report the target, and gives the
// slot number or the first failure. A refused write returns before the wait, so a test that
// expects a wait failure must check its kind.
Result<std::uint8_t> configure(hid::HidAccess& hid, const ConfigChange& change, RestartObserver* observer = nullptr) {
    auto target = write_config_update(hid, UnitSelector{}, change);
    if (!target) return std::unexpected(target.error());
    return await_config_target(hid, *target, observer, quick);
}

// Opens the unit anew and reads its list back, so the answer comes from the unit and not from the
// target the round computed. Each way to fail gives its own words in parentheses, which show up in
// the failed comparison.
std::string stored_manufacturer(hid::HidAccess& hid) {
    auto unit = open_command(hid, UnitSelector{});
    if (!unit) return "(no unit)";
    auto config = read_config(unit->session);
    if (!config) return "(no config)";
    const auto* entry = config->config.tlvs.find(tags::ManufString);
    if (entry == nullptr) return "(none)";
    const auto bytes = entry->value.as_slice();
    return {bytes.begin(), bytes.end()};
}

// The slot number alone would not prove the write, so the stored name is read back as well.
TEST(ConfigRound, AHealthyUnitComesBackWithTheChangeInTheOtherSlot) {
    VirtualBench bench(with_fault(FaultKind::None));
    ASSERT_TRUE(bench.hid);
    const auto slot = configure(*bench.hid, manufacturer("New"));
    ASSERT_TRUE(slot) << kind_key(slot.error().kind);
    EXPECT_EQ(*slot, 1);
    EXPECT_EQ(stored_manufacturer(*bench.hid), "New");
}

// Came back with the old list: a verification failure that says which
// entries differ; never came back: a timeout, with nothing reported.
TEST(ConfigRound, BackWrongIsVerificationAndNeverBackIsTimeout) {
    // This unit does return, but with its old entries, so the wait ends with a verification
    // failure and has a reported list to compare.
    VirtualBench wrong(with_fault(FaultKind::OldConfig));
    ASSERT_TRUE(wrong.hid);
    const auto old = configure(*wrong.hid, manufacturer("New"));
    ASSERT_FALSE(old);
    EXPECT_EQ(old.error().kind, FailureKind::Verification);
    EXPECT_EQ(old.error().operation, Operation::AwaitConfig);
    ASSERT_TRUE(old.error().reported);
    // Gives the manufacturer text in a list, or "(none)" when the entry is absent. An old list
    // without that entry therefore also counts as different from "New".
    const auto find = [](const std::vector<shared::config::Tlv>& entries) -> std::string {
        for (const auto& entry : entries) {
            if (entry.tag == tags::ManufString) return {entry.value.as_slice().begin(), entry.value.as_slice().end()};
        }
        return "(none)";
    };
    EXPECT_EQ(find(old.error().expected), "New");
    EXPECT_NE(find(*old.error().reported), "New");
    EXPECT_FALSE(old.error().unit.serial.empty());

    // Here no list ever arrives: reported stays empty, while expected still carries the target, so
    // a caller can say what was awaited.
    VirtualBench gone(with_fault(FaultKind::NeverBack));
    ASSERT_TRUE(gone.hid);
    const auto never = configure(*gone.hid, manufacturer("New"));
    ASSERT_FALSE(never);
    EXPECT_EQ(never.error().kind, FailureKind::Timeout);
    EXPECT_FALSE(never.error().reported);
    EXPECT_EQ(find(never.error().expected), "New");
    // The wait must use up its full 600 ms before it gives up; an earlier return would fail a unit
    // that is only slow.
    EXPECT_GE(never.error().waited, quick.deadline);
}

// Asks for the stop from the first query on and records each phase it is told of, so the list
// shows how far the wait got before it heeded the request.
class StopAtOnce final : public RestartObserver {
public:
    void waiting(RestartPhase phase, std::chrono::milliseconds) override { phases.push_back(phase); }
    void working() override {}
    bool cancelled() const override { return true; }
    std::vector<RestartPhase> phases;
};

TEST(ConfigRound, AnObserverThatSaysStopCancelsTheWait) {
    VirtualBench bench(with_fault(FaultKind::NeverBack));
    ASSERT_TRUE(bench.hid);
    StopAtOnce observer;
    const auto slot = configure(*bench.hid, manufacturer("New"), &observer);
    ASSERT_FALSE(slot);
    EXPECT_EQ(slot.error().kind, FailureKind::Cancelled);
    // Exactly one entry: the phase is announced once before the stop takes effect, and no further
    // announcement follows. The unit would never come back, so without the cancel this would end
    // as a timeout.
    EXPECT_EQ(observer.phases, std::vector<RestartPhase>{RestartPhase::Verifying});
}

// A serial another unit present has is refused before anything is written,
// with the units that have it; allowed, each is a notice.
TEST(ConfigRound, ASerialTakenIsRefusedUnlessAllowed) {
    VirtualBench bench(with_fault(FaultKind::None, 0, 2));
    ASSERT_TRUE(bench.hid);
    auto units = units_present(*bench.hid, default_device);
    ASSERT_TRUE(units);
    ASSERT_EQ(units->size(), 2u);
    // Chosen by path, which names this unit alone; the change below gives it the serial of the
    // first unit.
    const UnitSelector second{default_device, UnitAtPath{(*units)[1].command->path}};
    ConfigChange change;
    change.serial = (*units)[0].serial;
    const auto refused = write_config_update(*bench.hid, second, change);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().config, ConfigFault::SerialTaken);
    EXPECT_EQ(refused.error().hint, Hint::AllowDuplicateSerial);
    EXPECT_EQ(refused.error().taken_serial, (*units)[0].serial);
    EXPECT_EQ(refused.error().sharing_paths, std::vector<std::string>{(*units)[0].any_interface().path});
    EXPECT_EQ(refused.error().unit.serial, (*units)[1].serial);

    std::vector<Notice> notices;
    // The handler holds a reference to the local list, so it must be removed before this test
    // returns.
    set_notice_handler([&](const Notice& notice) { notices.push_back(notice); });
    change.allow_duplicate_serial = true;
    const auto allowed = write_config_update(*bench.hid, second, change);
    // Removed before the assertions, because a failed ASSERT returns from the test at once and
    // would leave a handler that refers to a destroyed list.
    set_notice_handler({});
    ASSERT_TRUE(allowed);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(std::get<SerialShared>(notices[0]).other_path, (*units)[0].any_interface().path);
}

// Runs the same restart on a unit that returns and on one that does not. The callback must run
// once for the healthy unit; the second call passes none, which is allowed. The failure still
// carries the serial of the unit that left, though it can no longer be asked for it.
TEST(RebootRound, BackIsDoneAndNeverBackTimesOutAfterItLeft) {
    VirtualBench healthy(with_fault(FaultKind::None));
    ASSERT_TRUE(healthy.hid);
    int sent = 0;
    const auto back = reboot_round(
        *healthy.hid, UnitSelector{}, {false, true}, nullptr, [&](const hid::HidInterface&) { ++sent; }, quick);
    EXPECT_TRUE(back) << kind_key(back.error().kind);
    EXPECT_EQ(sent, 1);

    VirtualBench gone(with_fault(FaultKind::NeverBack));
    ASSERT_TRUE(gone.hid);
    const auto never = reboot_round(*gone.hid, UnitSelector{}, {false, true}, nullptr, {}, quick);
    ASSERT_FALSE(never);
    EXPECT_EQ(never.error().kind, FailureKind::Timeout);
    EXPECT_EQ(never.error().operation, Operation::AwaitReturn);
    EXPECT_FALSE(never.error().unit.serial.empty());
}

// The virtual bench as units attached over the network look: the first unit
// at "3-1" until it restarts, then back at "1-1" (the restart ended its
// import and it came back on the machine that exported it). The second
// unit, at "2-1", carries the first's serial when it is a twin.
class ImportedBench final : public hid::HidAccess {
public:
    // Keeps a reference to the inner access, so the bench behind it must outlive this object.
    ImportedBench(hid::HidAccess& inner, bool twin) : inner_(inner), twin_(twin) {}

    // Rewrites the location of each listed interface, and the serial for a twin, but leaves the
    // paths alone. The move is found by watching the list: once the first unit's serial is absent
    // from a listing, every later listing puts that unit at "1-1".
    DeviceResult<std::vector<hid::HidInterface>> enumerate() override {
        auto listed = inner_.enumerate();
        // An empty or failed listing goes back before anything is learned or marked. The move is
        // thus seen only while another unit is still listed, which is why these tests use two
        // units.
        if (!listed || listed->empty()) return listed;
        // The first listing that is not empty fixes which unit is the first, so it must happen
        // before the restart. A separate flag is needed because the serial is itself optional and
        // may hold nothing.
        if (!learned_) first_serial_ = listed->front().serial;
        learned_ = true;
        const bool first_listed =
            std::ranges::any_of(*listed, [&](const auto& i) { return i.serial == first_serial_; });
        // Never reset: the unit stays at its new place for the rest of the test.
        if (!first_listed) moved_ = true;
        for (hid::HidInterface& interface : *listed) {
            // Compared before the twin's serial is overwritten below. The next call starts from a
            // fresh inner listing, so the two units stay distinguishable here even when callers
            // see one serial for both.
            const bool first = interface.serial == first_serial_;
            interface.location = first ? (moved_ ? "1-1" : "3-1") : "2-1";
            if (twin_) interface.serial = first_serial_;
        }
        return listed;
    }
    DeviceResult<std::unique_ptr<hid::InputReader>> open_input(const hid::HidInterface& device) override {
        return inner_.open_input(device);
    }
    DeviceResult<std::unique_ptr<hid::FeatureWriter>> open_feature(const hid::HidInterface& device) override {
        return inner_.open_feature(device);
    }

private:
    hid::HidAccess& inner_;
    bool twin_;
    bool learned_ = false;
    std::optional<std::string> first_serial_;
    bool moved_ = false;
};

// Selects by the location the unit has before its restart. Afterwards nothing is listed there, so
// only the serial can lead to the unit.
UnitSelector imported_unit() {
    UnitSelector selector;
    selector.unit = UnitAtLocation{"3-1"};
    return selector;
}

// A unit that comes back elsewhere is followed by its serial, unless
// another unit present carries that serial too.
TEST(RestartOverTheNetwork, TheUnitIsFollowedByItsSerialOnlyWhenNoOtherUnitCarriesIt) {
    // Both rounds have the same restart and move, from "3-1" to "1-1"; only the serial of the
    // second unit differs. With a twin, following the serial could take the wrong unit, so the
    // wait must end in a timeout instead.
    for (const bool twin : {false, true}) {
        SCOPED_TRACE(twin ? "another unit carries the serial" : "the serial is the unit's own");
        VirtualBench bench(with_fault(FaultKind::None, 0, 2));
        ASSERT_TRUE(bench.hid);
        ImportedBench imported(*bench.hid, twin);
        const auto reset = reboot_round(imported, imported_unit(), {false, true}, nullptr, {}, quick);
        if (twin) {
            ASSERT_FALSE(reset);
            EXPECT_EQ(reset.error().kind, FailureKind::Timeout);
        } else {
            EXPECT_TRUE(reset) << kind_key(reset.error().kind);
        }
    }
}

// The write goes to the unit at "3-1", and the wait has to find and verify it at "1-1".
TEST(RestartOverTheNetwork, AConfigurationIsVerifiedWhereTheUnitCameBack) {
    VirtualBench bench(with_fault(FaultKind::None, 0, 2));
    ASSERT_TRUE(bench.hid);
    ImportedBench imported(*bench.hid, false);
    auto target = write_config_update(imported, imported_unit(), manufacturer("Moved"));
    ASSERT_TRUE(target) << kind_key(target.error().kind);
    const auto slot = await_config_target(imported, *target, nullptr, quick);
    ASSERT_TRUE(slot) << kind_key(slot.error().kind);
    // Read back by the new location, not with stored_manufacturer, whose default selector does not
    // say which of the two units to open.
    UnitSelector back;
    back.unit = UnitAtLocation{"1-1"};
    auto unit = open_command(imported, back);
    ASSERT_TRUE(unit);
    auto config = read_config(unit->session);
    ASSERT_TRUE(config);
    const auto* entry = config->config.tlvs.find(tags::ManufString);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(std::string(entry->value.as_slice().begin(), entry->value.as_slice().end()), "Moved");
}

}  // namespace
}  // namespace vorl::units
