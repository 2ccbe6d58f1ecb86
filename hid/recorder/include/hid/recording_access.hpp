// Recording a unit: a HidAccess that hands every call on to another and
// writes what passes on the unit's interfaces to a recording file
// (hid/recording_format.hpp): each input report read, each feature report
// written, with the time since the recording started, and the interface
// going away.
// Decoded values go beside them as comments: the command and answer kinds
// and headers, and a telemetry report whenever its state or one of its error
// counters differs from the one before.
//
// Once the file cannot be written, every read and write fails with its
// error, so whatever runs over this access stops.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <hid/hid_access.hpp>
#include <hid/recording_file.hpp>
#include <hid/recording_format.hpp>
#include <hid/time_source.hpp>

namespace vorl::hid {

class Recorder;

class RecordingAccess final : public HidAccess {
public:
    // Writes the file's head: a comment (the tool's version, the system and
    // the UTC time the recording started), then each of the unit's interfaces
    // (in the order given) with its identity and report descriptor: the
    // system's (`inner.report_descriptor`), else the one a VORL interface's
    // usage implies, else a bare collection of its usage; a comment says which.
    static DeviceResult<std::unique_ptr<RecordingAccess>> start(HidAccess& inner, const std::vector<HidInterface>& unit,
                                                                RecordingFile& file,
                                                                TimeSource time = steady_time_source());
    ~RecordingAccess() override;

    DeviceResult<std::vector<HidInterface>> enumerate() override;
    DeviceResult<std::unique_ptr<InputReader>> open_input(const HidInterface& device) override;
    DeviceResult<std::unique_ptr<FeatureWriter>> open_feature(const HidInterface& device) override;
    std::optional<std::vector<std::uint8_t>> report_descriptor(const HidInterface& device) override;
    std::optional<std::vector<UsbDevice>> usb_devices() override;
    std::optional<std::string> never_listed(std::uint16_t usage) override;

    // Writes an event line: what happened to the unit now, in words.
    DeviceResult<void> note(std::string_view text);
    // The input reports and event lines written so far.
    std::uint64_t input_reports() const;
    std::uint64_t events() const;

    // Ends the file with a summary comment and closes it; the first write
    // failure of the whole recording, if any.
    DeviceResult<void> finish();

private:
    RecordingAccess(HidAccess& inner, std::shared_ptr<Recorder> recorder);
    HidAccess& inner_;
    std::shared_ptr<Recorder> recorder_;
};

}  // namespace vorl::hid
