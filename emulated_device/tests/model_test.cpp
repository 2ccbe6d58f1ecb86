/*
 * Drives one emulated device through its whole command cycle: staging entries, committing,
 * restarting, streaming telemetry, and misbehaving under injected faults. Commands go in as
 * feature reports, answers are taken out and reassembled, and the tests then look at the identity,
 * the active slot and the files on disk. Time is passed in as an argument, so a restart is
 * simulated by asking about a later instant instead of waiting. After a restart a test calls
 * present_at with an instant past the delay before it talks to the device again.
 */
#include <emulated_device/model.hpp>

#include <random>

#include <gtest/gtest.h>

#include <emulated_device/telemetry.hpp>
#include <shared/config/container.hpp>
#include <shared/config/schema.hpp>
#include <test_support/device_fixtures.hpp>

namespace vorl::emulated {
namespace {

using namespace std::chrono_literals;
using namespace test;
using shared::config::ConfigSnapshot;
using shared::config::DeviceConfig;
using shared::config::TlvList;
using shared::hardware::HardwareInfo;
using shared::hid::command::NackCode;
using shared::hid::command::to_byte;

// Long enough for the tests to probe an instant inside the absence, such as 50 ms, and one exactly
// at its end.
constexpr auto restart_delay = 100ms;
const Instant t0{};

// Devices opened through this fixture within one test share a directory, so opening a second one
// shows what the first has stored.
class DeviceModel : public ::testing::Test {
protected:
    Device open(Fault fault = {}, std::optional<std::uint64_t> limit = std::nullopt) {
        Settings settings;
        settings.rate = 0;
        settings.limit = limit;
        settings.restart_delay = restart_delay;
        settings.fault = fault;
        // The flag is read here, so a test has to set wire_ before it calls open.
        if (wire_) settings.wire = dir_.path() / "wire.txt";
        auto device = Device::open(dir_.path(), settings);
        EXPECT_TRUE(device) << device.error();
        return std::move(*device);
    }

    // Returns the active configuration, not the staged one. A missing or unparsable answer is
    // recorded as a failure and yields an empty snapshot, so the calling test goes on.
    ConfigSnapshot read_config(Device& device, std::uint8_t seq = 0) {
        send(device, CommandKind::ReadConfig, seq);
        const auto answer = take_answer(device);
        EXPECT_TRUE(answer);
        if (!answer) return {};
        EXPECT_EQ(answer->kind, to_byte(ResponseKind::ConfigData));
        EXPECT_EQ(answer->seq, seq);
        const auto snapshot = ConfigSnapshot::parse(answer->payload);
        EXPECT_TRUE(snapshot) << snapshot.error().message();
        return snapshot.value_or(ConfigSnapshot{});
    }

    // Sends a command and expects a one-report answer; yields (kind, first payload byte).
    std::pair<std::uint8_t, std::optional<std::uint8_t>> exchange(Device& device, CommandKind kind, std::uint8_t seq,
                                                                  std::span<const std::uint8_t> payload = {}) {
        send(device, kind, seq, payload);
        const auto answer = take_answer(device);
        // 0xFF with no payload equals neither acked() nor any nacked(), so a missing answer fails
        // the comparison in the caller.
        if (!answer) return {0xFF, std::nullopt};
        EXPECT_EQ(answer->seq, seq);
        if (answer->payload.empty()) return {answer->kind, std::nullopt};
        return {answer->kind, answer->payload.front()};
    }

    // An acknowledgement is kind 0 with an empty payload; a refusal is kind 1 with the code as its
    // payload.
    static std::pair<std::uint8_t, std::optional<std::uint8_t>> acked() { return {0, std::nullopt}; }
    static std::pair<std::uint8_t, std::optional<std::uint8_t>> nacked(NackCode code) { return {1, to_byte(code)}; }

