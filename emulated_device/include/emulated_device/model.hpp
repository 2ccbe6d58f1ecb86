// The virtual VORL device: the firmware's side of both HID interfaces, built
// on the protocol library as the firmware uses it. It keeps no clock and does
// no I/O beyond its state directory and the wire log; a transport (in-process
// or a kernel HID device) drives it, passes the time where it matters, and
// moves its reports. The state machine is that of a healthy device; the
// injected fault acts at its edges (faults.hpp).
//
// Life cycle: present and answering; after a restart absent for the restart
// delay, then back under the identity of its active configuration; or gone
// for good (never-back, vanish). Every restart or vanish starts a new boot;
// a transport compares boots to kill the handles opened before it.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include <emulated_device/bus.hpp>
#include <emulated_device/faults.hpp>
#include <emulated_device/settings.hpp>
#include <emulated_device/state.hpp>
#include <shared/command.hpp>
#include <shared/config/tlv.hpp>
#include <shared/hardware.hpp>
#include <vorl/version.hpp>

namespace vorl::emulated {

using Instant = std::chrono::steady_clock::time_point;

inline constexpr std::string_view dac_name = "VDAC-2";
inline constexpr std::string_view firmware_version = VORL_VERSION "-virtual";

enum class WriteOutcome {
    Taken,
    Vanished,  // the device went away during the write
};

class Device {
public:
    static std::expected<Device, std::string> open(const std::filesystem::path& state_dir, Settings settings);
    // Boots from the flash in `store`.
    Device(Settings settings, StateStore store);

    const Settings& settings() const { return settings_; }
    const std::filesystem::path& state_dir() const { return store_.dir(); }

    // Finishes a restart whose delay has passed by `now`; whether the device is on the bus.
    bool present_at(Instant now);
    // When the restart in progress brings the device back; nothing while it is
    // on the bus or gone for good. A transport that cannot be asked (a kernel
    // HID device) schedules the device's return by it.
    std::optional<Instant> back_at() const;
    std::uint64_t boot() const { return boot_; }
    // Another transport on the same flash restarted the unit (another
    // process, BusRecord): a new boot from the flash, off the bus until
    // `back_at`. A device gone for good here stays gone.
    void restarted_elsewhere(Instant back_at);
    // Gone for good (vanished, or never back after a restart).
    bool gone() const { return std::holds_alternative<Absent>(phase_); }
    // Another transport in this process saw the unit vanish for good.
    void vanished_elsewhere() { vanish(); }
    const Identity& identity() const { return identity_; }
    // Whether the host is refused when it opens an interface (no-access).
    bool denies_open() const { return faults_.denies_open(); }
    const ActiveConfig& active() const { return active_; }
    shared::hardware::HardwareInfo hardware() const;

    // Telemetry interface: the next report of this boot, silence, or the vanish fault striking.
    TelemetryStep next_telemetry();

    // Command interface: one feature report as written (report-ID byte first).
    // Commands that restart after answering do so once their answer has been
    // taken or discarded.
    WriteOutcome receive_feature(std::span<const std::uint8_t> report, Instant now);
    std::optional<InputReport> take_response(Instant now);
    // Drops queued answers, as a newly opened input handle sees none of them.
    void discard_responses(Instant now);

private:
    struct Running {};
    struct Restarting {
        Instant back_at;
    };
    struct Absent {};  // vanished or never back
    using Phase = std::variant<Running, Restarting, Absent>;

    // A command whose chunks are still arriving.
    struct Partial {
        std::uint8_t kind;
        std::uint8_t seq;
        shared::hid::command::Reassembly reassembly;
    };

    void boot_from_flash();
    void restart(Instant now);
    void vanish();
    void new_boot();

    TelemetryStep scheduled_telemetry() const;

    void handle_command(shared::hid::command::CommandKind kind, std::uint8_t seq, std::span<const std::uint8_t> payload,
                        Instant now);
    void answer_command(shared::hid::command::CommandKind kind, std::uint8_t seq, std::span<const std::uint8_t> payload,
                        Instant now);
    std::vector<std::uint8_t> config_snapshot() const;
    std::optional<shared::hid::command::NackCode> replace_tlv(std::span<const std::uint8_t> payload);
    std::optional<shared::hid::command::NackCode> write_other_slot(const shared::config::TlvList& tlvs);
    void restart_after_answer(Instant now);

    void answer(shared::hid::command::ResponseKind kind, std::uint8_t seq, std::span<const std::uint8_t> payload);
    void ack(std::uint8_t seq);
    void nack(std::uint8_t seq, std::uint8_t code);
    void nack(std::uint8_t seq, shared::hid::command::NackCode code);

    Settings settings_;
    FaultFilter faults_;
    StateStore store_;
    Phase phase_ = Running{};
    std::uint64_t boot_ = 0;
    ActiveConfig active_;
    shared::config::TlvList staging_;
    Identity identity_;
    std::uint64_t telemetry_sent_ = 0;
    std::optional<Partial> partial_;
    std::deque<InputReport> responses_;
    bool restart_pending_ = false;
};

}  // namespace vorl::emulated
