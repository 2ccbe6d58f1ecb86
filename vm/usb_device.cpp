// The virtual VORL device as a USB device: one composite gadget on a UDC of
// dummy_hcd, whose host side enumerates it as hardware is enumerated (usbhid,
// hidraw, the USB device's attributes in sysfs). Its two HID interfaces are
// one FunctionFS function: this program answers the host's control requests
// on ep0 itself (the report descriptors, SET_REPORT of feature reports,
// SET_IDLE) and sends input reports on the interrupt endpoints. Behind them
// runs the same device model as behind the in-process backend and uhid. A
// restart unbinds the gadget (a USB disconnect) and binds it again under the
// identity of the active configuration: a new enumeration at the same port.
//
//   vorl-usb-device --udc UDC [--leave-after MS] [STATE_DIR]
//
// Settings come from the VORL_VIRTUAL_* variables, one unit per program. It
// runs until SIGINT or SIGTERM; killing it takes the device off the bus.
#include <fcntl.h>
#include <linux/usb/ch9.h>
#include <linux/usb/functionfs.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include <emulated_device/model.hpp>
#include <hid/vorl_descriptor.hpp>
#include <shared/command.hpp>
#include <shared/interfaces.hpp>
#include <shared/telemetry_report.hpp>

#include "uhid_support.hpp"
#include "unit_program.hpp"
#include "usb_gadget.hpp"