    TempDir dir_;
    bool wire_ = false;
};

// On a new directory there is no marker and no slot file, so the snapshot comes from the defaults
// and names slot 0.
TEST_F(DeviceModel, ReadConfigAnswersTheFactorySnapshot) {
    Device device = open();
    const ConfigSnapshot snapshot = read_config(device, 9);
    EXPECT_EQ(snapshot.active_slot, 0);
    EXPECT_EQ(snapshot.config.tlvs, default_tlvs(device.hardware().uuid));
    EXPECT_EQ(snapshot.config.tlvs.size(), 5u);
}

TEST_F(DeviceModel, HardwareAnswersTheStoredIdentifier) {
    Device device = open();
    send(device, CommandKind::Hardware, 0);
    const auto answer = take_answer(device);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->kind, to_byte(ResponseKind::Hardware));
    const auto info = HardwareInfo::parse(answer->payload);
    ASSERT_TRUE(info) << info.error().message();
    EXPECT_EQ(info->dac.as_str(), "VDAC-2");
    EXPECT_EQ(info->version.as_str(), "0.3.2-virtual");
    // The identifier outlives the model: a second model on the directory reports the same.
    Device again = open();
    EXPECT_EQ(again.hardware().uuid, info->uuid);
    // The serial in the identity is derived from the same identifier that the hardware answer
    // reports.
    EXPECT_EQ(device.identity().serial, DeviceConfig::serial_from_uuid(info->uuid)->as_str());
}

TEST_F(DeviceModel, CommitSwitchesSlotsRestartsAndPersists) {
    Device device = open();
    const std::array<std::uint8_t, 2> vendor{0x34, 0x12};
    // With the two tag bytes in front, the payload is 62 bytes, more than the 56 that one command
    // report can carry.
    const std::string product(60, 'p');  // a command of two chunks
    EXPECT_EQ(exchange(device, CommandKind::ReplaceTlv, 1, replace_payload(1, vendor)), acked());
    EXPECT_EQ(exchange(device, CommandKind::ReplaceTlv, 2, replace_payload(4, text_bytes(product))), acked());
    EXPECT_EQ(read_config(device).config.tlvs, default_tlvs(device.hardware().uuid)) << "staged, not yet active";

    const auto boot = device.boot();
    // A commit only queues its answer; taking that answer triggers the restart, and the absence is
    // counted from the instant passed to take_response.
    send(device, CommandKind::CommitConfig, 3);
    EXPECT_EQ(device.boot(), boot) << "restarts only once the answer is out";
    ASSERT_TRUE(device.take_response(t0));
    EXPECT_NE(device.boot(), boot);
    EXPECT_EQ(device.back_at(), t0 + restart_delay);
    EXPECT_FALSE(device.present_at(t0 + restart_delay - 1ms));
    // The delay is inclusive: absent at 99 ms, present at 100 ms. This call also completes the
    // return, which is why back_at is empty afterwards.
    EXPECT_TRUE(device.present_at(t0 + restart_delay));
    EXPECT_EQ(device.back_at(), std::nullopt);
    EXPECT_EQ(device.identity().vendor_id, 0x1234);
    EXPECT_EQ(device.identity().product, product);

    // Builds the expected list from the defaults and the two replaced entries, so it also proves
    // that the entries not touched survive the commit.
    const auto check_persisted = [&](Device& subject) {
        const ConfigSnapshot snapshot = read_config(subject);
        EXPECT_EQ(snapshot.active_slot, 1);
        TlvList expected = default_tlvs(subject.hardware().uuid);
        ASSERT_TRUE(expected.upsert({shared::config::ConfigTag{1}, *shared::config::ConfigBytes::from_slice(vendor)}));
        ASSERT_TRUE(expected.upsert(
            {shared::config::ConfigTag{4}, *shared::config::ConfigBytes::from_slice(text_bytes(product))}));
        EXPECT_EQ(snapshot.config.tlvs, expected);
    };
    check_persisted(device);
    // This device has nothing but the files to go by, so it separates what was stored from what
    // the first one merely holds in memory.
    Device fresh = open();
    check_persisted(fresh);

    // The next commit goes back to the other slot.
    EXPECT_EQ(exchange(device, CommandKind::CommitConfig, 1), acked());
    ASSERT_TRUE(device.present_at(t0 + restart_delay));
    EXPECT_EQ(read_config(device).active_slot, 0);
}

TEST_F(DeviceModel, InvalidStagedConfigIsRefusedAndNothingChanges) {
    Device device = open();
    // An empty value for tag 3 is accepted while staging; the configuration as a whole is checked
    // only at the commit.
    EXPECT_EQ(exchange(device, CommandKind::ReplaceTlv, 1, replace_payload(3, {})), acked());
    const auto boot = device.boot();
    EXPECT_EQ(exchange(device, CommandKind::CommitConfig, 2), nacked(NackCode::InvalidConfig));
    EXPECT_EQ(device.boot(), boot);
    // Slot 0 is active, so a commit that went through would have written slot1.
    EXPECT_FALSE(std::filesystem::exists(dir_.path() / "slot1"));
    EXPECT_EQ(read_config(device).config.tlvs, default_tlvs(device.hardware().uuid));
}

TEST_F(DeviceModel, RefusesMalformedCommands) {
    // Layout of a command report: byte 0 is the report id, then kind, sequence number, total
    // length and offset in two bytes each, and the chunk length at index 7. The 56 payload bytes
    // start at index 8.
    const auto report_with = [](std::uint8_t kind, std::uint8_t len) {
        Report report{};
        report[1] = kind;
        report[2] = 4;
        report[3] = len;  // total_len
        report[7] = len;
        return std::vector<std::uint8_t>(report.begin(), report.end());
    };
    // Gives the reports of one command joined together, 64 bytes each, so the cases below can cut
    // them at 64 or truncate them.
    const auto replace = [](std::size_t value_size) {
        const auto payload = replace_payload(3, std::vector<std::uint8_t>(value_size, 'm'));
        std::vector<std::uint8_t> wire;
        for (const Report& r : command_reports(CommandKind::ReplaceTlv, 4, payload))
            wire.insert(wire.end(), r.begin(), r.end());
        return wire;
    };
    struct Case {
        std::string name;
        std::vector<std::vector<std::uint8_t>> writes;
        NackCode code;
    };
    // Sequence number 4 is used throughout, even in the four-byte write, where it sits at index 2
    // and can still be echoed.
    const std::vector<Case> cases{
        {"unknown kind", {report_with(8, 0)}, NackCode::InvalidCommand},
        {"kind 255", {report_with(255, 0)}, NackCode::InvalidCommand},
        {"len above 56", {report_with(4, 57)}, NackCode::InvalidPayload},
        {"report shorter than its len",
         {[&] {
             // Ten value bytes and the tag make a length of 12, but only 5 payload bytes follow
             // the 8 header bytes.
             auto bytes = replace(10);
             bytes.resize(8 + 5);
             return bytes;
         }()},
         NackCode::InvalidPayload},
        {"header cut off", {std::vector<std::uint8_t>{0, 3, 4, 0}}, NackCode::InvalidPayload},
        {"value of 65 bytes",
         {[&] {
              // 65 value bytes and the tag are 67, sent as 56 + 11. The split is sound; the value
              // is one byte over the limit of 64.
              auto bytes = replace(65);
              return std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 64);
          }(),
          [&] {
              auto bytes = replace(65);
              return std::vector<std::uint8_t>(bytes.begin() + 64, bytes.end());
          }()},
         NackCode::InvalidPayload},
        {"tag without value bytes",
         {[] {
             Report report{};
             // One payload byte in total, which is less than the two bytes of a tag. The header is
             // encoded behind the report id.
             Header{4, 4, 1, 0, 1}.encode(std::span(report).subspan(1));
             return std::vector<std::uint8_t>(report.begin(), report.end());
         }()},
         NackCode::InvalidPayload},
        {"second chunk first",
         {[&] {
             // Only the second report is sent, so its offset of 56 has no beginning to attach to.
             auto bytes = replace(60);
             return std::vector<std::uint8_t>(bytes.begin() + 64, bytes.end());
         }()},
         NackCode::InvalidPayload},
    };
    for (const Case& c : cases) {
        // A new device per case, so that a half-received command cannot leak into the next one.
        Device device = open();
        for (const auto& write : c.writes) device.receive_feature(write, t0);
        const auto answer = take_answer(device);
        ASSERT_TRUE(answer) << c.name;
        EXPECT_EQ(answer->kind, to_byte(ResponseKind::Nack)) << c.name;
        EXPECT_EQ(answer->seq, 4) << c.name;
        EXPECT_EQ(answer->payload, std::vector<std::uint8_t>{to_byte(c.code)}) << c.name;
    }
}

