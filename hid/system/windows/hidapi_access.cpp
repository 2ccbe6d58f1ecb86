// The production backend on Windows: the system's HID devices through
// hidapi's Windows backend, over the HID class driver that every Windows has
// (no driver to install). As in the Linux flavour, hidapi's failures become
// DeviceError values: a device that went away during an operation is
// Disconnected, one that was not there to begin with NotConnected, anything
// else Other with hidapi's own text, copied at once because hidapi owns and
// reuses that string.
//
// Which Windows errors mean "gone":
// - Verified under Wine 8.0: enumeration with no device present, and opening
//   a path that names no device (ERROR_FILE_NOT_FOUND -> NotConnected); see
//   tests/hidapi_access_test.cpp.
// - Seen under Wine 8.0 with a device on its hidraw bus (the VM's wine
//   stage): a read of a device that has just gone fails with
//   ERROR_ACCESS_DENIED, which does not say "gone" by itself; the path that
//   no longer opens does.
// - Assumed from Microsoft's documentation of the HID class driver and from
//   hidapi's users' reports, not observed here: a device unplugged during a
//   read or a feature write fails with ERROR_DEVICE_NOT_CONNECTED, or
//   ERROR_GEN_FAILURE / ERROR_OPERATION_ABORTED while the USB stack tears the
//   device down; a removed device's path no longer opens (ERROR_FILE_NOT_FOUND,
//   ERROR_PATH_NOT_FOUND, ERROR_NO_SUCH_DEVICE, ERROR_DEV_NOT_EXIST).
//
// hidapi 0.13 gives no location; usb_location.hpp asks the system for it.
#include <hidapi/hidapi.h>

#include <windows.h>
extern "C" {
#include <hidsdi.h>
}

#include <algorithm>
#include <charconv>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include <hid/system_access.hpp>
#include <log/log.hpp>
#include <shared/utf8.hpp>

#include "device_gone.hpp"

#include "usb_location.hpp"
#include "wide_text.hpp"

