// The virtual VORL device on a real Linux kernel: its two HID interfaces become
// uhid devices, so that hidraw and the tool's production backend meet
// it exactly as they would meet the hardware. Behind them runs the same device
// model as behind the in-process backend; this program only moves reports and
// tells the model the time.
//
//   vorl-uhid-device [STATE_DIR]      (default: $VORL_VIRTUAL_DEVICE)
//
// Settings come from the VORL_VIRTUAL_* variables, as for the in-process
// device, but each program is one unit: a bench is one program per unit
// folder. It runs until SIGINT or SIGTERM; killing it makes the device vanish.
#include <linux/uhid.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include <emulated_device/model.hpp>
#include <emulated_device/settings.hpp>
#include <hid/vorl_descriptor.hpp>
#include <shared/command.hpp>
#include <shared/interfaces.hpp>
#include <shared/telemetry_report.hpp>

#include "uhid_support.hpp"
#include "unit_program.hpp"

namespace {

using vorl::emulated::Device;
using vorl::emulated::Identity;
using vorl::hid::vorl_descriptor;
using vorl::vm::Clock;
using vorl::vm::Timer;

using vorl::vm::errno_text;
using vorl::vm::Fd;
using vorl::vm::Result;
using vorl::vm::stop_signals;
using vorl::vm::UhidIdentity;
using vorl::vm::UhidInterface;

using shared::hid::command_usage;
using shared::hid::telemetry_report_size;
using shared::hid::telemetry_usage;
using shared::hid::vendor_usage_page;

constexpr std::size_t command_report_size = shared::hid::command::report_size;

// The device drops off the bus "once its answer has been taken", which the
// kernel cannot report; this much time lets the host read an acknowledgement
// before the device restarts, as the firmware's USB stack would. Less is not
// the same as a unit that leaves at once: uhid fails a feature write whose
// reply came just before the device was destroyed (the waiting writer sees
// the device gone first), which no USB device does; vorl-usb-device
// --leave-after 0 is that unit.
constexpr auto answer_grace = std::chrono::milliseconds(50);

// A device that fell behind (the CPU went elsewhere) sends at most this many
// overdue telemetry reports at once and skips the rest, as hardware does: its
// endpoint keeps no backlog. A longer burst would overflow hidraw's queue of
// 64 reports and look like reports the reader missed.
constexpr std::uint64_t telemetry_burst_max = 8;

void note(std::string_view text) { fmt::print(stderr, "vorl-uhid-device: {}\n", text); }

// Moves the model's reports between the two uhid devices and keeps them on the
// bus exactly while the model is present: a restart destroys both and creates
// them again, under the new identity, once the restart delay has passed.
class UhidDevice {
public:
    // Both devices get `phys`, which the kernel shows as HID_PHYS: the place
    // where the unit sits, the same after every restart.
    static Result<UhidDevice> make(Device device, std::string_view phys) {
        // The interfaces keep a view of their descriptors, to create their
        // devices again after every restart: these live as long as the program.
        static const auto telemetry_descriptor = vorl_descriptor(vendor_usage_page, telemetry_usage);
        static const auto command_descriptor = vorl_descriptor(vendor_usage_page, command_usage);
        if (!telemetry_descriptor || !command_descriptor) return std::unexpected("no descriptor for the VORL usages");

        auto telemetry = UhidInterface::open(*telemetry_descriptor, telemetry_report_size, phys);
        if (!telemetry) return std::unexpected(telemetry.error());
        auto command = UhidInterface::open(*command_descriptor, command_report_size, phys);
        if (!command) return std::unexpected(command.error());
        auto telemetry_timer = Timer::make();
        if (!telemetry_timer) return std::unexpected(telemetry_timer.error());
        auto bus_timer = Timer::make();
        if (!bus_timer) return std::unexpected(bus_timer.error());

        auto signals = stop_signals();
        if (!signals) return std::unexpected(signals.error());

        return UhidDevice(std::move(device), std::move(*telemetry), std::move(*command), std::move(*telemetry_timer),
                          std::move(*bus_timer), std::move(*signals));
    }