TEST_F(DeviceModel, ChunkOfAnotherCommandRestartsReassembly) {
    Device device = open();
    const auto reports =
        command_reports(CommandKind::ReplaceTlv, 1, replace_payload(4, std::vector<std::uint8_t>(60, 'x')));
    ASSERT_EQ(reports.size(), 2u);
    // Leaves the first 56 of 62 bytes waiting in the reassembly.
    device.receive_feature(reports[0], t0);
    EXPECT_EQ(read_config(device, 2).active_slot, 0);  // answered although a command was half-sent
    // The read in between has dropped the first half, so this chunk at offset 56 is refused
    // instead of completing the old command.
    device.receive_feature(reports[1], t0);
    const auto answer = take_answer(device);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->kind, to_byte(ResponseKind::Nack));
    EXPECT_EQ(answer->payload, std::vector<std::uint8_t>{to_byte(NackCode::InvalidPayload)});
}

TEST_F(DeviceModel, SixtyFifthEntryIsTooLarge) {
    Device device = open();
    const std::array<std::uint8_t, 1> value{1};
    // The 5 factory entries and 59 new ones fill the configuration to exactly 64.
    for (std::uint16_t tag = 100; tag < 100 + 59; ++tag) {
        ASSERT_EQ(exchange(device, CommandKind::ReplaceTlv, 1, replace_payload(tag, value)), acked()) << tag;
    }
    EXPECT_EQ(exchange(device, CommandKind::ReplaceTlv, 1, replace_payload(999, value)),
              nacked(NackCode::ConfigTooLarge));
    // Tag 100 is already staged, so its value is replaced and the count stays at 64.
    EXPECT_EQ(exchange(device, CommandKind::ReplaceTlv, 1, replace_payload(100, value)), acked())
        << "existing tags still fit";
}

