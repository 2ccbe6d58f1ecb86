// The backend for the machine's own devices on every platform but Linux:
// hidapi for listing, opening, reading and writing (Linux reads and writes
// its hidraw nodes itself, hidraw_access.cpp). hidapi's failures become
// DeviceError values: a device that went away during an operation is
// Disconnected, one that was not there to begin with NotConnected, anything
// else Other with hidapi's own text, copied at once because hidapi owns and
// reuses that string.
#include <hidapi/hidapi.h>

#include <cerrno>
#include <cstring>
#include <cwchar>
#include <string>
#include <string_view>

#include <hid/hidapi_access.hpp>
#include <log/log.hpp>

namespace vorl::hid {
namespace {

constexpr std::string_view log_target = "vorl_cli::hid";

void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// hidapi hands out wide strings: UTF-32 on Linux and macOS, UTF-16 on Windows.
// Invalid code points become U+FFFD so names are always valid UTF-8.
std::string to_utf8(const wchar_t* text) {
    std::string out;
    if (text == nullptr) return out;
    for (const wchar_t* p = text; *p != L'\0'; ++p) {
        auto cp = static_cast<char32_t>(*p);
        if constexpr (sizeof(wchar_t) == 2) {
            if (cp >= 0xD800 && cp < 0xDC00 && p[1] >= 0xDC00 && p[1] < 0xE000) {
                cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<char32_t>(p[1]) - 0xDC00);
                ++p;
            }
        }
        if ((cp >= 0xD800 && cp < 0xE000) || cp > 0x10FFFF) cp = 0xFFFD;
        append_utf8(out, cp);
    }
    return out;
}

std::optional<std::string> optional_utf8(const wchar_t* text) {
    if (text == nullptr) return std::nullopt;
    return to_utf8(text);
}

std::string error_text(hid_device* device, int saved_errno) {
    std::string text = to_utf8(hid_error(device));
    if (text.empty() || text == "Success") text = std::strerror(saved_errno);
    return text;
}

bool errno_means_gone(int e) { return e == ENODEV || e == EPIPE || e == ESHUTDOWN || e == ENXIO; }

class HidapiReader final : public InputReader {
public:
    explicit HidapiReader(hid_device* device) : device_(device) {}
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
        // hidapi reports a poll hang-up as this text, with or without errno.
        if (errno_means_gone(saved) || text.find("disconnected") != std::string::npos) {
            return std::unexpected(DeviceError::disconnected());
        }
        return std::unexpected(DeviceError::other(text));
    }

private:
    hid_device* device_;
};

class HidapiWriter final : public FeatureWriter {
public:
    explicit HidapiWriter(hid_device* device) : device_(device) {}
    ~HidapiWriter() override { hid_close(device_); }
    HidapiWriter(const HidapiWriter&) = delete;
    HidapiWriter& operator=(const HidapiWriter&) = delete;

    DeviceResult<void> write(std::span<const std::uint8_t> report) override {
        errno = 0;
        const int n = hid_send_feature_report(device_, report.data(), report.size());
        const int saved = errno;
        if (n >= 0) return {};
        const std::string text = error_text(device_, saved);
        if (errno_means_gone(saved)) return std::unexpected(DeviceError::disconnected());
        return std::unexpected(DeviceError::other(text));
    }

private:
    hid_device* device_;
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
            });
        }
        hid_free_enumeration(list);
        return found;
    }

    DeviceResult<std::unique_ptr<InputReader>> open_input(const HidInterface& device) override {
        auto handle = open(device);
        if (!handle) return std::unexpected(handle.error());
        return std::make_unique<HidapiReader>(*handle);
    }

    DeviceResult<std::unique_ptr<FeatureWriter>> open_feature(const HidInterface& device) override {
        auto handle = open(device);
        if (!handle) return std::unexpected(handle.error());
        return std::make_unique<HidapiWriter>(*handle);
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
        if (saved == ENOENT || saved == ENODEV) {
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