namespace {

using vorl::emulated::Device;
using vorl::vm::Clock;
using vorl::vm::errno_text;
using vorl::vm::Fd;
using vorl::vm::Result;
using vorl::vm::Timer;
using vorl::vm::UsbGadget;

using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t command_report_size = shared::hid::command::report_size;
constexpr std::size_t telemetry_interface = 0;
constexpr std::size_t command_interface = 1;

// The USB stack tells when the host has taken an answer; the device then
// restarts after this much more (--leave-after). A host that never reads the
// answer has discarded it: the restart goes ahead after answer_wait_max.
constexpr auto default_answer_grace = std::chrono::milliseconds(10);
constexpr auto answer_wait_max = std::chrono::seconds(1);

// Telemetry reports the device holds for an endpoint the host does not
// poll (its node closed): the next ones are made only once these are taken.
constexpr std::size_t telemetry_held_max = 2;

void note(std::string_view text) { fmt::print(stderr, "vorl-usb-device: {}\n", text); }

// --- descriptors ---------------------------------------------------------------------

void put16(Bytes& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put32(Bytes& out, std::uint32_t v) {
    put16(out, static_cast<std::uint16_t>(v));
    put16(out, static_cast<std::uint16_t>(v >> 16));
}

constexpr std::uint8_t hid_descriptor_type = 0x21;
constexpr std::uint8_t report_descriptor_type = 0x22;

Bytes hid_descriptor(std::size_t report_descriptor_size) {
    Bytes d{9, hid_descriptor_type, 0x11, 0x01, 0, 1, report_descriptor_type};
    put16(d, static_cast<std::uint16_t>(report_descriptor_size));
    return d;
}

// One HID interface with one interrupt IN endpoint of 64-byte packets, polled
// every frame at full speed and every microframe (125 us) at high speed.
void put_interface(Bytes& out, std::uint8_t number, std::size_t report_descriptor_size) {
    const Bytes interface { 9, USB_DT_INTERFACE, number, 0, 1, USB_CLASS_HID, 0, 0, 0 };
    out.insert(out.end(), interface.begin(), interface.end());
    const Bytes hid = hid_descriptor(report_descriptor_size);
    out.insert(out.end(), hid.begin(), hid.end());
    Bytes endpoint{7, USB_DT_ENDPOINT, static_cast<std::uint8_t>(USB_DIR_IN | (number + 1)), USB_ENDPOINT_XFER_INT};
    put16(endpoint, 64);
    endpoint.push_back(1);
    out.insert(out.end(), endpoint.begin(), endpoint.end());
}

Bytes functionfs_descriptors(const std::array<Bytes, 2>& reports) {
    Bytes body;
    // The same at both speeds: bInterval 1 is 1 ms at full speed, 125 us at high speed.
    for (int speed = 0; speed < 2; ++speed) {
        for (std::uint8_t i = 0; i < 2; ++i) put_interface(body, i, reports[i].size());
    }
    Bytes out;
    put32(out, FUNCTIONFS_DESCRIPTORS_MAGIC_V2);
    put32(out, static_cast<std::uint32_t>(20 + body.size()));
    put32(out, FUNCTIONFS_HAS_FS_DESC | FUNCTIONFS_HAS_HS_DESC);
    put32(out, 6);  // descriptors per speed: two of interface, HID, endpoint
    put32(out, 6);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

Bytes functionfs_no_strings() {
    Bytes out;
    put32(out, FUNCTIONFS_STRINGS_MAGIC);
    put32(out, 16);
    put32(out, 0);
    put32(out, 0);
    return out;
}

// --- an interrupt IN endpoint ---------------------------------------------------------

// Sends reports on one endpoint file from a thread of its own: a write returns
// only once the host has taken the report, or the endpoint was disabled (the
// device left the bus). Each report taken is counted on `taken_fd`, an eventfd
// the main loop polls.
class InEndpoint {
public:
    InEndpoint(Fd file, int taken_fd) : file_(std::move(file)), taken_fd_(taken_fd) {
        thread_ = std::thread([this] { send_loop(); });
    }
    InEndpoint(const InEndpoint&) = delete;
    InEndpoint& operator=(const InEndpoint&) = delete;
    ~InEndpoint() {
        {
            const std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_one();
        thread_.join();
    }

    void push(Bytes report) {
        {
            const std::lock_guard lock(mutex_);
            queue_.push_back(std::move(report));
        }
        wake_.notify_one();
    }
    // Reports queued or on their way.
    std::size_t held() {
        const std::lock_guard lock(mutex_);
        return queue_.size() + (sending_ ? 1 : 0);
    }
    // Drops the queued reports; one on its way fails with the disabled endpoint.
    void drop_queued() {
        const std::lock_guard lock(mutex_);
        queue_.clear();
    }

private:
    void send_loop() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (stopping_) return;
            const Bytes report = std::move(queue_.front());
            queue_.pop_front();
            sending_ = true;
            lock.unlock();
            // O_NONBLOCK: a disabled endpoint fails at once (EAGAIN); an
            // enabled one still waits for the host.
            const ssize_t n = ::write(file_.get(), report.data(), report.size());
            lock.lock();
            sending_ = false;
            const std::uint64_t one = 1;
            if (n == static_cast<ssize_t>(report.size())) (void)!::write(taken_fd_, &one, sizeof one);
        }
    }

    Fd file_;
    int taken_fd_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Bytes> queue_;
    bool sending_ = false;
    bool stopping_ = false;
    std::thread thread_;
};

// --- the device ---------------------------------------------------------------------------

class UsbDevice {
public:
    static Result<std::unique_ptr<UsbDevice>> make(Device device, std::string udc,
                                                   std::chrono::milliseconds answer_grace) {
        static const auto telemetry_report =
            vorl::hid::vorl_descriptor(shared::hid::vendor_usage_page, shared::hid::telemetry_usage);
        static const auto command_report =
            vorl::hid::vorl_descriptor(shared::hid::vendor_usage_page, shared::hid::command_usage);
        if (!telemetry_report || !command_report) return std::unexpected("no descriptor for the VORL usages");
        std::string name = "vorl";
        const auto dot = udc.rfind('.');
        name += dot == std::string::npos ? udc : udc.substr(dot + 1);
        auto gadget = UsbGadget::make(name, udc);
        if (!gadget) return std::unexpected(gadget.error());
        auto self = std::unique_ptr<UsbDevice>(new UsbDevice(std::move(device), std::move(*gadget), answer_grace));
        self->reports_ = {*telemetry_report, *command_report};
        if (auto opened = self->open_function(); !opened) return std::unexpected(opened.error());
        return self;
    }

    ~UsbDevice() {
        (void)gadget_.unbind();
        endpoints_.clear();
        ep0_.reset();
        gadget_.remove();
    }

    Result<void> run() {
        if (auto synced = sync(Clock::now()); !synced) return synced;
        for (;;) {
            std::array<pollfd, 5> fds{{
                {ep0_.get(), POLLIN, 0},
                {taken_.get(), POLLIN, 0},
                {telemetry_timer_.fd(), POLLIN, 0},
                {bus_timer_.fd(), POLLIN, 0},
                {signals_.get(), POLLIN, 0},
            }};
            if (::poll(fds.data(), fds.size(), -1) < 0) {
                if (errno == EINTR) continue;
                return std::unexpected(errno_text("poll"));
            }
            if (fds[4].revents != 0) return leave_bus("stopped");
            Result<void> step;
            if (step && fds[0].revents != 0) step = ep0_event();
            if (step && fds[1].revents != 0) step = reports_taken();
            if (step && fds[2].revents != 0) step = telemetry_tick();
            if (step && fds[3].revents != 0) {
                bus_timer_.expirations();
                step = sync(Clock::now());
            }
            if (!step) return step;
        }
    }

private:
    UsbDevice(Device device, UsbGadget gadget, std::chrono::milliseconds answer_grace)
        : device_(std::move(device)), gadget_(std::move(gadget)), answer_grace_(answer_grace) {}

    Result<void> open_function() {
        const std::string dir = gadget_.ffs_dir();
        ep0_ = Fd(::open((dir + "/ep0").c_str(), O_RDWR | O_CLOEXEC));
        if (ep0_.get() < 0) return std::unexpected(errno_text(dir + "/ep0"));
        for (const Bytes& blob : {functionfs_descriptors(reports_), functionfs_no_strings()}) {
            if (::write(ep0_.get(), blob.data(), blob.size()) != static_cast<ssize_t>(blob.size())) {
                return std::unexpected(errno_text("FunctionFS descriptors"));
            }
        }
        taken_ = Fd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
        if (taken_.get() < 0) return std::unexpected(errno_text("eventfd"));
        for (const char* file : {"/ep1", "/ep2"}) {
            Fd ep(::open((dir + file).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
            if (ep.get() < 0) return std::unexpected(errno_text(dir + file));
            endpoints_.push_back(std::make_unique<InEndpoint>(std::move(ep), taken_.get()));
        }
        auto signals = vorl::vm::stop_signals();
        if (!signals) return std::unexpected(signals.error());
        signals_ = std::move(*signals);
        return {};
    }

    InEndpoint& telemetry() { return *endpoints_[telemetry_interface]; }
    InEndpoint& command() { return *endpoints_[command_interface]; }

    bool on_bus() const { return gadget_.bound(); }
    bool restarted() const { return on_bus() && device_.boot() != bus_boot_; }

    Result<void> enter_bus() {
        const vorl::emulated::Identity& identity = device_.identity();
        const std::string serial = identity.serial.value_or("");
        if (auto set = gadget_.set_identity(
                {identity.vendor_id, identity.product_id, identity.manufacturer, identity.product, serial});
            !set) {
            return set;
        }
        if (auto bound = gadget_.bind(); !bound) return bound;
        bus_boot_ = device_.boot();
        note(fmt::format("on the bus as {:04x}:{:04x} {} (serial {})", identity.vendor_id, identity.product_id,
                         identity.product, identity.serial.value_or("none")));
        return {};
    }

    Result<void> leave_bus(std::string_view why) {
        leave_at_.reset();
        answered_at_.reset();
        enabled_ = false;
        if (auto stopped = telemetry_timer_.stop(); !stopped) return stopped;
        if (!on_bus()) return {};
        for (auto& endpoint : endpoints_) endpoint->drop_queued();
        if (auto unbound = gadget_.unbind(); !unbound) return unbound;
        note(fmt::format("off the bus ({})", why));
        return {};
    }

    // Brings the gadget in line with the model and arms the bus timer for the
    // next change it knows of.
    Result<void> sync(Clock::time_point now) {
        if (restarted()) {
            if (auto stopped = telemetry_timer_.stop(); !stopped) return stopped;
            // The restart waits for the host to take the answer (reports_taken).
            if (!leave_at_ && !answered_at_) answered_at_ = now;
            if (!leave_at_ && command().held() == 0) leave_at_ = now + answer_grace_;
            if (!leave_at_ && now >= *answered_at_ + answer_wait_max) leave_at_ = now;
            if (leave_at_ && now >= *leave_at_) {
                if (auto left = leave_bus(device_.back_at() ? "restarting" : "gone"); !left) return left;
            }
        }
        if (!on_bus() && device_.present_at(now)) {
            if (auto entered = enter_bus(); !entered) return entered;
        }
        if (restarted()) return bus_timer_.at(leave_at_.value_or(*answered_at_ + answer_wait_max));
        if (const auto back = device_.back_at(); !on_bus() && back) return bus_timer_.at(*back);
        return bus_timer_.stop();
    }

    Result<void> reports_taken() {
        std::uint64_t count = 0;
        (void)!::read(taken_.get(), &count, sizeof count);
        return restarted() ? sync(Clock::now()) : Result<void>{};
    }

    Result<void> telemetry_tick() {
        telemetry_timer_.expirations();
        if (!enabled_ || !on_bus() || restarted() || telemetry().held() >= telemetry_held_max) return {};
        const vorl::emulated::TelemetryStep step = device_.next_telemetry();
        if (const auto* report = std::get_if<vorl::emulated::InputReport>(&step)) {
            telemetry().push(padded(report->data(), shared::hid::telemetry_report_size));
            return {};
        }
        if (std::holds_alternative<vorl::emulated::Silent>(step)) return telemetry_timer_.stop();
        return leave_bus("vanished");
    }

    static Bytes padded(std::span<const std::uint8_t> data, std::size_t size) {
        Bytes out(data.begin(), data.begin() + std::min(data.size(), size));
        out.resize(size);
        return out;
    }

    // --- ep0 -----------------------------------------------------------------------

    Result<void> ep0_event() {
        usb_functionfs_event event{};
        // One event per read: after a SETUP the next read or write on ep0 is its data stage.
        const ssize_t n = ::read(ep0_.get(), &event, sizeof event);
        if (n < 0) return errno == EAGAIN || errno == EINTR ? Result<void>{} : std::unexpected(errno_text("ep0"));
        if (n != sizeof event) return {};
        switch (event.type) {
        case FUNCTIONFS_ENABLE:
            enabled_ = true;
            return telemetry_timer_.at(Clock::now(), vorl::vm::telemetry_period(device_));
        case FUNCTIONFS_DISABLE:
            enabled_ = false;
            for (auto& endpoint : endpoints_) endpoint->drop_queued();
            return telemetry_timer_.stop();
        case FUNCTIONFS_SETUP: return setup(event.u.setup);
        default: return {};
        }
    }

    void stall(const usb_ctrlrequest& request) {
        // The direction opposite to the request's data stage stalls it.
        if ((request.bRequestType & USB_DIR_IN) != 0) {
            (void)!::read(ep0_.get(), nullptr, 0);
        } else {
            (void)!::write(ep0_.get(), nullptr, 0);
        }
    }

    void reply(const usb_ctrlrequest& request, std::span<const std::uint8_t> data) {
        const std::size_t n = std::min<std::size_t>(data.size(), request.wLength);
        (void)!::write(ep0_.get(), data.data(), n);
    }

    void acknowledge() { (void)!::read(ep0_.get(), nullptr, 0); }

    Result<void> setup(const usb_ctrlrequest& request) {
        constexpr std::uint8_t standard_in = USB_DIR_IN | USB_TYPE_STANDARD | USB_RECIP_INTERFACE;
        constexpr std::uint8_t class_in = USB_DIR_IN | USB_TYPE_CLASS | USB_RECIP_INTERFACE;
        constexpr std::uint8_t class_out = USB_DIR_OUT | USB_TYPE_CLASS | USB_RECIP_INTERFACE;
        constexpr std::uint8_t get_idle = 0x02, set_report = 0x09, set_idle = 0x0a, set_protocol = 0x0b;
        const std::size_t interface = request.wIndex & 0xff;
        if (interface > command_interface) {
            stall(request);
            return {};
        }
        const std::uint8_t type = request.bRequestType;
        if (type == standard_in && request.bRequest == USB_REQ_GET_DESCRIPTOR) {
            const std::uint8_t kind = request.wValue >> 8;
            if (kind == report_descriptor_type) {
                reply(request, reports_[interface]);
            } else if (kind == hid_descriptor_type) {
                reply(request, hid_descriptor(reports_[interface].size()));
            } else {
                stall(request);
            }
            return {};
        }
        if (type == class_out && (request.bRequest == set_idle || request.bRequest == set_protocol)) {
            acknowledge();
            return {};
        }
        if (type == class_in && request.bRequest == get_idle) {
            reply(request, std::array<std::uint8_t, 1>{0});
            return {};
        }
        constexpr std::uint8_t feature_report = 3;
        if (type == class_out && request.bRequest == set_report && interface == command_interface &&
            (request.wValue >> 8) == feature_report) {
            return feature(request);
        }
        // Output reports, GET_REPORT and the rest: refused (stalled).
        stall(request);
        return {};
    }

    // A feature report from the host: the model's answers go out on the
    // command interface's endpoint.
    Result<void> feature(const usb_ctrlrequest& request) {
        std::array<std::uint8_t, 1 + command_report_size> report{};  // report ID 0 first, as the model takes it
        const std::size_t wanted = std::min<std::size_t>(request.wLength, command_report_size);
        const ssize_t n = ::read(ep0_.get(), report.data() + 1, wanted);
        if (n < 0) return {};  // the host gave up on the transfer
        const auto now = Clock::now();
        const std::span<const std::uint8_t> taken(report.data(), 1 + static_cast<std::size_t>(n));
        if (device_.receive_feature(taken, now) == vorl::emulated::WriteOutcome::Vanished) {
            if (auto left = leave_bus(device_.back_at() ? "restarting during a write" : "gone during a write"); !left) {
                return left;
            }
            return sync(now);
        }
        while (const auto answer = device_.take_response(now)) command().push(padded(answer->data(), 64));
        return sync(now);
    }

    Device device_;
    UsbGadget gadget_;
    std::chrono::milliseconds answer_grace_;
    std::array<Bytes, 2> reports_;
    Fd ep0_;
    Fd taken_;
    std::vector<std::unique_ptr<InEndpoint>> endpoints_;
    Timer telemetry_timer_ = Timer::make().value();
    Timer bus_timer_ = Timer::make().value();
    Fd signals_;
    bool enabled_ = false;
    std::uint64_t bus_boot_ = 0;
    std::optional<Clock::time_point> answered_at_;  // a restart waits for its answer to be taken
    std::optional<Clock::time_point> leave_at_;
};

constexpr std::string_view usage = "usage: vorl-usb-device --udc UDC [--leave-after MS] [STATE_DIR]";

Result<void> run(int argc, char** argv) {
    std::vector<std::string_view> args(argv + 1, argv + argc);
    std::string udc;
    auto answer_grace = default_answer_grace;
    while (args.size() >= 2 && (args[0] == "--udc" || args[0] == "--leave-after")) {
        if (args[0] == "--udc") {
            udc = args[1];
        } else {
            const auto ms = vorl::vm::parse_milliseconds(args[1]);
            if (!ms) return std::unexpected(std::string(usage));
            answer_grace = *ms;
        }
        args.erase(args.begin(), args.begin() + 2);
    }
    if (udc.empty() || args.size() > 1) return std::unexpected(std::string(usage));
    auto device = vorl::vm::open_unit(args.empty() ? std::string_view() : args[0]);
    if (!device) return std::unexpected(device.error());
    auto usb = UsbDevice::make(std::move(*device), udc, answer_grace);
    if (!usb) return std::unexpected(usb.error());
    return (*usb)->run();
}

}  // namespace

int main(int argc, char** argv) {
    const auto result = run(argc, argv);
    if (!result) {
        note(result.error());
        return 1;
    }
    return 0;
}