TEST_F(DeviceModel, ResetConfigRestoresDefaultsWithTheIdentifierSerial) {
    Device device = open();
    const std::array<std::uint8_t, 2> vendor{0x34, 0x12};
    EXPECT_EQ(exchange(device, CommandKind::ReplaceTlv, 1, replace_payload(1, vendor)), acked());
    EXPECT_EQ(exchange(device, CommandKind::ReplaceTlv, 2, replace_payload(5, text_bytes("custom"))), acked());
    EXPECT_EQ(exchange(device, CommandKind::CommitConfig, 3), acked());
    // Ends the restart that followed the commit. The reset thus starts from slot 1 with a custom
    // vendor and serial, and not from a factory state that would pass anyway.
    ASSERT_TRUE(device.present_at(t0 + restart_delay));
    ASSERT_EQ(device.identity().serial, "custom");

    // Like a commit, the reset is acknowledged first and then followed by a restart.
    EXPECT_EQ(exchange(device, CommandKind::ResetConfig, 0), acked());
    ASSERT_TRUE(device.present_at(t0 + restart_delay));
    const ConfigSnapshot snapshot = read_config(device);
    EXPECT_EQ(snapshot.active_slot, 0);
    EXPECT_EQ(snapshot.config.tlvs, default_tlvs(device.hardware().uuid));
    EXPECT_EQ(device.identity().vendor_id, 0x1209);
    EXPECT_EQ(device.identity().serial, DeviceConfig::serial_from_uuid(device.hardware().uuid)->as_str());
}

TEST_F(DeviceModel, ResetAndBootloaderRestartWithoutAnswerAndDropTheStaging) {
    for (const CommandKind kind : {CommandKind::Reset, CommandKind::Bootloader}) {
        Device device = open();
        const std::array<std::uint8_t, 2> vendor{0x34, 0x12};
        EXPECT_EQ(exchange(device, CommandKind::ReplaceTlv, 1, replace_payload(1, vendor)), acked());
        const auto boot = device.boot();
        // These two kinds have no answer to wait for, so the restart begins when the command
        // arrives, at the instant given here.
        send(device, kind, 0, {}, t0);
        EXPECT_NE(device.boot(), boot);
        EXPECT_FALSE(device.present_at(t0 + 50ms));
        ASSERT_TRUE(device.present_at(t0 + restart_delay));
        EXPECT_TRUE(drain(device).empty());
        // Commits whatever is staged now. Had the entry survived the restart, this would store
        // vendor 0x1234.
        EXPECT_EQ(exchange(device, CommandKind::CommitConfig, 2), acked());
        ASSERT_TRUE(device.present_at(t0 + restart_delay));
        EXPECT_EQ(device.identity().vendor_id, 0x1209) << "the staged entry died with the restart";
    }
}

TEST_F(DeviceModel, NoopIsIgnored) {
    Device device = open();
    send(device, CommandKind::Noop, 5);
    // Not even a refusal comes back, unlike for an unknown kind.
    EXPECT_TRUE(drain(device).empty());
}

TEST_F(DeviceModel, DamagedFlashBootsTheFactoryConfig) {
    {
        Device device = open();  // creates the identifier
    }
    write_file(dir_.path() / "active", "1\n");
    // 300 bytes are well within the size limit of a state file, so the file is read and it is the
    // parser that rejects it. The fallback then reports slot 0 although the marker says 1.
    write_file(dir_.path() / "slot1", std::string(300, '\xff'));
    Device device = open();
    const ConfigSnapshot snapshot = read_config(device);
    EXPECT_EQ(snapshot.active_slot, 0);
    EXPECT_EQ(snapshot.config.tlvs, default_tlvs(device.hardware().uuid));
    EXPECT_EQ(device.identity().product, "Vorl Pinecone");
}

