// The replay HID backend: one unit as a recording
// (hid/recording_format.hpp) saw it.
// It lists each recorded interface with its recorded identity and path, and
// the usage page and usage of its descriptor. An interface on which the host
// wrote feature reports answers them: each request is looked up in the
// recording (the same bytes apart from the sequence number, searched onwards
// from the previous match and then from the start) and the input reports
// that followed it are its answer, their sequence numbers moved as far as
// the request's. Any other interface, and the VORL telemetry interface
// whatever was written to it, streams its input reports, from the
// first each time it is opened, at the recorded pace or as fast as they are
// read. Where the recording saw an interface go, its device goes when the
// replay gets there: every interface with the same IDs, serial number and
// location fails as Disconnected and leaves the listing, for good.
// A replayed unit cannot be changed: commands that would change a device are
// refused, and the recording is never written. A recording made without one
// of the two VORL interfaces says so (never_listed), and so does one whose
// command interface was never used, when it is opened for commands.
// A recording read from a file costs memory for its interfaces and its
// command exchanges, not for its telemetry: each stream reads its reports
// from the file as they are due. Every handle ends (InputReader::ended) when
// its interface's recording has played to its end, an interface that
// answers requests too.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include <hid/hid_access.hpp>
#include <hid/recording_format.hpp>
#include <hid/time_source.hpp>

namespace vorl::hid {

// The most top-level collections a recorded descriptor may have (each is a
// listing entry).
inline constexpr std::size_t usages_max = 16;

struct ReplaySettings {
    bool paced = true;      // false: each report as soon as it is read
    std::string name = {};  // the file, as the user named it, for messages
};

// The recording in `file` (text or gzip-compressed), read through once here
// and paced unless VORL_VIRTUAL_RATE is 0. A file that cannot be read or
// parsed, or that holds more than the limits allow, is a Message error naming
// it, the line and the reason; a last line cut short is a warning, and the
// rest replays.
DeviceResult<std::unique_ptr<HidAccess>> make_replay_access(const std::filesystem::path& file);
// A recording given whole (trusted: it is held as it is).
std::unique_ptr<HidAccess> make_replay_access(recording::Recording recording, ReplaySettings settings,
                                              TimeSource time = steady_time_source());

}  // namespace vorl::hid
