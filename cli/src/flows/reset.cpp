#include <cli/flows/reset.hpp>

#include <shared/interfaces.hpp>

#include <cli/discovery.hpp>
#include <log/log.hpp>
#include <cli/transport.hpp>

namespace vorl {

using shared::hid::command::CommandKind;

DeviceResult<void> reset(Context& ctx, UsbVidPid device, const cli::ResetArgs& args) {
    auto found = find_device(ctx.hid, device, shared::hid::command_usage);
    if (!found) return std::unexpected(found.error());
    auto handle = ctx.hid.open_feature(*found);
    if (!handle) return std::unexpected(handle.error());
    const auto kind = args.bootloader ? CommandKind::Bootloader : CommandKind::Reset;
    auto sent = send_command(**handle, 0, kind, {});
    // A device that drops off the bus while restarting has done what was asked.
    if (!sent && sent.error().kind() != DeviceError::Kind::Disconnected &&
        sent.error().kind() != DeviceError::Kind::NotConnected) {
        return std::unexpected(sent.error());
    }
    if (args.bootloader) {
        log::info("requested bootloader reboot");
        (void)ctx.out.write("Rebooting into bootloader...\n");
    } else {
        log::info("requested reboot");
        (void)ctx.out.write("Rebooting...\n");
    }
    (void)ctx.out.flush();
    return {};
}

}  // namespace vorl