TEST_F(DeviceModel, TelemetryCountsPerBootAndStopsAtTheLimit) {
    // The limit of 12 is small enough to be reached within the test; the rate stays 0 as set by
    // open, which the comparison with telemetry_report(k, 0) relies on.
    Device device = open({}, 12);
    for (std::uint64_t k = 0; k < 12; ++k) {
        const auto step = device.next_telemetry();
        ASSERT_TRUE(std::holds_alternative<InputReport>(step)) << k;
        const auto& report = std::get<InputReport>(step);
        ASSERT_EQ(report.size, 21u);
        EXPECT_EQ(shared::hid::decode_report(report.data()), telemetry_report(k, 0)) << k;
    }
    // Reaching the limit makes the device quiet but not absent, which the two different results
    // keep apart: Silent here, Gone during the restart below.
    EXPECT_TRUE(std::holds_alternative<Silent>(device.next_telemetry()));

    send(device, CommandKind::Reset, 0, {}, t0);
    EXPECT_TRUE(std::holds_alternative<Gone>(device.next_telemetry()));
    ASSERT_TRUE(device.present_at(t0 + restart_delay));
    const auto step = device.next_telemetry();
    ASSERT_TRUE(std::holds_alternative<InputReport>(step));
    // Index 0 again: the count starts over with the boot, so the state is back to Prefill and the
    // limit no longer holds the reports back.
    EXPECT_EQ(std::get<InputReport>(step).bytes[0], static_cast<std::uint8_t>(shared::AudioState::Prefill));
}

TEST_F(DeviceModel, TelemetryFaults) {
    {
        Device device = open({FaultKind::Silent, 0});
        EXPECT_TRUE(std::holds_alternative<Silent>(device.next_telemetry()));
    }
    // All three lengths are below the 21 bytes of a full report, from empty to one byte short.
    for (const std::uint64_t n : {0u, 5u, 20u}) {
        Device device = open({FaultKind::Short, n});
        const auto step = device.next_telemetry();
        ASSERT_TRUE(std::holds_alternative<InputReport>(step));
        EXPECT_EQ(std::get<InputReport>(step).size, n);
    }
    {
        Device device = open({FaultKind::BadState, 0});
        const auto step = device.next_telemetry();
        ASSERT_TRUE(std::holds_alternative<InputReport>(step));
        // Byte 0 of a telemetry report is its state.
        EXPECT_EQ(std::get<InputReport>(step).bytes[0], 9);
    }
    {
        // Two reports come out and then the device is gone for good; an hour is far beyond any
        // restart delay used here.
        Device device = open({FaultKind::Vanish, 2});
        EXPECT_TRUE(std::holds_alternative<InputReport>(device.next_telemetry()));
        EXPECT_TRUE(std::holds_alternative<InputReport>(device.next_telemetry()));
        EXPECT_TRUE(std::holds_alternative<Gone>(device.next_telemetry()));
        EXPECT_FALSE(device.present_at(t0 + std::chrono::hours(1)));
    }
    // underflow:3 and usb-underflow:3: one more underflow of their counter
    // every third report, the other counters untouched.
    for (const auto kind : {FaultKind::Underflow, FaultKind::UsbUnderflow}) {
        Device device = open({kind, 3});
        // The count is the report index divided by 3 and rounded down: indices 0 to 2 give 0, 3 to
        // 5 give 1, and 6 gives 2.
        for (const std::uint16_t expected : {0, 0, 0, 1, 1, 1, 2}) {
            const auto step = device.next_telemetry();
            ASSERT_TRUE(std::holds_alternative<InputReport>(step));
            const auto report = shared::hid::decode_report(std::get<InputReport>(step).data());
            ASSERT_TRUE(report);
            const bool dac = kind == FaultKind::Underflow;
            EXPECT_EQ(report->dac_underflow_count, dac ? expected : 0);
            EXPECT_EQ(report->usb_underflow_count, dac ? 0 : expected);
            EXPECT_EQ(report->dac_overflow_count, 0);
        }
    }
}

// The shape of the reports answering ReadConfig seq 3 (two chunks when healthy).
struct AnswerShape {
    // Fault in the text form that parse_fault reads; empty means a healthy device.
    std::string fault;
    std::vector<std::tuple<std::uint8_t, std::uint8_t, std::uint16_t, std::uint16_t, std::size_t>>
        reports;  // kind, seq, total, offset, size
};

