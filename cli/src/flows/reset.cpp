#include <cli/flows/reset.hpp>

#include <chrono>
#include <memory>
#include <string>

#include <fmt/format.h>

#include <shared/command.hpp>
#include <shared/interfaces.hpp>

#include <cli/command_session.hpp>
#include <cli/flows/config.hpp>
#include <cli/progress.hpp>
#include <log/log.hpp>

namespace vorl {

using shared::hid::command_usage;
using shared::hid::command::CommandKind;

namespace {

using Clock = std::chrono::steady_clock;

// A device that drops off the bus while restarting has done what was asked.
bool restarted_during_write(const DeviceError& error) {
    return error.kind() == DeviceError::Kind::Disconnected || error.kind() == DeviceError::Kind::NotConnected;
}

void announce(Output& out, bool bootloader) {
    if (bootloader) {
        log::info("requested bootloader reboot");
        (void)out.write("Rebooting into bootloader...\n");
    } else {
        log::info("requested reboot");
        (void)out.write("Rebooting...\n");
    }
    (void)out.flush();
}

// The writer closes as this returns: a restarting device's answer is never read.
DeviceResult<void> send_reset(hid::HidAccess& hid, const hid::HidInterface& device, bool bootloader) {
    auto writer = hid.open_feature(device);
    if (!writer) return std::unexpected(writer.error());
    const auto kind = bootloader ? CommandKind::Bootloader : CommandKind::Reset;
    if (auto sent = send_unanswered(**writer, kind); !sent && !restarted_during_write(sent.error())) {
        return std::unexpected(sent.error());
    }
    return {};
}

// The restart does not change the identity, so the unit is listed again
// under the same ID and serial number.
DeviceSelector same_unit(const hid::HidInterface& device) {
    return {UsbVidPid{device.vendor_id, device.product_id}, UnitWithSerial{device.serial.value_or("")}};
}

std::string unit_text(const DeviceSelector& unit) {
    const auto& serial = std::get<UnitWithSerial>(unit.unit).serial;
    if (serial.empty()) return fmt::format("{:04x}:{:04x}", unit.id.vid, unit.id.pid);
    return fmt::format("{:04x}:{:04x} (serial {})", unit.id.vid, unit.id.pid, serial);
}

// The handle opened before the command dies with the restart, however soon
// the device is listed again; a listing without the unit tells the same on
// a platform where a handle outlives its device.
DeviceResult<bool> await_departure(hid::HidAccess& hid, const DeviceSelector& unit, hid::InputReader& watch,
                                   Clock::time_point deadline, WaitProgress& progress) {
    for (;;) {
        shared::hid::command::Report buffer{};
        progress.show();
        const auto read = watch.read(buffer, restart_poll_interval);
        progress.clear();
        if (!read && restarted_during_write(read.error())) return true;
        auto listed = is_listed(hid, unit, command_usage);
        if (!listed) return std::unexpected(listed.error());
        if (!*listed) return true;
        if (Clock::now() >= deadline) return false;
        // A handle that fails otherwise fails at once; the listing still paces the wait.
        if (!read) progress.pause(restart_poll_interval);
    }
}

// Back means usable: listed, and its command interface opens (udev may
// grant access a moment after the device appears).
DeviceResult<bool> await_return(hid::HidAccess& hid, const DeviceSelector& unit, Clock::time_point deadline,
                                WaitProgress& progress) {
    for (;;) {
        auto found = try_find_device(hid, unit, command_usage);
        if (!found) return std::unexpected(found.error());
        if (*found && CommandSession::open(hid, **found)) return true;
        if (Clock::now() >= deadline) return false;
        log::debug("device not back yet, retrying");
        progress.pause(restart_poll_interval);
    }
}

DeviceResult<void> await_restart(Context& ctx, const DeviceSelector& unit, hid::InputReader& watch, bool bootloader) {
    const auto deadline = Clock::now() + restart_deadline;
    log::info("waiting for {} to {}", unit_text(unit), bootloader ? "leave the HID bus" : "come back");
    const std::string timed_out = bootloader ? "timed out waiting for the device to leave the HID bus"
                                             : "timed out waiting for the device to come back";
    WaitProgress progress(bootloader ? "waiting for the device to leave the HID bus"
                                     : "waiting for the device to restart");
    auto left = await_departure(ctx.hid, unit, watch, deadline, progress);
    if (!left) return std::unexpected(left.error());
    if (!*left) return std::unexpected(DeviceError::message(timed_out));
    if (!bootloader) {
        auto back = await_return(ctx.hid, unit, deadline, progress);
        if (!back) return std::unexpected(back.error());
        if (!*back) return std::unexpected(DeviceError::message(timed_out));
    }
    (void)ctx.out.write(bootloader ? "Device left the HID bus.\n" : "Device is back.\n");
    (void)ctx.out.flush();
    return {};
}

}  // namespace

DeviceResult<void> reset(Context& ctx, const DeviceSelector& device, const cli::ResetArgs& args) {
    auto found = find_device(ctx.hid, device, command_usage);
    if (!found) return std::unexpected(found.error());
    // Opened before the command so that it sees the device go, even when the
    // device is listed again before anyone looks.
    std::unique_ptr<hid::InputReader> watch;
    if (args.wait) {
        auto reader = ctx.hid.open_input(*found);
        if (!reader) return std::unexpected(reader.error());
        watch = std::move(*reader);
    }
    if (auto sent = send_reset(ctx.hid, *found, args.bootloader); !sent) return sent;
    announce(ctx.out, args.bootloader);
    if (!watch) return {};
    return await_restart(ctx, same_unit(*found), *watch, args.bootloader);
}

}  // namespace vorl
