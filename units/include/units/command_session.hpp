// The request/response exchanges on a device's command interface. Commands
// go out as 64-byte feature reports, answers come back as input reports, both
// in chunks with a 7-byte header (<shared/command.hpp>); a sequence number
// ties an answer to its command. A CommandSession owns the opened interface
// (its input reader and its feature writer), numbers the commands it sends,
// and closes the interface when it is dropped.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <vector>

#include <shared/command.hpp>

#include <hid/device_error.hpp>
#include <hid/hid_access.hpp>
#include <hid/usb_vid_pid.hpp>
#include <units/failure.hpp>
#include <units/selection.hpp>

namespace vorl::units {

inline constexpr std::chrono::milliseconds response_timeout{2000};

class CommandSession {
public:
    // Opens the interface for input reports, then for feature reports; the
    // layer's error as an Open failure.
    static Result<CommandSession> open(hid::HidAccess& hid, const hid::HidInterface& interface);

    CommandSession(std::unique_ptr<hid::InputReader> reader, std::unique_ptr<hid::FeatureWriter> writer);

    // A stand-alone request (sequence number 0, empty payload) answered by a
    // message of kind `answer`: send_request, then read_answer, which yields
    // the reassembled payload. Callers that word a failed write and a failed
    // answer differently take the two steps themselves.
    Result<std::vector<std::uint8_t>> request(shared::hid::command::CommandKind kind,
                                              shared::hid::command::ResponseKind answer);
    Result<void> send_request(shared::hid::command::CommandKind kind);
    Result<std::vector<std::uint8_t>> read_answer(shared::hid::command::ResponseKind answer);
    // A stand-alone command (sequence number 0, empty payload) answered by an Ack.
    Result<void> command(shared::hid::command::CommandKind kind);
    // One command of a configuration update, answered by an Ack. The update's
    // commands are numbered 1, 2, ... in the order sent, wrapping from 255 to
    // 0, apart from the stand-alone read before them.
    Result<void> update_command(shared::hid::command::CommandKind kind, std::span<const std::uint8_t> payload = {});

private:
    // Reads off what an earlier exchange of this session left queued.
    void drop_queued();
    Result<void> acknowledged(std::uint8_t seq, shared::hid::command::CommandKind kind,
                              std::span<const std::uint8_t> payload);

    std::unique_ptr<hid::InputReader> reader_;
    std::unique_ptr<hid::FeatureWriter> writer_;
    std::uint8_t last_update_seq_ = 0;
    bool exchanged_ = false;  // a request went out before
};

// A unit's command interface as found, and a session open on it.
struct CommandUnit {
    hid::HidInterface found;
    CommandSession session;
};
// find_device for the command interface, then a session on it; the failures
// of both unchanged.
Result<CommandUnit> open_command(hid::HidAccess& hid, const UnitSelector& selector);

// A command nobody reads the answer of (sequence number 0, empty payload):
// `reset` only writes, because the device restarts at once.
Result<void> send_unanswered(hid::FeatureWriter& writer, shared::hid::command::CommandKind kind);

}  // namespace vorl::units
