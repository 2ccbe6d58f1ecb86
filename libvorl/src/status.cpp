#include "status.hpp"

#include <array>
#include <utility>

#include <fmt/format.h>

#include <vorl/vorl.h>

#include <units/restart_watcher.hpp>
#include <units/selection.hpp>

namespace vorl::c_api {

namespace {

thread_local std::string last_failure;

struct Wording {
    std::string_view start;
    std::int32_t status;
};

// The tool's own messages, by the words they begin with. Wrapping messages
// ("hardware data failed: ...") are looked through first.
constexpr std::array wrappers{std::string_view("hardware command write failed: "),
                              std::string_view("hardware data failed: ")};
constexpr std::array wordings{
    Wording{units::not_found_text, VORL_E_NOT_FOUND},
    Wording{"device rejected command", VORL_E_REJECTED},
    Wording{"a replayed unit cannot be changed", VORL_E_REJECTED},
    Wording{units::wait_cancelled_text, VORL_E_CANCELLED},
    Wording{"configuration verification failed", VORL_E_VERIFICATION},
    Wording{"timed out", VORL_E_TIMEOUT},
    Wording{"device disconnected", VORL_E_DISCONNECTED},
    Wording{"device not connected", VORL_E_DISCONNECTED},
    // A change the plan refuses before anything is written.
    Wording{"invalid value for ", VORL_E_INVALID_CONFIG},
    Wording{"invalid configuration: ", VORL_E_INVALID_CONFIG},
    Wording{"invalid default configuration: ", VORL_E_INVALID_CONFIG},
    Wording{"config too large", VORL_E_INVALID_CONFIG},
    Wording{"serial ", VORL_E_INVALID_CONFIG},  // "serial S is already used by another unit; ..."
    // Answers that cannot be understood.
    Wording{"invalid ", VORL_E_PROTOCOL},
    Wording{"inconsistent response length", VORL_E_PROTOCOL},
    Wording{"unexpected data", VORL_E_PROTOCOL},
    Wording{"unexpected response", VORL_E_PROTOCOL},
    Wording{"command payload too large", VORL_E_PROTOCOL},
};

std::int32_t message_status(std::string_view text) {
    for (const std::string_view wrapper : wrappers) {
        if (text.starts_with(wrapper)) return message_status(text.substr(wrapper.size()));
    }
    for (const Wording& wording : wordings) {
        if (text.starts_with(wording.start)) return wording.status;
    }
    return VORL_E_IO;
}

}  // namespace

std::int32_t status_of(const DeviceError& error) {
    switch (error.kind()) {
    case DeviceError::Kind::Disconnected: return VORL_E_DISCONNECTED;
    case DeviceError::Kind::NotConnected: return VORL_E_NOT_FOUND;
    case DeviceError::Kind::Other: return error.is_denied() ? VORL_E_PERMISSION : VORL_E_IO;
    case DeviceError::Kind::Message: return message_status(error.text());
    }
    return VORL_E_IO;
}

std::int32_t fail(std::int32_t status, std::string text) {
    last_failure = std::move(text);
    return status;
}

std::int32_t fail(const DeviceError& error) { return fail(status_of(error), error.debug()); }

const std::string& last_error() { return last_failure; }

std::int32_t bad_handle(std::string_view type) {
    return fail(VORL_E_BAD_HANDLE, fmt::format("bad handle: not an open {}", type));
}

std::int32_t invalid(std::string_view what) { return fail(VORL_E_INVALID_ARGUMENT, std::string(what)); }

std::int32_t unknown_size(std::string_view type) {
    return fail(VORL_E_VERSION, fmt::format("{}.struct_size is not one this library knows", type));
}

std::int32_t too_small(std::size_t needed) {
    return fail(VORL_E_BUFFER_TOO_SMALL, fmt::format("buffer too small: {} bytes needed", needed));
}

}  // namespace vorl::c_api
