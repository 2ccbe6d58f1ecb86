#include <hid/virtual_access.hpp>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include <emulated_device/bench.hpp>
#include <emulated_device/model.hpp>
#include <emulated_device/state.hpp>
#include <log/log.hpp>
#include <shared/interfaces.hpp>

namespace vorl::hid {
namespace {

using Clock = std::chrono::steady_clock;
using emulated::Device;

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

std::size_t deliver(const emulated::InputReport& report, std::span<std::uint8_t> buffer) {
    const std::size_t count = std::min(report.size, buffer.size());
    std::copy_n(report.bytes.begin(), count, buffer.begin());
    return count;
}

// How often a process looks whether another one restarted a unit: often
// enough that its handles die within a few tens of milliseconds, as on
// hardware, rarely enough to cost nothing at thousands of reports a second.
constexpr auto record_check_interval = std::chrono::milliseconds(25);
// A record further ahead comes from a clock that jumped: the unit is back.
constexpr auto longest_away = std::chrono::minutes(10);

std::int64_t wall_ms(const TimeSource& time) {
    const auto wall = time.wall ? time.wall().time_since_epoch() : time.now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::milliseconds>(wall).count();
}

// The units of this process gone for good, by state directory: a unit that
// vanished in one context is gone in every other one of the process, as a
// device that left the bus is for every program on the machine.
class GoneUnits {
public:
    static void add(const std::string& location) {
        const std::lock_guard lock(mutex());
        locations().push_back(location);
    }
    static bool has(const std::string& location) {
        const std::lock_guard lock(mutex());
        return std::ranges::find(locations(), location) != locations().end();
    }

private:
    static std::mutex& mutex() {
        static std::mutex gone_mutex;
        return gone_mutex;
    }
    static std::vector<std::string>& locations() {
        static std::vector<std::string> gone;
        return gone;
    }
};

// One unit as the host sees it: its device, the prefix of its two interfaces'
// paths, which names its state directory, and what this process and the
// others have told each other of its restarts through that directory.
struct Unit {
    Device device;
    std::string path_base;  // "virtual:<dir>:", then the usage
    std::string location;   // the state directory, with forward slashes
    TimeSource time;
    std::uint64_t published_boot = 0;  // the device's last boot told to other processes
    std::uint64_t leaves_seen = 0;     // the record's count last taken in
    Clock::time_point next_check{};

    const std::filesystem::path& dir() const { return device.state_dir(); }

    // A restart or vanish in this process goes into the record for the
    // others: when the unit is back (now for one that is gone for good here).
    void publish_restart(Clock::time_point now) {
        if (device.boot() == published_boot) return;
        published_boot = device.boot();
        if (device.gone() && !GoneUnits::has(location)) GoneUnits::add(location);
        const auto away = std::max(Clock::duration::zero(), device.back_at().value_or(now) - now);
        emulated::BusRecord record = emulated::read_bus_record(dir()).value_or(emulated::BusRecord{});
        record.leaves += 1;
        record.back_ms = wall_ms(time) + std::chrono::ceil<std::chrono::milliseconds>(away).count();
        leaves_seen = record.leaves;
        if (!emulated::write_bus_record(dir(), record))
            log::debug_to(log_target, "cannot record the restart in {}", dir().string());
    }

    // A restart in another process restarts the unit here too, until the
    // time it recorded. Looked at every record_check_interval, or now when forced.
    void take_in_restarts(Clock::time_point now, bool force) {
        if (!force && now < next_check) return;
        next_check = now + record_check_interval;
        const auto record = emulated::read_bus_record(dir());
        if (!record || record->leaves == leaves_seen) return;
        leaves_seen = record->leaves;
        if (GoneUnits::has(location)) {
            device.vanished_elsewhere();
        } else {
            log::debug_to(log_target, "virtual device in {} restarted by another process", dir().string());
            device.restarted_elsewhere(now + remaining(*record));
        }
        published_boot = device.boot();
    }

