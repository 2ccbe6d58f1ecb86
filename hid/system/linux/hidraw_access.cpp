// The backend for the machine's own devices on Linux: the interfaces listed
// from sysfs (hidraw_listing.cpp), each opened, read and written through its
// hidraw node, with the calls and texts of hidapi's hidraw backend.
//
// Why not hidapi here: version 0.13.1 (Debian 12) crashes when a device
// vanishes under it, in enumeration (hidraw_listing.cpp) and in
// hid_open_path: when the node opens but the device is gone before the
// following HIDIOCGRDESCSIZE, it frees its handle and then stores the error
// text in it, which glibc answers with an abort. A device that drops off the
// bus just as the tool opens it, as ours does when it restarts, is enough.
//
// Failures become DeviceError values: a device that went away during an
// operation is Disconnected, one that was not there to begin with
// NotConnected, a node this user may not open a denied Other, anything else
// Other with the failing call's text.
#include <fcntl.h>
#include <linux/hidraw.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include <hid/system_access.hpp>
#include <log/log.hpp>

#include "device_gone.hpp"
#include "hidraw_listing.hpp"
#include "hidraw_reader.hpp"
#include "usb_listing.hpp"

namespace vorl::hid {
namespace {

constexpr std::string_view log_target = "vorl_cli::hid";

bool errno_means_gone(int e) { return e == ENODEV || e == EPIPE || e == ESHUTDOWN || e == ENXIO; }

// The node of a device that has gone disappears; a device that vanishes
// during a feature write fails it with EIO, and its node disappears a moment
// later (device_gone_soon).
PresenceCheck node_exists(const std::string& path) {
    return [&path] {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0;
    };
}

// An open hidraw node, closed when destroyed.
class Node {
public:
    Node(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
    Node(Node&& other) noexcept : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}
    Node& operator=(Node&&) = delete;
    ~Node() {
        if (fd_ >= 0) ::close(fd_);
    }

    int fd() const { return fd_; }
    const std::string& path() const { return path_; }

private:
    int fd_;
    std::string path_;
};

class HidrawReader final : public InputReader {
public:
    explicit HidrawReader(Node node) : node_(std::move(node)) {}

    // Waits for the node to become readable, then reads one report. A device
    // that has gone hangs the node up, but hidraw still hands out the reports
    // it queued before: an acknowledgement the device sent just before it
    // restarted is among them. Only a hang-up with nothing left to read, or a
    // read that fails after one, means the device is gone.
    DeviceResult<std::optional<std::size_t>> read(std::span<std::uint8_t> buffer,
                                                  std::chrono::milliseconds timeout) override {
        pollfd poll_fd{node_.fd(), POLLIN, 0};
        const int ready = ::poll(&poll_fd, 1, static_cast<int>(timeout.count()));
        if (ready == 0) return std::nullopt;
        if (ready < 0) return failure(errno);
        const bool hung_up = (poll_fd.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0;
        if (hung_up && (poll_fd.revents & POLLIN) == 0) return std::unexpected(DeviceError::disconnected());
        const ssize_t n = ::read(node_.fd(), buffer.data(), buffer.size());
        if (n > 0) return static_cast<std::size_t>(n);
        if (hung_up) return std::unexpected(DeviceError::disconnected());
        if (n == 0 || errno == EAGAIN || errno == EINPROGRESS) return std::nullopt;
        return failure(errno);
    }

private:
    DeviceResult<std::optional<std::size_t>> failure(int error) const {
        if (device_gone(errno_means_gone(error), node_exists(node_.path()))) {
            return std::unexpected(DeviceError::disconnected());
        }
        return std::unexpected(DeviceError::other(std::strerror(error)));
    }

    Node node_;
};

class HidrawWriter final : public FeatureWriter {
public:
    explicit HidrawWriter(Node node) : node_(std::move(node)) {}

    DeviceResult<void> write(std::span<const std::uint8_t> report) override {
        // The kernel only reads the buffer of a feature report it sends.
        auto* data = const_cast<std::uint8_t*>(report.data());
        if (::ioctl(node_.fd(), HIDIOCSFEATURE(report.size()), data) >= 0) return {};
        const int error = errno;
        if (device_gone_soon(errno_means_gone(error), node_exists(node_.path()))) {
            return std::unexpected(DeviceError::disconnected());
        }
        return std::unexpected(DeviceError::other(fmt::format("ioctl (SFEATURE): {}", std::strerror(error))));
    }

private:
    Node node_;
};

// Opens the node and asks for its descriptor size, which only a hidraw node
// answers; a device gone by then was not there to be opened.
DeviceResult<Node> open_node(const std::string& path) {
    log::debug_to(log_target, "opening {}", path);
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        if (device_gone(error == ENOENT || error == ENODEV, node_exists(path))) {
            return std::unexpected(DeviceError::not_connected());
        }
        std::string text = fmt::format("Failed to open a device with path '{}': {}", path, std::strerror(error));
        if (error == EACCES || error == EPERM) return std::unexpected(DeviceError::denied(std::move(text)));
        return std::unexpected(DeviceError::other(std::move(text)));
    }
    Node node(fd, path);
    int descriptor_size = 0;
    if (::ioctl(fd, HIDIOCGRDESCSIZE, &descriptor_size) < 0) {
        const int error = errno;
        if (device_gone(errno_means_gone(error), node_exists(path))) {
            return std::unexpected(DeviceError::not_connected());
        }
        return std::unexpected(DeviceError::other(
            fmt::format("ioctl(GRDESCSIZE) error for '{}', not a HIDRAW device?: {}", path, std::strerror(error))));
    }
    return node;
}

class HidrawAccess final : public HidAccess {
public:
    DeviceResult<std::vector<HidInterface>> enumerate() override { return list_hidraw_interfaces(); }

    DeviceResult<std::unique_ptr<InputReader>> open_input(const HidInterface& device) override {
        auto node = open_node(device.path);
        if (!node) return std::unexpected(node.error());
        return std::make_unique<HidrawReader>(std::move(*node));
    }

    DeviceResult<std::unique_ptr<FeatureWriter>> open_feature(const HidInterface& device) override {
        auto node = open_node(device.path);
        if (!node) return std::unexpected(node.error());
        return std::make_unique<HidrawWriter>(std::move(*node));
    }

    std::optional<std::vector<std::uint8_t>> report_descriptor(const HidInterface& device) override {
        return hidraw_report_descriptor(device.path);
    }

    std::optional<std::vector<UsbDevice>> usb_devices() override { return list_usb_devices(); }
    bool independent_handles() const override { return true; }
};

}  // namespace

std::unique_ptr<InputReader> make_hidraw_reader(int fd, std::string path) {
    return std::make_unique<HidrawReader>(Node(fd, std::move(path)));
}

DeviceResult<std::unique_ptr<HidAccess>> make_system_access() { return std::make_unique<HidrawAccess>(); }

}  // namespace vorl::hid
