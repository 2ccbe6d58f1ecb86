// What went wrong in an operation on a unit, as a value: a kind, the unit
// and the operation it concerns, and the facts a caller may want, made where
// the failure happens. No words are made here: each front end (the command
// line, the C library, the Python package) words a failure its own way. The
// HID access layer fails with its own DeviceError; this layer keeps that
// value as a fact of the failure it turns it into.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <shared/command.hpp>
#include <shared/config/tag.hpp>
#include <shared/config/tlv.hpp>

#include <hid/device_error.hpp>
#include <hid/usb_vid_pid.hpp>
#include <units/unit_choice.hpp>

namespace vorl::units {

enum class FailureKind {
    NotFound,       // no unit matches, or the interface was not there to open
    Ambiguous,      // several units match where one must
    Permission,     // the system refused to open an interface for this user
    Timeout,        // the unit did not answer, leave or come back in time
    Disconnected,   // the unit went away during the operation
    Rejected,       // the unit refused the request (Nack), or a replay cannot do it
    Protocol,       // the unit's answer cannot be understood
    Verification,   // the unit came back, but not with what was written
    InvalidConfig,  // a change refused before anything is written
    Cancelled,      // the caller stopped the wait
    EndOfStream,    // a telemetry stream ended (see StreamEnd)
    Io,             // any other failure of the HID layer, a file or a recording
    Locked,         // another process holds the unit's lock (`holder`) past the wait
};

// The key of a kind, the same in every language: "not_found", "timeout", ...
std::string_view kind_key(FailureKind kind);

// What the failed operation was.
enum class Operation {
    OpenSource,  // opening the machine's devices, the virtual device or a recording
    List,        // listing the units present
    Search,      // finding the chosen unit's interface
    Open,        // opening an interface
    Exchange,    // a request and its answer on the command interface
    ReadConfig,
    ReadHardware,
    WriteConfig,   // the checks, replacements and commit of a configuration update
    ResetConfig,   // restoring the defaults
    Reboot,        // the Reset or Bootloader command
    AwaitConfig,   // the wait until the restarted unit holds what was planned
    AwaitLeaving,  // the wait until a unit rebooted into its bootloader has left
    AwaitReturn,   // the wait until a rebooted unit has left and is back
    ReadTelemetry,
    Lock,  // taking a unit's lock
};

std::string_view operation_key(Operation operation);

// Which exchange of a hardware request failed, where the two are told apart.
enum class HardwareStep { None, Request, Answer };

// An answer that cannot be understood, by what was wrong with it.
enum class ProtocolFault {
    None,
    PayloadTooLarge,     // a command longer than a message may be
    NoResponse,          // no answer within the response timeout (kind Timeout)
    BadHeader,           // the report has no valid header
    BadLength,           // the header claims more bytes than the report holds
    BadKind,             // an answer of no known kind
    UnexpectedData,      // data where an Ack was awaited
    BadChunk,            // a chunk that does not fit the message
    InconsistentLength,  // chunks that disagree about the message's length
    UnexpectedResponse,  // an answer of another kind than the one awaited
    BadConfig,           // a configuration snapshot that does not decode (`detail`)
    BadHardware,         // hardware information that does not decode (`detail`)
};

// A field of a planned configuration that breaks the device's rules.
struct FieldProblem {
    enum class What {
        NumberSize,  // a 16-bit number of `size` bytes
        ZeroId,      // 0x0000
        Empty,
        TooLong,       // `size` bytes, more than `limit`
        TooManyUnits,  // `size` UTF-16 units, more than `limit`
    };
    shared::config::ConfigTag tag;
    What what = What::Empty;
    std::size_t size = 0;
    std::size_t limit = 0;
    friend bool operator==(const FieldProblem&, const FieldProblem&) = default;
};

// Why a configuration change was refused before anything was written.
enum class ConfigFault {
    None,
    BadValue,        // a value the list cannot hold (`field`, `detail`)
    TooLarge,        // the list grows beyond what the unit stores (`detail`)
    Invalid,         // the planned list breaks the rules (`problems`, `detail`)
    InvalidDefault,  // the defaults made of the hardware identifier (`detail`)
    SerialTaken,     // another unit present has the serial (`sharing_paths`)
};

// How a telemetry stream ended, for EndOfStream.
enum class StreamEnd { None, Silence, RecordingEnded, FailedRead, UnusableReport };

// What a caller might do about it; the front end words it with its own means.
enum class Hint {
    None,
    ChooseAmongSerials,    // several units match: choose one of `serials`
    AllowDuplicateSerial,  // the serial may be given to this unit all the same
    UnitUnderOtherId,      // the unit is present under one of `other_ids`
};

// Who holds a unit's lock: the program, its process ID, and since when
// (RFC 3339, UTC), as the holder wrote them.
struct LockHolder {
    std::string program;
    std::int64_t pid = 0;
    std::string since;
    friend bool operator==(const LockHolder&, const LockHolder&) = default;
};

// The unit a failure concerns, as far as it is known.
struct UnitRef {
    std::string serial;
    std::string location;
    std::string path;
    friend bool operator==(const UnitRef&, const UnitRef&) = default;
};

struct Failure {
    FailureKind kind = FailureKind::Io;
    Operation operation = Operation::Exchange;
    UnitRef unit{};
    Hint hint = Hint::None;