    // Both directions; first this process's own news, so that it is not
    // taken for another's.
    void sync(Clock::time_point now, bool force = false) {
        publish_restart(now);
        take_in_restarts(now, force);
    }

    Clock::duration remaining(const emulated::BusRecord& record) const {
        // Compared before subtracting: a damaged record may hold any number.
        const std::int64_t now_ms = wall_ms(time);
        if (record.back_ms <= now_ms) return Clock::duration::zero();
        const auto away = std::chrono::milliseconds(record.back_ms - now_ms);
        if (away > longest_away) return Clock::duration::zero();
        return away;
    }
};

// A handle belongs to the boot it was opened in; a restart or vanish kills it.
class Handle {
public:
    explicit Handle(std::shared_ptr<Unit> unit)
        : unit_(std::move(unit)), device_(&unit_->device), boot_(device_->boot()), time_(unit_->time) {}

protected:
    bool alive(Clock::time_point now) const {
        unit_->sync(now);
        return device_->present_at(now) && device_->boot() == boot_;
    }
    std::shared_ptr<Unit> unit_;
    Device* device_;
    std::uint64_t boot_;
    TimeSource time_;
};

class TelemetryReader final : public InputReader, Handle {
public:
    TelemetryReader(std::shared_ptr<Unit> unit, Clock::time_point opened) : Handle(std::move(unit)), opened_(opened) {}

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

        const emulated::TelemetryStep step = device_->next_telemetry();
        if (const auto* report = std::get_if<emulated::InputReport>(&step)) {
            ++delivered_;
            return deliver(*report, buffer);
        }
        if (std::holds_alternative<emulated::Gone>(step)) {
            unit_->publish_restart(now);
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
            unit_->publish_restart(now);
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
        const auto outcome = device_->receive_feature(report, now);
        unit_->publish_restart(now);
        if (outcome == emulated::WriteOutcome::Vanished) {
            log::debug_to(log_target, "virtual device vanished during a write");
            return std::unexpected(DeviceError::disconnected());
        }
        if (device_->boot() != boot_) log::debug_to(log_target, "virtual device restarting");
        return {};
    }
};

class VirtualAccess final : public HidAccess {
public:
    VirtualAccess(std::vector<std::shared_ptr<Unit>> units, TimeSource time)
        : units_(std::move(units)), time_(std::move(time)) {}

    DeviceResult<std::vector<HidInterface>> enumerate() override {
        std::vector<HidInterface> interfaces;
        const auto now = time_.now();
        for (const auto& unit_ptr : units_) {
            Unit& unit = *unit_ptr;
            unit.sync(now, true);
            if (!unit.device.present_at(now)) continue;
            for (const std::uint16_t usage : {telemetry_usage, command_usage}) {
                interfaces.push_back(interface(unit, usage));
            }
        }
        return interfaces;
    }

    DeviceResult<std::unique_ptr<InputReader>> open_input(const HidInterface& device) override {
        const auto target = find(device);
        const auto now = time_.now();
        if (!target || !present(*target->unit, now)) return std::unexpected(DeviceError::not_connected());
        if (target->unit->device.denies_open()) return std::unexpected(denied(device));
        Unit& unit = *target->unit;
        if (target->usage == telemetry_usage) return std::make_unique<TelemetryReader>(target->unit, now);
        // A new reader sees no answer queued before it was opened; dropping an
        // answer can let a pending restart happen now.
        unit.device.discard_responses(now);
        unit.publish_restart(now);
        if (!unit.device.present_at(now)) return std::unexpected(DeviceError::not_connected());
        return std::make_unique<CommandReader>(target->unit);
    }

