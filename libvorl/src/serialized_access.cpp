#include "serialized_access.hpp"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>
#include <utility>

namespace vorl::c_api {

namespace {

using Clock = std::chrono::steady_clock;

// How long a read that found nothing waits before it looks again, outside the lock.
constexpr auto look_interval = std::chrono::milliseconds(1);

struct Shared {
    std::mutex mutex;
    Sharing sharing;
};

class Reader final : public hid::InputReader {
public:
    Reader(std::shared_ptr<Shared> shared, std::unique_ptr<hid::InputReader> inner)
        : shared_(std::move(shared)), inner_(std::move(inner)) {}
    ~Reader() override {
        const std::lock_guard lock(shared_->mutex);
        inner_.reset();
    }

    DeviceResult<std::optional<std::size_t>> read(std::span<std::uint8_t> buffer,
                                                  std::chrono::milliseconds timeout) override {
        if (shared_->sharing == Sharing::Calls) return inner_->read(buffer, timeout);
        const auto deadline = Clock::now() + std::max(timeout, std::chrono::milliseconds::zero());
        for (;;) {
            {
                const std::lock_guard lock(shared_->mutex);
                auto got = inner_->read(buffer, std::chrono::milliseconds::zero());
                if (!got || *got) return got;
            }
            const auto now = Clock::now();
            if (now >= deadline) return std::optional<std::size_t>{};
            std::this_thread::sleep_for(std::min<Clock::duration>(look_interval, deadline - now));
        }
    }

    // A stream asks these at every report: on the machine's own devices they
    // are the handle's own, and must not wait for another stream's opening.
    bool ended() const override {
        if (shared_->sharing == Sharing::Calls) return inner_->ended();
        const std::lock_guard lock(shared_->mutex);
        return inner_->ended();
    }
    std::optional<std::chrono::microseconds> recorded_at() const override {
        if (shared_->sharing == Sharing::Calls) return inner_->recorded_at();
        const std::lock_guard lock(shared_->mutex);
        return inner_->recorded_at();
    }

private:
    std::shared_ptr<Shared> shared_;
    std::unique_ptr<hid::InputReader> inner_;
};

class Writer final : public hid::FeatureWriter {
public:
    Writer(std::shared_ptr<Shared> shared, std::unique_ptr<hid::FeatureWriter> inner)
        : shared_(std::move(shared)), inner_(std::move(inner)) {}
    ~Writer() override {
        const std::lock_guard lock(shared_->mutex);
        inner_.reset();
    }

    DeviceResult<void> write(std::span<const std::uint8_t> report) override {
        if (shared_->sharing == Sharing::Calls) return inner_->write(report);
        const std::lock_guard lock(shared_->mutex);
        return inner_->write(report);
    }

private:
    std::shared_ptr<Shared> shared_;
    std::unique_ptr<hid::FeatureWriter> inner_;
};

class Access final : public hid::HidAccess {
public:
    Access(std::unique_ptr<hid::HidAccess> inner, Sharing sharing)
        : shared_(std::make_shared<Shared>()), inner_(std::move(inner)) {
        shared_->sharing = sharing;
    }

    DeviceResult<std::vector<hid::HidInterface>> enumerate() override {
        const std::lock_guard lock(shared_->mutex);
        return inner_->enumerate();
    }
    DeviceResult<std::unique_ptr<hid::InputReader>> open_input(const hid::HidInterface& device) override {
        const std::lock_guard lock(shared_->mutex);
        auto opened = inner_->open_input(device);
        if (!opened) return std::unexpected(opened.error());
        return std::make_unique<Reader>(shared_, std::move(*opened));
    }
    DeviceResult<std::unique_ptr<hid::FeatureWriter>> open_feature(const hid::HidInterface& device) override {
        const std::lock_guard lock(shared_->mutex);
        auto opened = inner_->open_feature(device);
        if (!opened) return std::unexpected(opened.error());
        return std::make_unique<Writer>(shared_, std::move(*opened));
    }
    std::optional<std::vector<std::uint8_t>> report_descriptor(const hid::HidInterface& device) override {
        const std::lock_guard lock(shared_->mutex);
        return inner_->report_descriptor(device);
    }
    std::optional<std::vector<hid::UsbDevice>> usb_devices() override {
        const std::lock_guard lock(shared_->mutex);
        return inner_->usb_devices();
    }

private:
    std::shared_ptr<Shared> shared_;
    std::unique_ptr<hid::HidAccess> inner_;
};

}  // namespace

std::unique_ptr<hid::HidAccess> serialized(std::unique_ptr<hid::HidAccess> inner, Sharing sharing) {
    return std::make_unique<Access>(std::move(inner), sharing);
}

}  // namespace vorl::c_api
