/*
 * Runs the virtual device as a state machine with the phases Running, Restarting and Absent,
 * driven by callers that pass in the current time. receive_feature checks reports and reassembles
 * them into a command, handle_command and answer_command act on it, and the answer waits in
 * responses_ until take_response hands it out report by report. Changes from ReplaceTlv collect in
 * staging_; a commit writes them to the idle slot, and the restart that follows loads them into
 * active_ and identity_. Telemetry takes its own path through next_telemetry but shares the phase
 * and the boot with the commands.
 */
#include <emulated_device/model.hpp>

#include <utility>
#include <vector>

#include <emulated_device/telemetry.hpp>
#include <emulated_device/wire.hpp>
#include <shared/config/container.hpp>
#include <shared/config/schema.hpp>
#include <shared/telemetry_report.hpp>

namespace vorl::emulated {
namespace {

using shared::config::ConfigSnapshot;
using shared::config::ConfigV1;
using shared::config::DeviceConfig;
using shared::config::TlvList;
using namespace shared::hid::command;

constexpr std::size_t report_id_size = 1;

Identity identity_of(const DeviceConfig& config) {
    return Identity{
        config.usb_vendor_id,
        config.usb_product_id,
        std::string(config.usb_manufacturer.as_str()),
        std::string(config.usb_product.as_str()),
        config.usb_serial ? std::optional(std::string(config.usb_serial->as_str())) : std::nullopt,
    };
}

}  // namespace

// faults_ reads settings_, not the moved-from parameter, so settings_ has to be declared before
// faults_ in the class.
Device::Device(Settings settings, StateStore store)
    : settings_(std::move(settings)), faults_(settings_.fault), store_(std::move(store)) {
    boot_from_flash();
}

std::expected<Device, std::string> Device::open(const std::filesystem::path& state_dir, Settings settings) {
    auto store = StateStore::open(state_dir);
    if (!store) return std::unexpected(std::move(store.error()));
    return Device(std::move(settings), std::move(*store));
}

shared::hardware::HardwareInfo Device::hardware() const {
    return shared::hardware::HardwareInfo{
        store_.uuid(),
        shared::config::ConfigString<32>::try_from(dac_name).value_or(shared::config::ConfigString<32>{}),
        shared::config::ConfigString<128>::try_from(firmware_version).value_or(shared::config::ConfigString<128>{}),
    };
}

// Boots from flash: the active slot becomes the configuration, the staging
// list starts over from it, and the identity follows it.
void Device::boot_from_flash() {
    active_ = store_.load_active();
    auto config = DeviceConfig::from_tlvs(active_.tlvs);
    // A list that DeviceConfig rejects gives way to the factory one, counted as slot 0, so the
    // next commit goes to slot 1.
    if (!config) {
        active_ = ActiveConfig{0, default_tlvs(store_.uuid())};
        config = DeviceConfig::from_tlvs(active_.tlvs);
    }
    staging_ = active_.tlvs;
    if (config) identity_ = identity_of(*config);
}

// A restart ends only when this is asked at or after back_at. next_telemetry does not look at the
// clock, so call this first or it goes on returning Gone.
bool Device::present_at(Instant now) {
    if (const auto* restarting = std::get_if<Restarting>(&phase_); restarting && now >= restarting->back_at) {
        phase_ = Running{};
    }
    return std::holds_alternative<Running>(phase_);
}

std::optional<Instant> Device::back_at() const {
    if (const auto* restarting = std::get_if<Restarting>(&phase_)) return restarting->back_at;
    return std::nullopt;
}

// Drops what does not survive a boot. The telemetry count is also the report index, so limits and
// report contents start over from 0. The phase is left to the caller.
void Device::new_boot() {
    ++boot_;
    responses_.clear();
    partial_.reset();
    restart_pending_ = false;
    telemetry_sent_ = 0;
}

void Device::restart(Instant now) {
    // Copied first, because boot_from_flash overwrites identity_ and the old-identity fault needs
    // the previous ids.
    const Identity before = identity_;
    new_boot();
    boot_from_flash();
    identity_ = faults_.listed_identity(before, std::move(identity_));
    if (faults_.comes_back()) {
        phase_ = Restarting{now + settings_.restart_delay};
    } else {
        phase_ = Absent{};
    }
}

void Device::restarted_elsewhere(Instant back_at) {
    // An Absent device ignores restarts made by other processes. Otherwise the configuration is
    // read again and the given return time is used as it stands, without restart_delay.
    if (std::holds_alternative<Absent>(phase_)) return;
    new_boot();
    boot_from_flash();
    phase_ = Restarting{back_at};
}

void Device::vanish() {
    new_boot();
    phase_ = Absent{};
}

TelemetryStep Device::next_telemetry() {
    if (!std::holds_alternative<Running>(phase_)) return Gone{};
    // The count goes up only when a report leaves, so silence does not advance it. With limit 3,
    // reports 0, 1 and 2 go out and the rest of the boot is silent.
    TelemetryStep step = faults_.telemetry_out(scheduled_telemetry(), telemetry_sent_);
    if (std::holds_alternative<InputReport>(step)) ++telemetry_sent_;
    if (std::holds_alternative<Gone>(step)) vanish();
    return step;
}

// The report due next in this boot, until the limit silences the device.
TelemetryStep Device::scheduled_telemetry() const {
    if (settings_.limit && telemetry_sent_ >= *settings_.limit) return Silent{};
    InputReport report;
    shared::hid::encode_report(telemetry_report(telemetry_sent_, settings_.rate),
                               std::span(report.bytes).first<shared::hid::telemetry_report_size>());
    report.size = shared::hid::telemetry_report_size;
    return report;
}

WriteOutcome Device::receive_feature(std::span<const std::uint8_t> report, Instant now) {
    if (!present_at(now)) return WriteOutcome::Vanished;
    // Logged before the checks below, so refused reports and the one that vanish-write fails are
    // in the log too.
    if (settings_.wire) append_wire_line(*settings_.wire, report);
    if (faults_.fails_write()) {
        restart(now);
        return WriteOutcome::Vanished;
    }

    if (report.size() < report_id_size + header_size) {
        partial_.reset();
        // Byte 2 is seq, after the report ID and the kind, so even a report too short for a header
        // is refused under its own seq if that byte arrived.
        nack(report.size() > 2 ? report[2] : 0, NackCode::InvalidPayload);
        return WriteOutcome::Taken;
    }
    const Header header = *Header::parse(report.subspan(report_id_size));
    const auto kind = command_kind_from_byte(header.kind);
    if (!kind) {
        partial_.reset();
        nack(header.seq, NackCode::InvalidCommand);
        return WriteOutcome::Taken;
    }
    const std::size_t payload_start = report_id_size + header_size;
    // Must come before the subspan below, which is undefined past the end of the report. Bytes
    // after the announced payload are ignored.
    if (header.len > command_chunk_max || report.size() < payload_start + header.len) {
        partial_.reset();
        nack(header.seq, NackCode::InvalidPayload);
        return WriteOutcome::Taken;
    }

    // A chunk of another command abandons the one in progress.
    if (partial_ && (partial_->kind != header.kind || partial_->seq != header.seq)) partial_.reset();
    if (!partial_) partial_.emplace(Partial{header.kind, header.seq, Reassembly(command_chunk_max)});
    const auto complete = partial_->reassembly.accept(header, report.subspan(payload_start, header.len));
    if (!complete) {
        partial_.reset();
        nack(header.seq, NackCode::InvalidPayload);
        return WriteOutcome::Taken;
    }
    if (!*complete) return WriteOutcome::Taken;

    // The payload gets its own vector and partial_ is cleared before the command runs, since the
    // command may restart the device and reset partial_ itself.
    const std::vector<std::uint8_t> payload = partial_->reassembly.take();
    partial_.reset();
    handle_command(*kind, header.seq, payload, now);
    return WriteOutcome::Taken;
}

void Device::handle_command(CommandKind kind, std::uint8_t seq, std::span<const std::uint8_t> payload, Instant now) {
    switch (kind) {
    case CommandKind::Noop: return;
    // These restart at once and drop answers still queued, unlike a commit, which waits until its
    // acknowledgement has been read.
    case CommandKind::Reset:
    case CommandKind::Bootloader: restart(now); return;
    default: break;
    }
    // Every other command gets an answer.
    const auto command = faults_.command_in(kind);
    if (!command) {
        nack(seq, command.error().code);
        return;
    }
    answer_command(*command, seq, payload, now);
}

void Device::answer_command(CommandKind kind, std::uint8_t seq, std::span<const std::uint8_t> payload, Instant now) {
    switch (kind) {
    case CommandKind::ReadConfig: answer(ResponseKind::ConfigData, seq, config_snapshot()); return;
    case CommandKind::Hardware: answer(ResponseKind::Hardware, seq, hardware().encode()); return;
    case CommandKind::ReplaceTlv:
        if (const auto code = replace_tlv(payload)) {
            nack(seq, *code);
        } else {
            ack(seq);
        }
        return;
    case CommandKind::CommitConfig:
        // Checked before flash is touched: a list that fails here would also fail at the next boot
        // and bring back the factory configuration.
        if (!DeviceConfig::from_tlvs(staging_)) {
            nack(seq, NackCode::InvalidConfig);
        } else if (const auto code = write_other_slot(staging_)) {
            nack(seq, *code);
        } else {
            // Queue the acknowledgement first, because restart_after_answer restarts at once when
            // it finds the queue empty.
            ack(seq);
            restart_after_answer(now);
        }
        return;
    case CommandKind::ResetConfig:
        if (const auto code = write_other_slot(default_tlvs(store_.uuid()))) {
            nack(seq, *code);
        } else {
            ack(seq);
            restart_after_answer(now);
        }
        return;
    default: return;
    }
}

std::vector<std::uint8_t> Device::config_snapshot() const {
    // Built from active_, so staged changes stay invisible to the host until they are committed
    // and the device has restarted.
    return ConfigSnapshot{ConfigV1{active_.tlvs}, active_.slot}.encode();
}

std::optional<NackCode> Device::replace_tlv(std::span<const std::uint8_t> payload) {
    const auto entry = shared::config::parse_replace_tlv_payload(payload);
    if (!entry) return NackCode::InvalidPayload;
    const auto value = shared::config::ConfigBytes::from_slice(entry->value);
    if (!value) return NackCode::InvalidPayload;
    if (!staging_.upsert(shared::config::Tlv{entry->tag, *value})) return NackCode::ConfigTooLarge;
    return std::nullopt;
}

// The slot not in use takes the new configuration, so a failed write never
// damages the one the device runs on.
std::optional<NackCode> Device::write_other_slot(const TlvList& tlvs) {
    // Reported as success, so the host sees an acknowledgement and a restart, then the old
    // configuration.
    if (faults_.drops_flash_write()) return std::nullopt;
    const auto other = static_cast<std::uint8_t>(active_.slot == 0 ? 1 : 0);
    if (!store_.commit(other, tlvs)) return NackCode::FlashWriteFailed;
    return std::nullopt;
}

// The host must get the acknowledgement before the device drops off the bus.
void Device::restart_after_answer(Instant now) {
    // The queue can be empty here when the no-answer fault has swallowed the acknowledgement;
    // waiting for a read would then hold the restart back.
    if (responses_.empty()) {
        restart(now);
    } else {
        restart_pending_ = true;
    }
}

std::optional<InputReport> Device::take_response(Instant now) {
    if (!present_at(now) || responses_.empty()) return std::nullopt;
    const InputReport report = responses_.front();
    responses_.pop_front();
    // Vanishing wins over a pending restart, which it also clears.
    if (faults_.answer_read()) {
        vanish();
    } else if (responses_.empty() && restart_pending_) {
        restart(now);
    }
    return report;
}

void Device::discard_responses(Instant now) {
    responses_.clear();
    // Discarding counts as reading the acknowledgement: take_response returns early on an empty
    // queue and would not start the pending restart.
    if (restart_pending_) restart(now);
}

void Device::answer(ResponseKind kind, std::uint8_t seq, std::span<const std::uint8_t> payload) {
    if (faults_.vanishes_before_answer()) {
        vanish();
        return;
    }
    for (const InputReport& report : faults_.answer_out(kind, seq, payload)) responses_.push_back(report);
}

void Device::ack(std::uint8_t seq) { answer(ResponseKind::Ack, seq, {}); }

void Device::nack(std::uint8_t seq, std::uint8_t code) { answer(ResponseKind::Nack, seq, nack_payload(code)); }

void Device::nack(std::uint8_t seq, NackCode code) { answer(ResponseKind::Nack, seq, nack_payload(code)); }

}  // namespace vorl::emulated
