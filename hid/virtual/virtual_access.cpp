#include <hid/virtual_access.hpp>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include <device/bench.hpp>
#include <device/model.hpp>
#include <log/log.hpp>
#include <shared/interfaces.hpp>

namespace vorl::hid {
namespace {

using Clock = std::chrono::steady_clock;
using device::Device;

using shared::hid::command_usage;
using shared::hid::telemetry_usage;
using shared::hid::vendor_usage_page;

constexpr std::string_view log_target = "vorl_cli::virtual";

// When report `n` of a handle is due after it was opened; exact for any rate,
// without overflow for any realistic run.
Clock::duration report_offset(std::uint64_t n, std::uint32_t rate) {
    if (rate == 0) return Clock::duration::zero();
    constexpr std::uint64_t ns_per_s = 1'000'000'000;
    const std::uint64_t ns = n / rate * ns_per_s + n % rate * ns_per_s / rate;
    return std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(ns));
}

// Negative waits are none; absurdly long ones are cut so that the deadline
// arithmetic cannot overflow the clock.
std::chrono::milliseconds bounded(std::chrono::milliseconds timeout) {
    return std::clamp(timeout, std::chrono::milliseconds::zero(), std::chrono::milliseconds(std::chrono::hours(24)));
}

std::size_t deliver(const device::InputReport& report, std::span<std::uint8_t> buffer) {
    const std::size_t count = std::min(report.size, buffer.size());
    std::copy_n(report.bytes.begin(), count, buffer.begin());
    return count;
}

// A handle belongs to the boot it was opened in; a restart or vanish kills it.
class Handle {
public:
    Handle(std::shared_ptr<Device> device, std::uint64_t boot, TimeSource time)
        : device_(std::move(device)), boot_(boot), time_(std::move(time)) {}

protected:
    bool alive(Clock::time_point now) const { return device_->present_at(now) && device_->boot() == boot_; }
    std::shared_ptr<Device> device_;
    std::uint64_t boot_;
    TimeSource time_;
};

class TelemetryReader final : public InputReader, Handle {
public:
    TelemetryReader(std::shared_ptr<Device> device, std::uint64_t boot, TimeSource time, Clock::time_point opened)
        : Handle(std::move(device), boot, std::move(time)), opened_(opened) {}

    DeviceResult<std::optional<std::size_t>> read(std::span<std::uint8_t> buffer,
                                                  std::chrono::milliseconds timeout) override {
        const auto now = time_.now();
        if (!alive(now)) return std::unexpected(DeviceError::disconnected());
        const auto deadline = now + bounded(timeout);
        const auto due = opened_ + report_offset(delivered_, device_->settings().rate);
        if (due > deadline) {
            time_.sleep_until(deadline);
            return std::nullopt;
        }
        time_.sleep_until(due);

        const device::TelemetryStep step = device_->next_telemetry();
        if (const auto* report = std::get_if<device::InputReport>(&step)) {
            ++delivered_;
            return deliver(*report, buffer);
        }
        if (std::holds_alternative<device::Gone>(step)) {
            log::debug_to(log_target, "virtual device vanished");
            return std::unexpected(DeviceError::disconnected());
        }
        time_.sleep_until(deadline);
        return std::nullopt;
    }

private:
    Clock::time_point opened_;
    std::uint64_t delivered_ = 0;
};

class CommandReader final : public InputReader, Handle {
public:
    using Handle::Handle;

    DeviceResult<std::optional<std::size_t>> read(std::span<std::uint8_t> buffer,
                                                  std::chrono::milliseconds timeout) override {
        const auto now = time_.now();
        if (!alive(now)) return std::unexpected(DeviceError::disconnected());
        if (const auto report = device_->take_response(now)) {
            if (device_->boot() != boot_) log::debug_to(log_target, "virtual device restarting after its answer");
            return deliver(*report, buffer);
        }
        // Nothing can arrive while the caller's thread sleeps: answers are
        // only made by writes on this same thread.
        time_.sleep_until(now + bounded(timeout));
        return std::nullopt;
    }
};

class CommandWriter final : public FeatureWriter, Handle {
public:
    using Handle::Handle;

