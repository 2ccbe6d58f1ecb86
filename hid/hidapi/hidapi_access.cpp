// The production backend: the system's HID devices through hidapi (its
// hidraw flavour on Linux). hidapi's failures become DeviceError values: a
// device that went away during an operation is Disconnected, one that was
// not there to begin with NotConnected, anything else Other with hidapi's
// own text, copied at once because hidapi owns and reuses that string.
#include <hidapi/hidapi.h>

#ifdef __linux__
#include <langinfo.h>
#include <locale.h>
#endif

#include <cerrno>
#include <chrono>
#include <cstring>
#include <cwchar>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <thread>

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

#ifdef __linux__
// hidapi's Linux backend turns the UTF-8 strings it reads from sysfs (product,
// manufacturer, serial) into wide strings with mbstowcs, which follows
// LC_CTYPE; in the "C" locale every program starts in, a product string with
// a single character beyond ASCII comes back empty. Enumeration therefore
// runs under a UTF-8 LC_CTYPE, set for the calling thread alone so that
// nothing else in the process sees a change. A system without such a locale
// keeps the old behaviour.
class Utf8Ctype {
public:
    Utf8Ctype() {
        for (const char* name : {"C.UTF-8", ""}) {
            const locale_t candidate = ::newlocale(LC_CTYPE_MASK, name, locale_t{});
            if (candidate == locale_t{}) continue;
            if (std::string_view(::nl_langinfo_l(CODESET, candidate)) == "UTF-8") {
                locale_ = candidate;
                return;
            }
            ::freelocale(candidate);
        }
    }
    ~Utf8Ctype() {
        if (locale_ != locale_t{}) ::freelocale(locale_);
    }
    Utf8Ctype(const Utf8Ctype&) = delete;
    Utf8Ctype& operator=(const Utf8Ctype&) = delete;

    // Holds the calling thread in the UTF-8 locale while it lives.
    class Scope {
    public:
        explicit Scope(const Utf8Ctype& ctype)
            : previous_(ctype.locale_ != locale_t{} ? ::uselocale(ctype.locale_) : locale_t{}) {}
        ~Scope() {
            if (previous_ != locale_t{}) ::uselocale(previous_);
        }
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        locale_t previous_;
    };

private:
    locale_t locale_{};
};
#else
// The other backends convert names without the C library's locale.
class Utf8Ctype {
public:
    class Scope {
    public:
        explicit Scope(const Utf8Ctype&) {}
    };
};
#endif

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

    DeviceResult<std::vector<HidInterface>> enumerate() override {
        std::vector<HidInterface> found;
        const Utf8Ctype::Scope utf8(utf8_);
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
        return std::make_unique<HidapiReader>(*handle, device.path);
    }

    DeviceResult<std::unique_ptr<FeatureWriter>> open_feature(const HidInterface& device) override {
        auto handle = open(device);
        if (!handle) return std::unexpected(handle.error());
        return std::make_unique<HidapiWriter>(*handle, device.path);
    }

private:
    Utf8Ctype utf8_;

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