namespace vorl::hid {
namespace {

constexpr std::string_view log_target = "vorl_cli::hid";

// hidapi hands out UTF-16 here (wchar_t is 16 bits on Windows), converted
// by the one rule of <shared/utf8.hpp>.
std::string to_utf8(const wchar_t* text) {
    if (text == nullptr) return {};
    const std::wstring_view wide(text);
    return shared::utf8_from_utf16(std::u16string(wide.begin(), wide.end()));
}

std::optional<std::string> optional_utf8(const wchar_t* text) {
    if (text == nullptr) return std::nullopt;
    return to_utf8(text);
}

// hidapi 0.13 formats a failed system call as "<call>: (0x%08X) <text>";
// the code it carries is the one the call failed with. GetLastError after
// hidapi returns is not reliable: formatting that text runs more calls.
DWORD system_error_of(std::string_view text, DWORD fallback) {
    const auto start = text.find("(0x");
    if (start == std::string_view::npos || text.size() < start + 11) return fallback;
    DWORD code = 0;
    const char* first = text.data() + start + 3;
    const auto [end, error] = std::from_chars(first, first + 8, code, 16);
    return error == std::errc{} && end == first + 8 ? code : fallback;
}

std::string error_text(hid_device* device, DWORD saved) {
    std::string text = to_utf8(hid_error(device));
    if (text.empty() || text == "Success") text = std::system_category().message(static_cast<int>(saved));
    return text;
}

// "The device does not exist": in the system's table, not in MinGW's headers.
constexpr DWORD error_no_such_device = 433;

bool means_gone(DWORD code) {
    switch (code) {
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_GEN_FAILURE:
    case ERROR_OPERATION_ABORTED:
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case error_no_such_device:
    case ERROR_DEV_NOT_EXIST: return true;
    default: return false;
    }
}

// An interface's path opens, without asking for any access, while its
// device is present; a departing device may still be listed for a moment
// after a failed feature write (device_gone_soon).
PresenceCheck path_opens(const std::string& path) {
    return [&path] {
        const HANDLE handle = ::CreateFileW(to_wide(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                            OPEN_EXISTING, 0, nullptr);
        if (handle == INVALID_HANDLE_VALUE) return !means_gone(::GetLastError());
        ::CloseHandle(handle);
        return true;
    };
}

// The length of the interface's feature reports as its report descriptor
// declares it, report-ID byte included: 64 for a VORL command interface
// (63 bytes of report, no report ID).
std::optional<std::size_t> declared_feature_length(const std::string& path) {
    const HANDLE handle =
        ::CreateFileW(to_wide(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
    std::optional<std::size_t> length;
    PHIDP_PREPARSED_DATA data = nullptr;
    if (::HidD_GetPreparsedData(handle, &data)) {
        HIDP_CAPS caps{};
        if (::HidP_GetCaps(data, &caps) == HIDP_STATUS_SUCCESS) length = caps.FeatureReportByteLength;
        ::HidD_FreePreparsedData(data);
    }
    ::CloseHandle(handle);
    return length;
}

class HidapiReader final : public InputReader {
public:
    HidapiReader(hid_device* device, std::string path) : device_(device), path_(std::move(path)) {}
    ~HidapiReader() override { hid_close(device_); }
    HidapiReader(const HidapiReader&) = delete;
    HidapiReader& operator=(const HidapiReader&) = delete;

    // Unlike the hidraw reader, nothing here asks whether the device has gone
    // before reading: every report the system hands out is returned, and only a
    // read that fails is looked at. Whether reports queued for a device that
    // has just gone are still handed out is the HID class driver's choice, not
    // this backend's (under Wine 8.0 a read after the removal fails with
    // ERROR_ACCESS_DENIED; whether a report queued just before is lost there
    // was not observed).
    DeviceResult<std::optional<std::size_t>> read(std::span<std::uint8_t> buffer,
                                                  std::chrono::milliseconds timeout) override {
        const int n = hid_read_timeout(device_, buffer.data(), buffer.size(), static_cast<int>(timeout.count()));
        const DWORD saved = ::GetLastError();
        if (n > 0) return static_cast<std::size_t>(n);
        if (n == 0) return std::nullopt;
        const std::string text = error_text(device_, saved);
        log::debug_to(log_target, "read of {} failed: {}", path_, text);
        if (device_gone(means_gone(system_error_of(text, saved)), path_opens(path_))) {
            return std::unexpected(DeviceError::disconnected());
        }
        return std::unexpected(DeviceError::other(text));
    }

private:
    hid_device* device_;
    std::string path_;
};

class HidapiWriter final : public FeatureWriter {
public:
    HidapiWriter(hid_device* device, std::string path, std::optional<std::size_t> feature_length)
        : device_(device), path_(std::move(path)), feature_length_(feature_length) {}
    ~HidapiWriter() override { hid_close(device_); }
    HidapiWriter(const HidapiWriter&) = delete;
    HidapiWriter& operator=(const HidapiWriter&) = delete;

    DeviceResult<void> write(std::span<const std::uint8_t> report) override {
        // HidD_SetFeature refuses fewer bytes than the declared length (hidapi
        // pads a shorter report with zeros); more than that are cut here, so
        // that the driver gets exactly the length the device declared.
        if (feature_length_ && report.size() > *feature_length_) report = report.first(*feature_length_);
        const int n = hid_send_feature_report(device_, report.data(), report.size());
        const DWORD saved = ::GetLastError();
        if (n >= 0) return {};
        const std::string text = error_text(device_, saved);
        log::debug_to(log_target, "feature write to {} failed: {}", path_, text);
        if (device_gone_soon(means_gone(system_error_of(text, saved)), path_opens(path_))) {
            return std::unexpected(DeviceError::disconnected());
        }
        return std::unexpected(DeviceError::other(text));
    }

private:
    hid_device* device_;
    std::string path_;
    std::optional<std::size_t> feature_length_;
};

class HidapiAccess final : public HidAccess {
public:
    HidapiAccess() = default;
    ~HidapiAccess() override { hid_exit(); }
    HidapiAccess(const HidapiAccess&) = delete;
    HidapiAccess& operator=(const HidapiAccess&) = delete;

    DeviceResult<std::vector<HidInterface>> enumerate() override {
        std::vector<HidInterface> found;
        hid_device_info* list = hid_enumerate(0, 0);
        for (const hid_device_info* d = list; d != nullptr; d = d->next) {
            if (d->path == nullptr) continue;
            found.push_back(HidInterface{
                .vendor_id = d->vendor_id,
                .product_id = d->product_id,
                .usage_page = d->usage_page,
                .usage = d->usage,
                .name = to_utf8(d->product_string),
                .manufacturer = optional_utf8(d->manufacturer_string),
                .serial = optional_utf8(d->serial_number),
                .path = d->path,
                .location = usb_location(d->path),
            });
        }
        hid_free_enumeration(list);
        return found;
    }

    DeviceResult<std::unique_ptr<InputReader>> open_input(const HidInterface& device) override {
        auto handle = open(device);
        if (!handle) return std::unexpected(handle.error());
        return std::make_unique<HidapiReader>(*handle, device.path);
    }

    DeviceResult<std::unique_ptr<FeatureWriter>> open_feature(const HidInterface& device) override {
        auto handle = open(device);
        if (!handle) return std::unexpected(handle.error());
        const auto length = declared_feature_length(device.path);
        log::debug_to(log_target, "feature reports of {}: {}", device.path,
                      length ? std::to_string(*length) + " bytes" : std::string("length unknown"));
        return std::make_unique<HidapiWriter>(*handle, device.path, length);
    }

    std::optional<std::vector<UsbDevice>> usb_devices() override { return list_usb_devices(); }
    bool independent_handles() const override { return true; }

private:
    static DeviceResult<hid_device*> open(const HidInterface& device) {
        log::debug_to(log_target, "opening {}", device.path);
        hid_device* handle = hid_open_path(device.path.c_str());
        const DWORD saved = ::GetLastError();
        if (handle != nullptr) return handle;
        const std::string text = error_text(nullptr, saved);
        const DWORD code = system_error_of(text, saved);
        if (means_gone(code)) return std::unexpected(DeviceError::not_connected());
        if (code == ERROR_ACCESS_DENIED) return std::unexpected(DeviceError::denied(text));
        return std::unexpected(DeviceError::other(text));
    }
};

}  // namespace

DeviceResult<std::unique_ptr<HidAccess>> make_system_access() {
    if (hid_init() != 0) return std::unexpected(DeviceError::other(error_text(nullptr, ::GetLastError())));
    return std::make_unique<HidapiAccess>();
}

}  // namespace vorl::hid
