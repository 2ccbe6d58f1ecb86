// The production backend: the system's HID devices through hidapi (its
// hidraw flavour on Linux), listed by the platform's listing (listing.hpp).
// hidapi's failures become DeviceError values: a device that went away during
// an operation is Disconnected, one that was not there to begin with
// NotConnected, anything else Other with hidapi's own text, copied at once
// because hidapi owns and reuses that string.
#include <hidapi/hidapi.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <thread>

#include <hid/hidapi_access.hpp>
#include <log/log.hpp>

#include "listing.hpp"
#include "wide_text.hpp"

namespace vorl::hid {
namespace {

constexpr std::string_view log_target = "vorl_cli::hid";

std::string error_text(hid_device* device, int saved_errno) {
    std::string text = to_utf8(hid_error(device));
    if (text.empty() || text == "Success") text = std::strerror(saved_errno);
    return text;
}

bool errno_means_gone(int e) { return e == ENODEV || e == EPIPE || e == ESHUTDOWN || e == ENXIO; }

// On Linux an interface's path is its hidraw node; elsewhere paths are not
// files and tell nothing, so only errno can say that a device is gone.
bool node_exists(const std::string& path) {
#ifdef __linux__
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
#else
    (void)path;
    return true;
#endif
}

// A device that vanishes during a feature write fails with EIO, and its node
// disappears a moment later; wait briefly for that before calling it Other.
bool node_gone_soon(const std::string& path) {
    for (int i = 0; i < 10; ++i) {
        if (!node_exists(path)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

class HidapiReader final : public InputReader {
public:
    HidapiReader(hid_device* device, std::string path) : device_(device), path_(std::move(path)) {}
    ~HidapiReader() override { hid_close(device_); }
    HidapiReader(const HidapiReader&) = delete;
    HidapiReader& operator=(const HidapiReader&) = delete;

    DeviceResult<std::optional<std::size_t>> read(std::span<std::uint8_t> buffer,
                                                  std::chrono::milliseconds timeout) override {
        errno = 0;
        const int n = hid_read_timeout(device_, buffer.data(), buffer.size(), static_cast<int>(timeout.count()));
        const int saved = errno;
        if (n > 0) return static_cast<std::size_t>(n);
        if (n == 0) return std::nullopt;
        const std::string text = error_text(device_, saved);
        // hidapi 0.13 reports a poll hang-up as this text without setting errno.
        if (errno_means_gone(saved) || text.find("disconnected") != std::string::npos || !node_exists(path_)) {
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
    HidapiWriter(hid_device* device, std::string path) : device_(device), path_(std::move(path)) {}
    ~HidapiWriter() override { hid_close(device_); }
    HidapiWriter(const HidapiWriter&) = delete;
    HidapiWriter& operator=(const HidapiWriter&) = delete;

    DeviceResult<void> write(std::span<const std::uint8_t> report) override {
        errno = 0;
        const int n = hid_send_feature_report(device_, report.data(), report.size());
        const int saved = errno;
        if (n >= 0) return {};
        const std::string text = error_text(device_, saved);
        if (errno_means_gone(saved) || node_gone_soon(path_)) return std::unexpected(DeviceError::disconnected());
        return std::unexpected(DeviceError::other(text));
    }

private:
    hid_device* device_;
    std::string path_;
};

class HidapiAccess final : public HidAccess {
public:
    HidapiAccess() = default;
    ~HidapiAccess() override { hid_exit(); }
    HidapiAccess(const HidapiAccess&) = delete;
    HidapiAccess& operator=(const HidapiAccess&) = delete;

    DeviceResult<std::vector<HidInterface>> enumerate() override { return list_interfaces(); }

    DeviceResult<std::unique_ptr<InputReader>> open_input(const HidInterface& device) override {
        auto handle = open(device);
        if (!handle) return std::unexpected(handle.error());
        return std::make_unique<HidapiReader>(*handle, device.path);
    }

    DeviceResult<std::unique_ptr<FeatureWriter>> open_feature(const HidInterface& device) override {
        auto handle = open(device);
        if (!handle) return std::unexpected(handle.error());
        return std::make_unique<HidapiWriter>(*handle, device.path);
    }

private:
    static DeviceResult<hid_device*> open(const HidInterface& device) {
        if (log::enabled(log::Level::Debug, log_target)) {
            log::write(log::Level::Debug, "opening " + device.path, log_target);
        }
        errno = 0;
        hid_device* handle = hid_open_path(device.path.c_str());
        const int saved = errno;
        if (handle != nullptr) return handle;
        if (saved == ENOENT || saved == ENODEV || !node_exists(device.path)) {
            return std::unexpected(DeviceError::not_connected());
        }
        return std::unexpected(DeviceError::other(error_text(nullptr, saved)));
    }
};

}  // namespace

DeviceResult<std::unique_ptr<HidAccess>> make_hidapi_access() {
    if (hid_init() != 0) return std::unexpected(DeviceError::other(error_text(nullptr, errno)));
    return std::make_unique<HidapiAccess>();
}

}  // namespace vorl::hid
