#include <cli/flows/hardware.hpp>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <cli/byte_lists.hpp>
#include <cli/terminal_text.hpp>
#include <log/log.hpp>

namespace vorl {

using shared::hardware::HardwareInfo;
using shared::hid::command::CommandKind;
using shared::hid::command::ResponseKind;

namespace {

DeviceError worded(const RequestFailure& failure) {
    const char* step = failure.stage == RequestFailure::Stage::Sending ? "hardware command write failed: "
                                                                       : "hardware data failed: ";
    return DeviceError::message(step + failure.cause.display());
}

}  // namespace

DeviceResult<HardwareInfo> read_hardware(CommandSession& session) {
    auto payload = session.request(CommandKind::Hardware, ResponseKind::Hardware);
    if (!payload) return std::unexpected(worded(payload.error()));
    auto info = HardwareInfo::parse(*payload);
    if (!info) return std::unexpected(DeviceError::message("invalid hardware info: " + info.error().message()));
    log::debug("hardware: uuid={} dac={} firmware={}", HexList{info->uuid}, info->dac.as_str(), info->version.as_str());
    return std::move(*info);
}

DeviceResult<void> show_hardware(Context& ctx, const DeviceSelector& device) {
    auto session = CommandSession::find_and_open(ctx.hid, device);
    if (!session) return std::unexpected(session.error());
    auto info = read_hardware(*session);
    if (!info) return std::unexpected(info.error());
    log::info("printing hardware info");
    (void)ctx.out.write(fmt::format("UUID: {:02X}\nDAC: {}\nFirmware: {}\n", fmt::join(info->uuid, ""),
                                    device_text(ctx.out, info->dac.as_str()),
                                    device_text(ctx.out, info->version.as_str())));
    (void)ctx.out.flush();
    return {};
}

}  // namespace vorl