    Result<void> run() {
        if (auto synced = sync(Clock::now()); !synced) return synced;
        for (;;) {
            std::array<pollfd, 5> fds{{
                {telemetry_.fd(), POLLIN, 0},
                {command_.fd(), POLLIN, 0},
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
            if (step && fds[0].revents != 0) step = telemetry_events();
            if (step && fds[1].revents != 0) step = command_events();
            if (step && fds[2].revents != 0) step = telemetry_tick();
            if (step && fds[3].revents != 0) {
                bus_timer_.expirations();
                step = sync(Clock::now());
            }
            if (!step) return step;
        }
    }

private:
    UhidDevice(Device device, UhidInterface telemetry, UhidInterface command, Timer telemetry_timer, Timer bus_timer,
               Fd signals)
        : device_(std::move(device)),
          telemetry_(std::move(telemetry)),
          command_(std::move(command)),
          telemetry_timer_(std::move(telemetry_timer)),
          bus_timer_(std::move(bus_timer)),
          signals_(std::move(signals)) {}

    bool on_bus() const { return telemetry_.created(); }
    bool restarted() const { return on_bus() && device_.boot() != bus_boot_; }

    Result<void> enter_bus() {
        const Identity& identity = device_.identity();
        const std::string serial = identity.serial.value_or("");  // outlives `shown`, which only views it
        const UhidIdentity shown{identity.product, serial, identity.vendor_id, identity.product_id};
        if (auto made = telemetry_.create(shown); !made) return made;
        if (auto made = command_.create(shown); !made) return made;
        bus_boot_ = device_.boot();
        note(fmt::format("on the bus as {:04x}:{:04x} {} (serial {})", identity.vendor_id, identity.product_id,
                         identity.product, identity.serial.value_or("none")));
        return {};
    }

    Result<void> leave_bus(std::string_view why) {
        leave_at_.reset();
        if (auto stopped = telemetry_timer_.stop(); !stopped) return stopped;
        if (!on_bus()) return {};
        // The command interface first: destroying it fails a feature write in
        // flight at once, while any other hidraw removal would wait behind that
        // write (hidraw's global minors lock) until the kernel's 5-second timeout.
        auto command = command_.destroy();
        auto telemetry = telemetry_.destroy();
        note(fmt::format("off the bus ({})", why));
        return command ? telemetry : command;
    }

    // Brings the uhid devices in line with the model and arms the bus timer
    // for the next change it knows of.
    Result<void> sync(Clock::time_point now) {
        if (restarted()) {
            if (auto stopped = telemetry_timer_.stop(); !stopped) return stopped;
            if (!leave_at_) leave_at_ = now;
            if (now >= *leave_at_) {
                if (auto left = leave_bus(device_.back_at() ? "restarting" : "gone"); !left) return left;
            }
        }
        if (!on_bus() && device_.present_at(now)) {
            if (auto entered = enter_bus(); !entered) return entered;
        }
        if (on_bus() && leave_at_) return bus_timer_.at(*leave_at_);
        if (const auto back = device_.back_at(); !on_bus() && back) return bus_timer_.at(*back);
        return bus_timer_.stop();
    }

    // The host polls a real device's telemetry endpoint only while the
    // interface is open, so reports are due from the moment it opens.
    Result<void> telemetry_events() {
        while (const uhid_event* event = telemetry_.next_event()) {
            switch (event->type) {
            case UHID_OPEN:
                if (on_bus() && !restarted()) {
                    const auto period = vorl::vm::telemetry_period(device_);
                    if (auto armed = telemetry_timer_.at(Clock::now(), period); !armed) return armed;
                }
                break;
            case UHID_CLOSE:
                if (auto stopped = telemetry_timer_.stop(); !stopped) return stopped;
                break;
            case UHID_GET_REPORT:
                if (auto replied = telemetry_.reply_get_report(event->u.get_report.id, EIO); !replied) return replied;
                break;
            case UHID_SET_REPORT:
                if (auto replied = telemetry_.reply_set_report(event->u.set_report.id, EIO); !replied) return replied;
                break;
            default: break;
            }
        }
        return {};
    }

    Result<void> telemetry_tick() {
        const std::uint64_t due = std::min(telemetry_timer_.expirations(), telemetry_burst_max);
        for (std::uint64_t i = 0; i < due && on_bus() && !restarted(); ++i) {
            const vorl::emulated::TelemetryStep step = device_.next_telemetry();
            if (const auto* report = std::get_if<vorl::emulated::InputReport>(&step)) {
                if (auto sent = telemetry_.input(report->data()); !sent) return sent;
            } else if (std::holds_alternative<vorl::emulated::Silent>(step)) {
                // Silence lasts until the next boot.
                return telemetry_timer_.stop();
            } else {
                return leave_bus("vanished");
            }
        }
        return {};
    }

    Result<void> command_events() {
        while (const uhid_event* event = command_.next_event()) {
            switch (event->type) {
            case UHID_SET_REPORT:
                if (auto handled = set_report(event->u.set_report); !handled) return handled;
                break;
            case UHID_GET_REPORT:
                if (auto replied = command_.reply_get_report(event->u.get_report.id, EIO); !replied) return replied;
                break;
            default: break;
            }
        }
        return {};
    }

    Result<void> set_report(const uhid_set_report_req& request) {
        if (request.rtype != UHID_FEATURE_REPORT) return command_.reply_set_report(request.id, EIO);
        const auto now = Clock::now();
        const std::span<const std::uint8_t> report(request.data, std::min<std::size_t>(request.size, UHID_DATA_MAX));
        if (device_.receive_feature(report, now) == vorl::emulated::WriteOutcome::Vanished) {
            // Left unanswered, the write fails as on hardware that drops off the bus during the transfer.
            if (auto left = leave_bus(device_.back_at() ? "restarting during a write" : "gone during a write"); !left) {
                return left;
            }
            return sync(now);
        }
        if (auto replied = command_.reply_set_report(request.id, 0); !replied) return replied;
        bool answered = false;
        while (const auto answer = device_.take_response(now)) {
            if (auto sent = command_.input(answer->data()); !sent) return sent;
            answered = true;
        }
        if (answered && restarted()) leave_at_ = now + answer_grace;
        return sync(now);
    }

    Device device_;
    UhidInterface telemetry_;
    UhidInterface command_;
    Timer telemetry_timer_;
    Timer bus_timer_;
    Fd signals_;
    std::uint64_t bus_boot_ = 0;
    std::optional<Clock::time_point> leave_at_;  // a restart waits for the host to read the answer
};

constexpr std::string_view usage = "usage: vorl-uhid-device [--phys PHYS] [STATE_DIR]";
constexpr std::string_view default_phys = "vorl-vm/unit1";

Result<void> run(int argc, char** argv) {
    std::vector<std::string_view> args(argv + 1, argv + argc);
    std::string phys(default_phys);
    if (args.size() >= 2 && args[0] == "--phys") {
        phys = args[1];
        args.erase(args.begin(), args.begin() + 2);
    }
    // The kernel keeps 63 bytes of it; a longer or empty one would not name the place.
    if (args.size() > 1 || phys.empty() || phys.size() > 63) return std::unexpected(std::string(usage));
    auto device = vorl::vm::open_unit(args.empty() ? std::string_view() : args[0]);
    if (!device) return std::unexpected(device.error());
    auto uhid = UhidDevice::make(std::move(*device), phys);
    if (!uhid) return std::unexpected(uhid.error());
    return uhid->run();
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