    DeviceResult<std::unique_ptr<FeatureWriter>> open_feature(const HidInterface& device) override {
        const auto target = find(device);
        if (!target || !present(*target->unit, time_.now())) return std::unexpected(DeviceError::not_connected());
        if (target->unit->device.denies_open()) return std::unexpected(denied(device));
        if (target->usage != command_usage) {
            return std::unexpected(DeviceError::other("the telemetry interface takes no feature reports"));
        }
        return std::make_unique<CommandWriter>(target->unit);
    }

private:
    // The unit and interface a path names.
    struct Target {
        std::shared_ptr<Unit> unit;
        std::uint16_t usage;
    };

    // The no-access fault: refused as a hidraw node without permission is.
    static DeviceError denied(const HidInterface& device) {
        return DeviceError::denied(
            fmt::format("Failed to open a device with path '{}': Permission denied", device.path));
    }

    // Whether the unit is on the bus, as far as any process knows.
    static bool present(Unit& unit, Clock::time_point now) {
        unit.sync(now, true);
        return unit.device.present_at(now);
    }

    static HidInterface interface(const Unit& unit, std::uint16_t usage) {
        const emulated::Identity& identity = unit.device.identity();
        return HidInterface{
            .vendor_id = identity.vendor_id,
            .product_id = identity.product_id,
            .usage_page = vendor_usage_page,
            .usage = usage,
            .name = identity.product,
            .manufacturer = identity.manufacturer,
            .serial = identity.serial,
            .path = unit.path_base + std::to_string(usage),
            .location = unit.location,
        };
    }

    std::optional<Target> find(const HidInterface& device) const {
        for (const auto& unit : units_) {
            for (const std::uint16_t usage : {telemetry_usage, command_usage}) {
                if (device.path == unit->path_base + std::to_string(usage)) return Target{unit, usage};
            }
        }
        return std::nullopt;
    }

    std::vector<std::shared_ptr<Unit>> units_;
    TimeSource time_;
};

}  // namespace

DeviceResult<std::unique_ptr<HidAccess>> make_virtual_access(const std::filesystem::path& state_dir,
                                                             emulated::Settings settings, TimeSource time) {
    auto devices = emulated::open_bench(state_dir, settings);
    if (!devices) return std::unexpected(DeviceError::message("virtual device: " + devices.error()));
    std::vector<std::shared_ptr<Unit>> units;
    units.reserve(devices->size());
    const auto now = time.now();
    for (Device& device : *devices) {
        const emulated::Identity& identity = device.identity();
        log::debug_to(log_target, "virtual device in {}: {:04x}:{:04x} {}, fault {}", device.state_dir().string(),
                      identity.vendor_id, identity.product_id, identity.product,
                      emulated::fault_name(device.settings().fault.kind));
        // Forward slashes on every platform: a path printed by `list` reads
        // the same, and is given back the same, on Linux and Windows.
        std::string location = device.state_dir().generic_string();
        std::string path_base = "virtual:" + location + ":";
        auto unit = std::make_shared<Unit>(Unit{std::move(device), std::move(path_base), std::move(location), time});
        unit->published_boot = unit->device.boot();
        // A unit that another process restarted a moment ago is still away.
        if (const auto record = emulated::read_bus_record(unit->dir())) {
            unit->leaves_seen = record->leaves;
            const auto away = unit->remaining(*record);
            if (away > Clock::duration::zero()) unit->device.restarted_elsewhere(now + away);
            unit->published_boot = unit->device.boot();
        }
        if (GoneUnits::has(unit->location)) {
            unit->device.vanished_elsewhere();
            unit->published_boot = unit->device.boot();
        }
        unit->next_check = now + record_check_interval;
        units.push_back(std::move(unit));
    }
    return std::make_unique<VirtualAccess>(std::move(units), std::move(time));
}

DeviceResult<std::unique_ptr<HidAccess>> make_virtual_access(const std::filesystem::path& state_dir) {
    auto settings = emulated::settings_from_environment();
    if (!settings) return std::unexpected(DeviceError::message(std::move(settings.error())));
    return make_virtual_access(state_dir, std::move(*settings));
}

}  // namespace vorl::hid
