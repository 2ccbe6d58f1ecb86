// The HID access layer: the one interface between the tool and the HID
// devices of the machine. Three backends implement it, each a library of its
// own: the machine's own devices (hid/system_access.hpp), the virtual device
// (a VORL device emulated in software, hid/virtual_access.hpp) and a
// recording played back (hid/replay_access.hpp). The recorder
// (hid/recording_access.hpp) implements it too, as a decorator: it hands
// every call on to another access and writes down what passes.
// Code that uses an access never asks which of them it is.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <hid/device_error.hpp>

namespace vorl::hid {

// One HID interface (top-level collection) of a device, as enumerated.
struct HidInterface {
    std::uint16_t vendor_id = 0;
    std::uint16_t product_id = 0;
    std::uint16_t usage_page = 0;
    std::uint16_t usage = 0;
    std::string name;  // the product string
    std::optional<std::string> manufacturer;
    std::optional<std::string> serial;
    std::string path;  // the platform's identifier, used to open it
    // Where the device is plugged in, the same for all its interfaces and
    // across its restarts: the USB port path on Linux ("1-2.3"), the USB
    // device's location path on Windows, the unit's state folder for the
    // virtual device. Empty when the system gives none.
    std::string location;
};

// A USB device as the system lists it, whether or not it has HID interfaces.
struct UsbDevice {
    std::uint16_t vendor_id = 0;
    std::uint16_t product_id = 0;
    std::optional<std::string> serial;
    std::string location;  // as HidInterface::location
};

// An open handle for reading input reports. Closed when destroyed.
class InputReader {
public:
    virtual ~InputReader() = default;
    // Reads one input report into `buffer` (data without a report-ID byte, cut
    // to the buffer). Yields the byte count, or nothing when `timeout` passed
    // without a report.
    virtual DeviceResult<std::optional<std::size_t>> read(std::span<std::uint8_t> buffer,
                                                          std::chrono::milliseconds timeout) = 0;

    // ---- Optional, answered by a replay only ----
    // Whether no report will ever come on this handle again: a recording
    // played to its end. A live device never ends; it goes silent or away.
    virtual bool ended() const { return false; }
    // When the last report read was recorded, since the recording started.
    virtual std::optional<std::chrono::microseconds> recorded_at() const { return std::nullopt; }
};

// An open handle for writing feature reports. Closed when destroyed.
class FeatureWriter {
public:
    virtual ~FeatureWriter() = default;
    // Writes one feature report; byte 0 is the report ID (0 here).
    virtual DeviceResult<void> write(std::span<const std::uint8_t> report) = 0;
};

class HidAccess {
public:
    virtual ~HidAccess() = default;
    // A fresh listing of the interfaces present; entries whose attributes
    // cannot be read are left out.
    virtual DeviceResult<std::vector<HidInterface>> enumerate() = 0;
    virtual DeviceResult<std::unique_ptr<InputReader>> open_input(const HidInterface& device) = 0;
    virtual DeviceResult<std::unique_ptr<FeatureWriter>> open_feature(const HidInterface& device) = 0;

    // ---- Optional operations ----
    // What only some backends can answer. Each answers nothing unless the
    // backend overrides it: nothing means the backend cannot tell, not that
    // there is nothing.

    // The interface's report descriptor as the system holds it, for a
    // recording (the system backend on Linux, a replay).
    virtual std::optional<std::vector<std::uint8_t>> report_descriptor(const HidInterface&) { return std::nullopt; }
    // The USB devices present, HID or not, to tell a device the system made
    // no HID interface of from one that is not plugged in (the system
    // backends).
    virtual std::optional<std::vector<UsbDevice>> usb_devices() { return std::nullopt; }
    // Why no interface with this usage (on a vendor usage page) will ever be
    // listed, in plain words, when the backend knows that it never will: a
    // replay of a recording made without one.
    virtual std::optional<std::string> never_listed(std::uint16_t /*usage*/) { return std::nullopt; }
    // Whether a handle it opened may be read on one thread while another
    // thread lists and opens: the machine's own devices, a handle each. The
    // software backends keep one state for all their handles and answer no.
    virtual bool independent_handles() const { return false; }
};

}  // namespace vorl::hid