TEST_F(DeviceModel, AnswerFaultsShapeTheReports) {
    // The factory snapshot is 3 + 6 + 6 + 10 + 17 + 36 = 78 bytes: chunks of 57 and 21.
    const std::vector<AnswerShape> cases{
        {"", {{2, 3, 78, 0, 64}, {2, 3, 78, 57, 64}}},
        {"stale-noop", {{0, 4, 0, 0, 64}, {3, 3, 0, 0, 64}, {2, 3, 78, 0, 64}, {2, 3, 78, 57, 64}}},
        {"repeat-chunk", {{2, 3, 78, 0, 64}, {2, 3, 78, 0, 64}, {2, 3, 78, 57, 64}}},
        {"change-total", {{2, 3, 78, 0, 64}, {2, 3, 79, 57, 64}}},
        {"short-report", {{2, 3, 78, 0, 6}}},
        {"short-len", {{2, 3, 78, 0, 63}}},
        {"kind9", {{9, 3, 78, 0, 64}, {9, 3, 78, 57, 64}}},
        {"nack:200", {{1, 3, 1, 0, 64}}},
        {"no-answer", {}},
    };
    for (const AnswerShape& c : cases) {
        // A separate directory per case, so nothing stored by one can shape the answer of another.
        TempDir dir;
        Settings settings;
        if (!c.fault.empty()) settings.fault = *parse_fault(c.fault);
        auto device = Device::open(dir.path(), settings);
        ASSERT_TRUE(device);
        send(*device, CommandKind::ReadConfig, 3);
        const auto reports = drain(*device);
        ASSERT_EQ(reports.size(), c.reports.size()) << c.fault;
        for (std::size_t i = 0; i < reports.size(); ++i) {
            // Parsed from the whole buffer and not just its first size bytes, so the header of the
            // six-byte report can be compared too.
            const auto header = Header::parse(reports[i].bytes);
            const auto& [kind, seq, total, offset, size] = c.reports[i];
            EXPECT_EQ(header->kind, kind) << c.fault << " #" << i;
            EXPECT_EQ(header->seq, seq) << c.fault << " #" << i;
            EXPECT_EQ(header->total_len, total) << c.fault << " #" << i;
            EXPECT_EQ(header->offset, offset) << c.fault << " #" << i;
            EXPECT_EQ(reports[i].size, size) << c.fault << " #" << i;
            // Holds for the faulty shapes in this table as well: with change-total the last chunk
            // ends at 57 + 21 = 78, within the claimed 79.
            EXPECT_LE(header->offset + header->len, header->total_len) << c.fault << " #" << i;
        }
    }
}

TEST_F(DeviceModel, NackFaultRefusesWithoutActing) {
    Device device = open({FaultKind::Nack, 200});
    // Both commands would normally restart the device and write a slot; the two checks at the end
    // show that neither happened.
    EXPECT_EQ(exchange(device, CommandKind::ResetConfig, 0),
              (std::pair<std::uint8_t, std::optional<std::uint8_t>>{1, 200}));
    EXPECT_EQ(exchange(device, CommandKind::CommitConfig, 1),
              (std::pair<std::uint8_t, std::optional<std::uint8_t>>{1, 200}));
    EXPECT_TRUE(device.present_at(t0));
    EXPECT_FALSE(std::filesystem::exists(dir_.path() / "slot1"));
}

TEST_F(DeviceModel, WrongKindSwapsTheDataAnswers) {
    // The payload is swapped together with the kind, so each answer is well formed in itself and
    // wrong only for the command that was sent.
    Device device = open({FaultKind::WrongKind, 0});
    send(device, CommandKind::ReadConfig, 0);
    auto answer = take_answer(device);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->kind, to_byte(ResponseKind::Hardware));
    EXPECT_TRUE(HardwareInfo::parse(answer->payload));
    send(device, CommandKind::Hardware, 0);
    answer = take_answer(device);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->kind, to_byte(ResponseKind::ConfigData));
    EXPECT_TRUE(ConfigSnapshot::parse(answer->payload));
}

TEST_F(DeviceModel, BigAnswerIsTheLargestMessage) {
    Device device = open({FaultKind::BigAnswer, 0});
    send(device, CommandKind::ReadConfig, 0);
    const auto answer = take_answer(device);
    ASSERT_TRUE(answer);
    // 65535 is the most that the 16-bit total length can express. At 57 bytes a report, that is
    // 1149 full chunks and a last one of 42.
    EXPECT_EQ(answer->payload.size(), 65535u);
    const auto snapshot = ConfigSnapshot::parse(answer->payload);
    ASSERT_FALSE(snapshot);
    // The error is about bytes left over, so the answer starts with a snapshot that parses and is
    // padded behind it.
    EXPECT_TRUE(snapshot.error().get_if<shared::config::error::TrailingBytes>());
}

