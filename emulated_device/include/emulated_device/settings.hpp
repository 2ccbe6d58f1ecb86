// How the virtual device behaves, read from the VORL_VIRTUAL_* environment
// variables: how many units sit on the bench, telemetry rate and limit,
// restart delay, one injected fault for tests (on every unit or on one), and
// an optional log of the feature reports it receives.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vorl::emulated {

// The variable naming the state directory; read by whoever picks the backend.
inline constexpr std::string_view state_dir_variable = "VORL_VIRTUAL_DEVICE";
inline constexpr std::string_view rate_variable = "VORL_VIRTUAL_RATE";
inline constexpr std::string_view limit_variable = "VORL_VIRTUAL_LIMIT";
inline constexpr std::string_view restart_variable = "VORL_VIRTUAL_RESTART_MS";
inline constexpr std::string_view fault_variable = "VORL_VIRTUAL_FAULT";
inline constexpr std::string_view wire_variable = "VORL_VIRTUAL_WIRE";
inline constexpr std::string_view units_variable = "VORL_VIRTUAL_UNITS";
inline constexpr std::string_view fault_unit_variable = "VORL_VIRTUAL_FAULT_UNIT";

inline constexpr unsigned max_units = 16;

enum class FaultKind : std::uint8_t {
    None,
    // telemetry
    Silent,        // never sends a telemetry report
    Short,         // every telemetry report is `arg` bytes
    BadState,      // state byte 9
    Vanish,        // gone after `arg` telemetry reports
    Underflow,     // the DAC underflow counter rises every `arg` reports
    UsbUnderflow,  // the USB underflow counter rises every `arg` reports
    // commands
    NoAnswer,
    StaleNoop,     // an answer of another seq and a Noop before each answer
    Nack,          // every answered command refused with code byte `arg`
    RepeatChunk,   // the first chunk of a multi-chunk answer twice
    ChangeTotal,   // the second chunk announces another total_len
    ShortReport,   // a 6-byte answer
    ShortLen,      // an answer shorter than 7 + its len
    Kind9,         // answers of response kind 9
    WrongKind,     // ReadConfig answered with Hardware and vice versa
    OldConfig,     // commit and reset acknowledged, flash write dropped
    OldIdentity,   // new config stored, old vendor/product id after restart
    NeverBack,     // does not come back after a restart
    VanishWrite,   // the first feature write fails and the device restarts
    BigAnswer,     // ReadConfig answered with 65535 bytes
    VanishAnswer,  // gone for good once `arg` answer reports have been read
    // host
    NoAccess,  // the host may not open the interfaces
};

struct Fault {
    FaultKind kind = FaultKind::None;
    std::uint64_t arg = 0;  // N of short:N, vanish:N, underflow:N, usb-underflow:N and vanish-answer:N, B of nack:B
    friend bool operator==(const Fault&, const Fault&) = default;
};

struct Settings {
    unsigned units = 1;                  // 1..max_units, all under the same identity
    std::uint32_t rate = 1000;           // telemetry reports per second; 0 = whenever read
    std::optional<std::uint64_t> limit;  // reports per boot, silence after
    std::chrono::milliseconds restart_delay{500};
    Fault fault;
    std::optional<unsigned> fault_unit;  // the one unit the fault strikes; every unit when unset
    std::optional<std::filesystem::path> wire;
};

// The value of an environment variable, or nothing when it is not set.
using Lookup = std::function<std::optional<std::string>(std::string_view name)>;

// "name" or "name:arg"; the error names VORL_VIRTUAL_FAULT and what was wrong.
std::expected<Fault, std::string> parse_fault(std::string_view text);
// The fault's name as written in VORL_VIRTUAL_FAULT ("none" for no fault).
std::string_view fault_name(FaultKind kind);

// Unset and empty variables take their defaults; an invalid value is an
// error whose text starts with the variable's name.
std::expected<Settings, std::string> settings_from(const Lookup& lookup);
std::expected<Settings, std::string> settings_from_environment();

}  // namespace vorl::emulated
