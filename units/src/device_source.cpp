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

namespace {

Result<std::unique_ptr<hid::HidAccess>> within(DeviceResult<std::unique_ptr<hid::HidAccess>> opened) {
    if (!opened) return layer_failure(opened.error(), Operation::OpenSource);
    return std::move(*opened);
}

}  // namespace

DeviceSource source_from_environment() {
    const char* named = std::getenv("VORL_VIRTUAL_DEVICE");
    if (named == nullptr || *named == '\0') return SystemDevices{};
    std::error_code ignored;
    if (std::filesystem::is_regular_file(named, ignored) || std::string_view(named).ends_with(".rec")) {
        return Replay{named};
    }
    return VirtualDevice{named};
}

Result<std::unique_ptr<hid::HidAccess>> open_source(const DeviceSource& source) {
    if (const auto* replay = std::get_if<Replay>(&source)) {
        // A recording's name that is no file must not become a fresh virtual unit.
        std::error_code ignored;
        if (!std::filesystem::is_regular_file(replay->recording, ignored)) {
            Failure missing = failure(FailureKind::Io, Operation::OpenSource);
            missing.detail = replay->recording;
            missing.no_such_recording = true;
            return std::unexpected(std::move(missing));
        }
        log::info("replaying the recording {} (VORL_VIRTUAL_DEVICE)", replay->recording);
        return within(hid::make_replay_access(replay->recording));
    }
    if (const auto* virtual_device = std::get_if<VirtualDevice>(&source)) {
        log::info("using the virtual device in {} (VORL_VIRTUAL_DEVICE)", virtual_device->folder);
        return within(hid::make_virtual_access(virtual_device->folder));
    }
    return within(hid::make_system_access());
}

}  // namespace vorl::units
