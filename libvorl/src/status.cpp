#include "status.hpp"

#include <utility>

#include <fmt/format.h>

#include <vorl/vorl.h>

#include "failure_text.hpp"

namespace vorl::c_api {

namespace {

thread_local std::string last_text;
thread_local std::optional<units::Failure> last_facts;

}  // namespace

std::int32_t status_of(units::FailureKind kind) {
    using units::FailureKind;
    switch (kind) {
    case FailureKind::NotFound: return VORL_E_NOT_FOUND;
    case FailureKind::Ambiguous: return VORL_E_AMBIGUOUS;
    case FailureKind::Permission: return VORL_E_PERMISSION;
    case FailureKind::Timeout: return VORL_E_TIMEOUT;
    case FailureKind::Disconnected: return VORL_E_DISCONNECTED;
    case FailureKind::Rejected: return VORL_E_REJECTED;
    case FailureKind::Protocol: return VORL_E_PROTOCOL;
    case FailureKind::Verification: return VORL_E_VERIFICATION;
    case FailureKind::InvalidConfig: return VORL_E_INVALID_CONFIG;
    case FailureKind::Cancelled: return VORL_E_CANCELLED;
    case FailureKind::EndOfStream: return VORL_E_END_OF_STREAM;
    // The library takes no unit lock yet, so it meets no holder; a lock's
    // failure would be the system's.
    case FailureKind::Locked:
    case FailureKind::Io: return VORL_E_IO;
    }
    return VORL_E_IO;
}

std::int32_t status_of(const DeviceError& error) {
    return status_of(units::from_layer(error, units::Operation::ReadTelemetry).kind);
}

std::int32_t fail(std::int32_t status, std::string text) {
    last_text = std::move(text);
    last_facts.reset();
    return status;
}

std::int32_t fail(const units::Failure& failure) {
    last_text = sentence(failure);
    last_facts = failure;
    return status_of(failure.kind);
}

std::int32_t fail(const DeviceError& error) { return fail(units::from_layer(error, units::Operation::ReadTelemetry)); }

const std::string& last_error() { return last_text; }

const std::optional<units::Failure>& last_failure() { return last_facts; }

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