    // The HID layer's own error, when the failure is one of it.
    std::optional<DeviceError> layer{};
    // The words of the part below that found the fault (a decoder, a
    // recording's reader), when they are all there is.
    std::string detail{};

    // A search: what was looked for, and what is there instead.
    UsbVidPid id{};
    std::uint16_t usage = 0;
    UnitChoice choice{};
    std::vector<UsbVidPid> other_ids{};  // IDs with a matching unit, when none is under `id`
    std::vector<std::string> serials{};  // of the units present, each once
    std::size_t matching = 0;            // units that match, for Ambiguous
    // The source can never offer the interface; `detail` says why.
    bool never_listed = false;
    // The recording to replay is no file; `detail` is its name.
    bool no_such_recording = false;

    // The exchange: the Nack's code, what was wrong with an answer.
    std::optional<shared::hid::command::NackCode> nack{};
    ProtocolFault protocol = ProtocolFault::None;
    HardwareStep hardware_step = HardwareStep::None;

    // A configuration refused, and a restart waited for.
    ConfigFault config = ConfigFault::None;
    std::optional<shared::config::ConfigTag> field{};
    std::vector<FieldProblem> problems{};
    std::string taken_serial{};                // SerialTaken: the serial asked for
    std::vector<std::string> sharing_paths{};  // SerialTaken: the other units that have it
    // The entries planned, and those the unit reported when it came back
    // with others (absent when it never answered).
    std::vector<shared::config::Tlv> expected{};
    std::optional<std::vector<shared::config::Tlv>> reported{};
    std::chrono::milliseconds waited{0};

    // A telemetry stream.
    StreamEnd stream_end = StreamEnd::None;
    std::size_t received = 0;             // reports received before the end
    std::optional<std::size_t> wanted{};  // of how many

    // Locked: who holds the lock, when it says (`waited` is the wait).
    std::optional<LockHolder> holder{};

    friend bool operator==(const Failure&, const Failure&) = default;
};

template <class T>
using Result = std::expected<T, Failure>;

Failure failure(FailureKind kind, Operation operation);

// A failure of the HID layer met in `operation`: gone (Disconnected, or
// NotFound for an interface not there to open), refused (Permission),
// a replay that cannot do it (Rejected), anything else Io.
Failure from_layer(const DeviceError& error, Operation operation);

// For `return std::unexpected(...)` of a layer's error.
inline std::unexpected<Failure> layer_failure(const DeviceError& error, Operation operation) {
    return std::unexpected(from_layer(error, operation));
}

// Whether the unit went away (a layer's Disconnected or NotConnected).
bool is_gone(const Failure& failure);

}  // namespace vorl::units
