#include <cli/flows/reset.hpp>

#include <string>
#include <string_view>
#include <variant>

#include <fmt/format.h>

#include <shared/interfaces.hpp>

#include <cli/render/progress.hpp>
#include <log/log.hpp>
#include <units/requests.hpp>
#include <units/restart_watcher.hpp>

namespace vorl::cli {

namespace {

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

// The restart does not change the identity, so the unit is listed again
// under the same ID and serial number, and where it was plugged in.
units::UnitSelector same_unit(const hid::HidInterface& interface) {
    const units::UnitSelector identity{UsbVidPid{interface.vendor_id, interface.product_id},
                                       units::UnitWithSerial{interface.serial.value_or("")}};
    return units::restarting_unit(identity, interface);
}

std::string unit_text(const hid::HidInterface& interface) {
    const std::string serial = interface.serial.value_or("");
    const UsbVidPid id{interface.vendor_id, interface.product_id};
    if (serial.empty()) return fmt::format("{}", id);
    return fmt::format("{} (serial {})", id, serial);
}

std::string_view wait_label(bool bootloader) {
    return bootloader ? "waiting for the device to leave the HID bus" : "waiting for the device to restart";
}

DeviceResult<void> await_restart(Context& ctx, const hid::HidInterface& found, units::RestartWatcher& watcher,
                                 bool bootloader) {
    log::info("waiting for {} to {}", unit_text(found), bootloader ? "leave the HID bus" : "come back");
    const units::UnitSelector unit = same_unit(found);
    const auto timed_out = DeviceError::message(bootloader ? "timed out waiting for the device to leave the HID bus"
                                                           : "timed out waiting for the device to come back");
    auto left = watcher.await_departure(unit);
    if (!left) return std::unexpected(left.error());
    if (!*left) return std::unexpected(timed_out);
    if (!bootloader) {
        auto back = watcher.await_return(unit);
        if (!back) return std::unexpected(back.error());
        if (!*back) return std::unexpected(timed_out);
    }
    (void)ctx.out.write(bootloader ? "Device left the HID bus.\n" : "Device is back.\n");
    (void)ctx.out.flush();
    return {};
}

}  // namespace

DeviceResult<void> reset(Context& ctx, const units::UnitSelector& selector, const ResetArgs& args) {
    auto found = units::find_device(ctx.hid, selector, shared::hid::command_usage);
    if (!found) return std::unexpected(found.error());
    WaitProgress progress{std::string(wait_label(args.bootloader))};
    units::RestartWatcher watcher(ctx.hid, &progress);
    // Watched before the command, so that the wait sees the unit go even when
    // it is listed again before anyone looks.
    if (args.wait) {
        if (auto watching = watcher.watch(*found); !watching) return watching;
    }
    if (auto sent = units::reboot(ctx.hid, *found, args.bootloader); !sent) return sent;
    announce(ctx.out, args.bootloader);
    if (!args.wait) return {};
    return await_restart(ctx, *found, watcher, args.bootloader);
}

}  // namespace vorl::cli