TEST_F(DeviceModel, OldConfigAcknowledgesButKeepsTheFlash) {
    Device device = open({FaultKind::OldConfig, 0});
    const std::array<std::uint8_t, 2> vendor{0x34, 0x12};
    EXPECT_EQ(exchange(device, CommandKind::ReplaceTlv, 1, replace_payload(1, vendor)), acked());
    const auto boot = device.boot();
    EXPECT_EQ(exchange(device, CommandKind::CommitConfig, 2), acked());
    // The restart does take place, so from outside the commit looks successful until the
    // configuration is read back.
    EXPECT_NE(device.boot(), boot);
    ASSERT_TRUE(device.present_at(t0 + restart_delay));
    EXPECT_EQ(device.identity().vendor_id, 0x1209);
    EXPECT_EQ(read_config(device).active_slot, 0);
}

TEST_F(DeviceModel, OldIdentityStoresTheConfigButKeepsTheIds) {
    Device device = open({FaultKind::OldIdentity, 0});
    const std::array<std::uint8_t, 2> vendor{0x34, 0x12};
    EXPECT_EQ(exchange(device, CommandKind::ReplaceTlv, 1, replace_payload(1, vendor)), acked());
    EXPECT_EQ(exchange(device, CommandKind::ReplaceTlv, 2, replace_payload(4, text_bytes("Renamed"))), acked());
    EXPECT_EQ(exchange(device, CommandKind::CommitConfig, 3), acked());
    ASSERT_TRUE(device.present_at(t0 + restart_delay));
    // The vendor id stays at the factory value while the product name changes and slot 1 is
    // active: the new configuration is stored and in use, and only the ids lag behind.
    EXPECT_EQ(device.identity().vendor_id, 0x1209);
    EXPECT_EQ(device.identity().product, "Renamed");
    EXPECT_EQ(read_config(device).active_slot, 1);
}

TEST_F(DeviceModel, NeverBackStaysAway) {
    Device device = open({FaultKind::NeverBack, 0});
    EXPECT_TRUE(device.present_at(t0));
    send(device, CommandKind::Reset, 0, {}, t0);
    // An empty back_at does not mean that the device is there: here it says that no return is
    // planned, whereas after a completed restart it goes with a present device.
    EXPECT_EQ(device.back_at(), std::nullopt);
    EXPECT_FALSE(device.present_at(t0 + std::chrono::hours(1)));
    EXPECT_EQ(device.receive_feature(command_reports(CommandKind::ReadConfig, 0, {})[0], t0 + std::chrono::hours(1)),
              WriteOutcome::Vanished);
}

TEST_F(DeviceModel, VanishAnswerStrikesAfterThatManyAnswerReports) {
    // The factory ReadConfig answer is two reports: with 1 the device is gone
    // in the middle of it, with 3 during the answer of a second command.
    for (const std::uint64_t n : {0, 1, 3}) {
        SCOPED_TRACE(n);
        Device device = open({FaultKind::VanishAnswer, n});
        std::size_t taken = 0;
        // Three commands would yield six reports, more than the largest n, so the loop ends
        // because the device has vanished. For n = 3, two reports belong to the first answer and
        // one to the second.
        for (std::uint8_t seq = 0; seq < 3 && device.present_at(t0); ++seq) {
            send(device, CommandKind::ReadConfig, seq, {}, t0);
            taken += drain(device, t0).size();
        }
        // Exactly n reports get out, counted across commands and not per answer.
        EXPECT_EQ(taken, n);
        EXPECT_FALSE(device.present_at(t0 + std::chrono::hours(1)));
        EXPECT_EQ(device.receive_feature(command_reports(CommandKind::ReadConfig, 0, {})[0], t0),
                  WriteOutcome::Vanished);
    }
}

TEST_F(DeviceModel, NoAnswerStillRestartsAfterCommit) {
    Device device = open({FaultKind::NoAnswer, 0});
    const auto boot = device.boot();
    send(device, CommandKind::CommitConfig, 1, {}, t0);
    // There is no answer whose removal could set off the restart, so this fault must not leave the
    // commit waiting for one.
    EXPECT_TRUE(drain(device).empty());
    EXPECT_NE(device.boot(), boot);
}