    DeviceResult<void> write(std::span<const std::uint8_t> report) override {
        const auto now = time_.now();
        if (!alive(now)) return std::unexpected(DeviceError::disconnected());
        if (device_->receive_feature(report, now) == device::WriteOutcome::Vanished) {
            log::debug_to(log_target, "virtual device vanished during a write");
            return std::unexpected(DeviceError::disconnected());
        }
        if (device_->boot() != boot_) log::debug_to(log_target, "virtual device restarting");
        return {};
    }
};

// One unit as the host sees it: its device, and the prefix of its two
// interfaces' paths, which names its state directory.
struct Unit {
    std::shared_ptr<Device> device;
    std::string path_base;  // "virtual:<dir>:", then the usage
};

class VirtualAccess final : public HidAccess {
public:
    VirtualAccess(std::vector<Unit> units, TimeSource time) : units_(std::move(units)), time_(std::move(time)) {}

    DeviceResult<std::vector<HidInterface>> enumerate() override {
        std::vector<HidInterface> interfaces;
        const auto now = time_.now();
        for (const Unit& unit : units_) {
            if (!unit.device->present_at(now)) continue;
            for (const std::uint16_t usage : {telemetry_usage, command_usage}) {
                interfaces.push_back(interface(unit, usage));
            }
        }
        return interfaces;
    }

    DeviceResult<std::unique_ptr<InputReader>> open_input(const HidInterface& device) override {
        const auto target = find(device);
        const auto now = time_.now();
        if (!target || !target->device->present_at(now)) return std::unexpected(DeviceError::not_connected());
        Device& unit = *target->device;
        if (target->usage == telemetry_usage) {
            return std::make_unique<TelemetryReader>(target->device, unit.boot(), time_, now);
        }
        // A new reader sees no answer queued before it was opened; dropping an
        // answer can let a pending restart happen now.
        unit.discard_responses(now);
        if (!unit.present_at(now)) return std::unexpected(DeviceError::not_connected());
        return std::make_unique<CommandReader>(target->device, unit.boot(), time_);
    }

    DeviceResult<std::unique_ptr<FeatureWriter>> open_feature(const HidInterface& device) override {
        const auto target = find(device);
        if (!target || !target->device->present_at(time_.now())) return std::unexpected(DeviceError::not_connected());
        if (target->usage != command_usage) {
            return std::unexpected(DeviceError::other("the telemetry interface takes no feature reports"));
        }
        return std::make_unique<CommandWriter>(target->device, target->device->boot(), time_);
    }

private:
    // The unit and interface a path names.
    struct Target {
        std::shared_ptr<Device> device;
        std::uint16_t usage;
    };

    static HidInterface interface(const Unit& unit, std::uint16_t usage) {
        const device::Identity& identity = unit.device->identity();
        return HidInterface{
            .vendor_id = identity.vendor_id,
            .product_id = identity.product_id,
            .usage_page = vendor_usage_page,
            .usage = usage,
            .name = identity.product,
            .manufacturer = identity.manufacturer,
            .serial = identity.serial,
            .path = unit.path_base + std::to_string(usage),
        };
    }

    std::optional<Target> find(const HidInterface& device) const {
        for (const Unit& unit : units_) {
            for (const std::uint16_t usage : {telemetry_usage, command_usage}) {
                if (device.path == unit.path_base + std::to_string(usage)) return Target{unit.device, usage};
            }
        }
        return std::nullopt;
    }

    std::vector<Unit> units_;
    TimeSource time_;
};

}  // namespace

DeviceResult<std::unique_ptr<HidAccess>> make_virtual_access(const std::filesystem::path& state_dir,
                                                             device::Settings settings, TimeSource time) {
    auto devices = device::open_bench(state_dir, settings);
    if (!devices) return std::unexpected(DeviceError::message("virtual device: " + devices.error()));
    std::vector<Unit> units;
    units.reserve(devices->size());
    for (Device& device : *devices) {
        const device::Identity& identity = device.identity();
        log::debug_to(log_target, "virtual device in {}: {:04x}:{:04x} {}, fault {}", device.state_dir().string(),
                      identity.vendor_id, identity.product_id, identity.product,
                      device::fault_name(device.settings().fault.kind));
        // Forward slashes on every platform: a path printed by `list` reads
        // the same, and is given back the same, on Linux and Windows.
        std::string path_base = "virtual:" + device.state_dir().generic_string() + ":";
        units.push_back(Unit{std::make_shared<Device>(std::move(device)), std::move(path_base)});
    }
    return std::make_unique<VirtualAccess>(std::move(units), std::move(time));
}

DeviceResult<std::unique_ptr<HidAccess>> make_virtual_access(const std::filesystem::path& state_dir) {
    auto settings = device::settings_from_environment();
    if (!settings) return std::unexpected(DeviceError::message(std::move(settings.error())));
    return make_virtual_access(state_dir, std::move(*settings));
}

}  // namespace vorl::hid
