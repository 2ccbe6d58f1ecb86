// The injected fault (VORL_VIRTUAL_FAULT), applied where the device meets the
// host and its flash. The model runs a healthy device and passes through here
// at each edge; every fault is a case at exactly one of them:
//
//   feature write in   vanish-write
//   command in         nack:B, wrong-kind
//   answer out         no-answer, stale-noop, repeat-chunk, change-total,
//                      short-report, short-len, kind9, big-answer,
//                      vanish-answer:N
//   telemetry out      silent, short:N, bad-state, vanish:N, underflow:N,
//                      usb-underflow:N
//   flash write        old-config
//   restart            never-back, old-identity
//   opened by the host no-access
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include <emulated_device/bus.hpp>
#include <emulated_device/settings.hpp>
#include <shared/command.hpp>

namespace vorl::emulated {

// A command turned away before the device acts on it: the Nack code byte.
struct Refusal {
    std::uint8_t code;
};

class FaultFilter {
public:
    explicit FaultFilter(Fault fault) : fault_(fault) {}

    // Feature write in: whether this write fails as on a vanished device.
    bool fails_write();

    // Command in, for the commands that get an answer: the command the device
    // acts on, or the refusal it answers instead.
    std::expected<shared::hid::command::CommandKind, Refusal> command_in(shared::hid::command::CommandKind kind) const;

    // Answer out: the input reports that carry an answer message to the host.
    std::vector<InputReport> answer_out(shared::hid::command::ResponseKind kind, std::uint8_t seq,
                                        std::span<const std::uint8_t> payload) const;
    // Whether the device vanishes instead of making an answer, the host having
    // read all the answer reports it gets (none, for vanish-answer:0).
    bool vanishes_before_answer() const;
    // Counts an answer report the host has read; whether the device vanishes now.
    bool answer_read();

    // Telemetry out: what the host gets instead of `step`, `sent` reports into the boot.
    TelemetryStep telemetry_out(TelemetryStep step, std::uint64_t sent) const;

    // Flash write: whether a configuration write is acknowledged but dropped.
    bool drops_flash_write() const;

    // Restart: whether the device comes back, and the identity it is listed
    // under when it booted `booted` after having been listed as `before`.
    bool comes_back() const;
    Identity listed_identity(const Identity& before, Identity booted) const;

    // Opened by the host: whether this user is refused, as by a device node
    // without permission for them.
    bool denies_open() const;

private:
    Fault fault_;
    bool write_failed_ = false;
    std::uint64_t answers_read_ = 0;  // over all boots
};

}  // namespace vorl::emulated