TEST_F(DeviceModel, DiscardingAPendingAnswerLetsTheRestartHappen) {
    Device device = open();
    send(device, CommandKind::CommitConfig, 1, {}, t0);
    // Taken after the commit was sent, so the change below is due to the discarding and not to the
    // command itself.
    const auto boot = device.boot();
    device.discard_responses(t0);
    EXPECT_NE(device.boot(), boot);
    // The absence starts at the instant passed to discard_responses.
    EXPECT_FALSE(device.present_at(t0));
}

TEST_F(DeviceModel, VanishWriteFailsTheFirstWriteOnly) {
    Device device = open({FaultKind::VanishWrite, 0});
    const auto reset = command_reports(CommandKind::Reset, 0, {});
    // The write is lost together with the device, which returns after the usual restart delay.
    EXPECT_EQ(device.receive_feature(reset[0], t0), WriteOutcome::Vanished);
    EXPECT_FALSE(device.present_at(t0));
    ASSERT_TRUE(device.present_at(t0 + restart_delay));
    // The fault is used up: the second write is accepted and gets its answer.
    EXPECT_EQ(device.receive_feature(command_reports(CommandKind::ReadConfig, 0, {})[0], t0 + restart_delay),
              WriteOutcome::Taken);
    EXPECT_FALSE(drain(device, t0 + restart_delay).empty());
}

TEST_F(DeviceModel, WireLogRecordsEveryReportAsWritten) {
    wire_ = true;
    Device device = open();
    const auto reports =
        command_reports(CommandKind::ReplaceTlv, 7, replace_payload(4, std::vector<std::uint8_t>(60, 0xAB)));
    for (const Report& report : reports) device.receive_feature(report, t0);
    // Too short to hold a header; the log is expected to show these two bytes as they came,
    // without padding.
    const std::vector<std::uint8_t> short_write{0x00, 0x03};
    device.receive_feature(short_write, t0);

    const std::string wire = read_file(dir_.path() / "wire.txt");
    // Report id 00, kind 04, sequence 07, total 003e = 62, offset 0, length 38 = 56, then tag 4 as
    // 04 00. The tag leaves room for 54 of the 60 value bytes.
    std::string expected = "00 04 07 3e 00 00 00 38 04 00";
    for (int i = 0; i < 54; ++i) expected += " ab";
    // Second chunk: offset 38 = 56 and length 6. The remaining 50 of the 56 payload bytes are zero
    // padding, which is logged too.
    expected += "\n00 04 07 3e 00 38 00 06";
    for (int i = 0; i < 6; ++i) expected += " ab";
    for (int i = 0; i < 50; ++i) expected += " 00";
    expected += "\n00 03\n";
    EXPECT_EQ(wire, expected);
}

// Random reports of every size, kind and length: the device answers each
// complete or broken command with well-formed reports and never reads past
// what it was given (the sanitizer build checks the latter).
TEST_F(DeviceModel, ArbitraryReportsGetWellFormedAnswers) {
    Settings settings;
    // Random commands include those that restart the device. Without a delay it is back at the
    // same instant t0, and the loop need not advance time.
    settings.restart_delay = 0ms;
    auto device = Device::open(dir_.path(), settings);
    ASSERT_TRUE(device);
    // The fixed seed makes the sequence of reports the same in each run, so a failure can be
    // repeated.
    std::mt19937 random(7);
    for (int i = 0; i < 5000; ++i) {
        std::vector<std::uint8_t> report(random() % 80);
        for (auto& byte : report) byte = static_cast<std::uint8_t>(random());
        // Index 7 is written below, so shorter reports stay fully random; they cover the cut-off
        // headers.
        if (report.size() > 7) {
            report[1] = static_cast<std::uint8_t>(random() % 10);  // mostly known kinds
            report[7] = static_cast<std::uint8_t>(random() % 60);  // mostly plausible lengths
            if (random() % 2 == 0) {                               // a whole message in one chunk
                // Total length equals chunk length and the offset is zero, so the message is
                // complete at once and gets past the reassembly.
                report[3] = report[7];
                report[4] = report[5] = report[6] = 0;
            }
        }
        // Completes a restart left over from the previous round; otherwise the next report would
        // meet an absent device.
        device->present_at(t0);
        device->receive_feature(report, t0);
        for (const InputReport& answer : drain(*device)) {
            ASSERT_EQ(answer.size, 64u);
            const auto header = Header::parse(answer.data());
            ASSERT_TRUE(header);
            ASSERT_LE(header->kind, 4);
            ASSERT_LE(header->len, 57);
            // Checked in int after promotion, so the sum of offset and length cannot wrap around
            // and hide a violation.
            ASSERT_LE(header->offset + header->len, header->total_len);
        }
    }
}

}  // namespace
}  // namespace vorl::emulated
