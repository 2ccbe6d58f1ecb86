#include <cli/failure_words.hpp>
#include <cli/flows/reset.hpp>

#include <string>

#include <log/log.hpp>

#include <cli/render/progress.hpp>
#include <units/config_round.hpp>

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

std::string wait_label(bool bootloader) {
    return bootloader ? "waiting for the device to leave the HID bus" : "waiting for the device to restart";
}

}  // namespace

DeviceResult<void> reset(Context& ctx, const units::UnitSelector& selector, const ResetArgs& args) {
    WaitProgress progress{wait_label(args.bootloader)};
    auto done = units::reboot_round(ctx.hid, selector, {args.bootloader, args.wait}, &progress,
                                    [&](const hid::HidInterface&) { announce(ctx.out, args.bootloader); });
    if (!done) return failed(done.error());
    if (!args.wait) return {};
    (void)ctx.out.write(args.bootloader ? "Device left the HID bus.\n" : "Device is back.\n");
    (void)ctx.out.flush();
    return {};
}

}  // namespace vorl::cli
