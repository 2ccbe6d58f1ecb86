#include <units/device_source.hpp>

#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include <hid/replay_access.hpp>
#include <hid/system_access.hpp>
#include <hid/virtual_access.hpp>
#include <log/log.hpp>

namespace vorl::units {

DeviceSource source_from_environment() {
    const char* named = std::getenv("VORL_VIRTUAL_DEVICE");
    if (named == nullptr || *named == '\0') return SystemDevices{};
    std::error_code ignored;
    if (std::filesystem::is_regular_file(named, ignored) || std::string_view(named).ends_with(".rec")) {
        return Replay{named};
    }
    return VirtualDevice{named};
}

DeviceResult<std::unique_ptr<hid::HidAccess>> open_source(const DeviceSource& source) {
    if (const auto* replay = std::get_if<Replay>(&source)) {
        // A recording's name that is no file must not become a fresh virtual unit.
        std::error_code ignored;
        if (!std::filesystem::is_regular_file(replay->recording, ignored)) {
            return std::unexpected(DeviceError::message(fmt::format("no such recording: {}", replay->recording)));
        }
        log::info("replaying the recording {} (VORL_VIRTUAL_DEVICE)", replay->recording);
        return hid::make_replay_access(replay->recording);
    }
    if (const auto* virtual_device = std::get_if<VirtualDevice>(&source)) {
        log::info("using the virtual device in {} (VORL_VIRTUAL_DEVICE)", virtual_device->folder);
        return hid::make_virtual_access(virtual_device->folder);
    }
    return hid::make_system_access();
}

}  // namespace vorl::units
