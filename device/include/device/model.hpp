// The virtual VORL device: the firmware's side of both HID interfaces, built
// on the protocol library as the firmware uses it. It keeps no clock and does
// no I/O beyond its state directory and the wire log; a transport (in-process
// or a kernel HID device) drives it, passes the time where it matters, and
// moves its reports.
//
// Life cycle: present and answering; after a restart absent for the restart
// delay, then back under the identity of its active configuration; or gone
// for good (never-back, vanish). Every restart or vanish starts a new boot;
// a transport compares boots to kill the handles opened before it.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <variant>

#include <shared/config/tlv.hpp>
#include <device/settings.hpp>
#include <device/state.hpp>
#include <shared/hardware.hpp>
#include <shared/command.hpp>

namespace vorl::device {

using Instant = std::chrono::steady_clock::time_point;

inline constexpr std::string_view dac_name = "VDAC-2";
inline constexpr std::string_view firmware_version = "0.3.2-virtual";

// What the device shows on the bus: the USB identity of its active configuration.
struct Identity {
    std::uint16_t vendor_id = 0;
    std::uint16_t product_id = 0;
    std::string manufacturer;
    std::string product;
    std::optional<std::string> serial;
    friend bool operator==(const Identity&, const Identity&) = default;
};

// One input report as the host receives it (no report-ID byte); faults can
// make `size` smaller than the data the report was built from.
struct InputReport {
    shared::hid::command::Report bytes{};
    std::size_t size = 0;
    std::span<const std::uint8_t> data() const { return {bytes.data(), size}; }
};

struct Silent {};  // no telemetry report now (silent fault, limit reached)
struct Gone {};    // the device vanished instead of sending
using TelemetryStep = std::variant<InputReport, Silent, Gone>;

enum class WriteOutcome {
    Taken,
    Vanished,  // the device went away during the write
};

class Device {
public:
    static std::expected<Device, std::string> open(const std::filesystem::path& state_dir, Settings settings);

    const Settings& settings() const { return settings_; }
    const std::filesystem::path& state_dir() const { return store_.dir(); }

    // Finishes a restart whose delay has passed by `now`; whether the device is on the bus.
    bool present_at(Instant now);
    // When the restart in progress brings the device back; nothing while it is
    // on the bus or gone for good. A transport that cannot be asked (a kernel
    // HID device) schedules the device's return by it.
    std::optional<Instant> back_at() const;
    std::uint64_t boot() const { return boot_; }
    const Identity& identity() const { return identity_; }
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

    Device(Settings settings, StateStore store);

    void load_identity(const Identity* previous);
    void restart(Instant now);
    void vanish();
    void new_boot();
    bool vanish_after_answers();

    void handle_command(shared::hid::command::CommandKind kind, std::uint8_t seq, std::span<const std::uint8_t> payload,
                        Instant now);
    std::optional<shared::hid::command::NackCode> replace_tlv(std::span<const std::uint8_t> payload);
    std::optional<shared::hid::command::NackCode> write_other_slot(const shared::config::TlvList& tlvs);
    void restart_after_answer(Instant now);

    void answer(shared::hid::command::ResponseKind kind, std::uint8_t seq, std::span<const std::uint8_t> payload);
    void ack(std::uint8_t seq);
    void nack(std::uint8_t seq, std::uint8_t code);
    void nack(std::uint8_t seq, shared::hid::command::NackCode code);

    Settings settings_;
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
    bool write_vanished_ = false;
    std::uint64_t answers_taken_ = 0;  // over all boots, for the vanish-answer fault
};

}  // namespace vorl::device
