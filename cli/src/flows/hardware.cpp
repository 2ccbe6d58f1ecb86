#include <cli/flows/hardware.hpp>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <cli/byte_lists.hpp>
#include <cli/json.hpp>
#include <cli/terminal_text.hpp>
#include <log/log.hpp>

namespace vorl {

using shared::hardware::HardwareInfo;
using shared::hid::command::CommandKind;
using shared::hid::command::ResponseKind;

namespace {

DeviceError worded(const RequestFailure& failure) {
    const char* step =
        failure.stage == RequestFailure::Stage::Sending ? "hardware command write failed: " : "hardware data failed: ";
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

DeviceResult<void> show_hardware(Context& ctx, const DeviceSelector& device, cli::RecordFormat format) {
    auto session = CommandSession::find_and_open(ctx.hid, device);
    if (!session) return std::unexpected(session.error());
    auto info = read_hardware(*session);
    if (!info) return std::unexpected(info.error());
    log::info("printing hardware info");
    if (format == cli::RecordFormat::Json) {
        print_hardware_json(ctx.out, *info);
    } else {
        print_hardware(ctx.out, *info);
    }
    return {};
}

void print_hardware(Output& out, const HardwareInfo& info) {
    (void)out.write(fmt::format("UUID: {:02X}\nDAC: {}\nFirmware: {}\n", fmt::join(info.uuid, ""),
                                device_text(out, info.dac.as_str()), device_text(out, info.version.as_str())));
    (void)out.flush();
}

void print_hardware_json(Output& out, const HardwareInfo& info) {
    std::string json = fmt::format("{{\"uuid\":\"{:02X}\",\"dac\":", fmt::join(info.uuid, ""));
    append_json_string(json, info.dac.as_str());
    json += ",\"firmware\":";
    append_json_string(json, info.version.as_str());
    json += "}\n";
    (void)out.write(json);
    (void)out.flush();
}

}  // namespace vorl
