#include <cli/render/hardware_text.hpp>

#include <string>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <cli/render/json.hpp>
#include <cli/render/terminal_text.hpp>

namespace vorl::cli {

using shared::hardware::HardwareInfo;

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

}  // namespace vorl::cli
