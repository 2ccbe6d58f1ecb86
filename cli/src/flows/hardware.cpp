#include <cli/flows/hardware.hpp>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <cli/byte_lists.hpp>
#include <log/log.hpp>
#include <cli/transport.hpp>

namespace vorl {

using shared::hardware::HardwareInfo;
using shared::hid::command::CommandKind;
using shared::hid::command::ResponseKind;

DeviceResult<HardwareInfo> read_hardware(hid::InputReader& reader, hid::FeatureWriter& handle) {
    if (auto sent = send_command(handle, 0, CommandKind::Hardware, {}); !sent) {
        return std::unexpected(DeviceError::message("hardware command write failed: " + sent.error().display()));
    }
    auto payload = read_message(reader, 0, ResponseKind::Hardware);
    if (!payload) return std::unexpected(DeviceError::message("hardware data failed: " + payload.error().display()));
    auto info = HardwareInfo::parse(*payload);
    if (!info) return std::unexpected(DeviceError::message("invalid hardware info: " + info.error().message()));
    log::debug("hardware: uuid={} dac={} firmware={}", HexList{info->uuid}, info->dac.as_str(), info->version.as_str());
    return std::move(*info);
}

DeviceResult<void> show_hardware(Context& ctx, UsbVidPid device) {
    auto channel = find_and_open_command(ctx.hid, device);
    if (!channel) return std::unexpected(channel.error());
    auto info = read_hardware(*channel->reader, *channel->handle);
    if (!info) return std::unexpected(info.error());
    log::info("printing hardware info");
    (void)ctx.out.write(fmt::format("UUID: {:02X}\nDAC: {}\nFirmware: {}\n", fmt::join(info->uuid, ""),
                                    info->dac.as_str(), info->version.as_str()));
    (void)ctx.out.flush();
    return {};
}

}  // namespace vorl
