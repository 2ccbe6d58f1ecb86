#include <cli/flows/reset.hpp>

#include <shared/interfaces.hpp>

#include <cli/command_session.hpp>
#include <cli/discovery.hpp>
#include <log/log.hpp>

namespace vorl {

using shared::hid::command::CommandKind;

namespace {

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

}  // namespace

DeviceResult<void> reset(Context& ctx, UsbVidPid device, const cli::ResetArgs& args) {
    auto found = find_device(ctx.hid, device, shared::hid::command_usage);
    if (!found) return std::unexpected(found.error());
    // Only the writer: the answer of a restarting device is never read.
    auto writer = ctx.hid.open_feature(*found);
    if (!writer) return std::unexpected(writer.error());
    const auto kind = args.bootloader ? CommandKind::Bootloader : CommandKind::Reset;
    if (auto sent = send_unanswered(**writer, kind); !sent && !restarted_during_write(sent.error())) {
        return std::unexpected(sent.error());
    }
    announce(ctx.out, args.bootloader);
    return {};
}

}  // namespace vorl
