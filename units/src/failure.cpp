/*
 * Builds the failure values that the unit operations return, gives kinds and operations their text
 * keys, and passes notices to one handler shared by the whole program. An error of the HID layer
 * is sorted into a kind but also kept whole, and is_gone later looks at that kept error.
 */
#include <units/failure.hpp>

#include <units/notices.hpp>

namespace vorl::units {

namespace {

// Created empty on first use, so it can be set even while other static objects are still being
// built.
NoticeHandler& notice_handler() {
    static NoticeHandler handler;
    return handler;
}

}  // namespace

// Replaces the earlier handler; an empty one turns notices off.
void set_notice_handler(NoticeHandler handler) { notice_handler() = std::move(handler); }

// Runs the handler in the caller's thread before returning. Without a handler the notice is
// dropped.
void notify(const Notice& notice) {
    if (notice_handler()) notice_handler()(notice);
}

// The switch has no default, so compilers can warn when a new kind lacks a case. A value without
// one reads as "io".
std::string_view kind_key(FailureKind kind) {
    switch (kind) {
    case FailureKind::NotFound: return "not_found";
    case FailureKind::Ambiguous: return "ambiguous";
    case FailureKind::Permission: return "permission";
    case FailureKind::Timeout: return "timeout";
    case FailureKind::Disconnected: return "disconnected";
    case FailureKind::Rejected: return "rejected";
    case FailureKind::Protocol: return "protocol";
    case FailureKind::Verification: return "verification";
    case FailureKind::InvalidConfig: return "invalid_config";
    case FailureKind::Cancelled: return "cancelled";
    case FailureKind::EndOfStream: return "end_of_stream";
    case FailureKind::Io: return "io";
    case FailureKind::Locked: return "locked";
    }
    return "io";
}

// Built like kind_key, with "exchange" for a value that has no case.
std::string_view operation_key(Operation operation) {
    switch (operation) {
    case Operation::OpenSource: return "open_source";
    case Operation::List: return "list";
    case Operation::Search: return "search";
    case Operation::Open: return "open";
    case Operation::Exchange: return "exchange";
    case Operation::ReadConfig: return "read_config";
    case Operation::ReadHardware: return "read_hardware";
    case Operation::WriteConfig: return "write_config";
    case Operation::ResetConfig: return "reset_config";
    case Operation::Reboot: return "reboot";
    case Operation::AwaitConfig: return "await_config";
    case Operation::AwaitLeaving: return "await_leaving";
    case Operation::AwaitReturn: return "await_return";
    case Operation::ReadTelemetry: return "read_telemetry";
    case Operation::Lock: return "lock";
    }
    return "exchange";
}

Failure failure(FailureKind kind, Operation operation) {
    Failure made;
    made.kind = kind;
    made.operation = operation;
    return made;
}

// Starts from Io and narrows it where the layer's error says more. A message becomes Rejected only
// if it is a refusal, and an error of kind Other becomes Permission only if access was denied; the
// rest stay Io.
Failure from_layer(const DeviceError& error, Operation operation) {
    Failure made = failure(FailureKind::Io, operation);
    switch (error.kind()) {
    case DeviceError::Kind::Disconnected: made.kind = FailureKind::Disconnected; break;
    case DeviceError::Kind::NotConnected: made.kind = FailureKind::NotFound; break;
    case DeviceError::Kind::Message:
        if (error.is_refused()) made.kind = FailureKind::Rejected;
        break;
    case DeviceError::Kind::Other:
        if (error.is_denied()) made.kind = FailureKind::Permission;
        break;
    }
    made.layer = error;
    return made;
}

// Asks the layer's error, not the failure's own kind: a NotFound made without a layer error does
// not count as gone.
bool is_gone(const Failure& failure) {
    return failure.layer && (failure.layer->kind() == DeviceError::Kind::Disconnected ||
                             failure.layer->kind() == DeviceError::Kind::NotConnected);
}

}  // namespace vorl::units
