#include "telemetry_ring.hpp"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <exception>
#include <new>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include <units/telemetry.hpp>

#include "failure_text.hpp"
#include "snapshot.hpp"
#include "status.hpp"

namespace vorl::c_api {

TelemetryRing::TelemetryRing(std::unique_ptr<hid::InputReader> reader, std::size_t capacity)
    : reader_(std::move(reader)), ring_(capacity) {}

TelemetryRing::~TelemetryRing() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
}

void TelemetryRing::start() {
    thread_ = std::thread([this] { read_reports(); });
}

void TelemetryRing::read_reports() {
    using Clock = std::chrono::steady_clock;
    constexpr auto slice = std::chrono::milliseconds(100);
    auto last_report = Clock::now();
    try {
        while (!stop_.load()) {
            auto reading = units::read_telemetry(*reader_, slice);
            if (!reading) {
                end(status_of(reading.error()),
                    sentence(units::from_layer(reading.error(), units::Operation::ReadTelemetry)));
                return;
            }
            const auto now = Clock::now();
            if (std::holds_alternative<units::Silence>(*reading)) {
                if (now - last_report >= units::telemetry_timeout) {
                    end(VORL_E_END_OF_STREAM, silence_text(units::telemetry_timeout, counts().received));
                    return;
                }
                continue;
            }
            last_report = now;
            const auto received_at = std::chrono::system_clock::now();
            const std::lock_guard lock(mutex_);
            ++counts_.received;
            if (std::holds_alternative<units::UnusableReport>(*reading)) {
                ++counts_.unusable;
                continue;
            }
            keep(snapshot_of(std::get<shared::AudioTelemetrySnapshot>(*reading), received_at));
        }
    } catch (const std::bad_alloc&) {
        end(VORL_E_NO_MEMORY, "out of memory");
    } catch (const std::exception& error) {
        end(VORL_E_INTERNAL, std::string("internal error: ") + error.what());
    }
}

// Under the lock.
void TelemetryRing::keep(const vorl_snapshot& snapshot) {
    const std::size_t capacity = ring_.size();
    if (counts_.buffered == capacity) {
        head_ = (head_ + 1) % capacity;
        --counts_.buffered;
        ++counts_.dropped;
    }
    ring_[(head_ + counts_.buffered) % capacity] = snapshot;
    ++counts_.buffered;
    changed_.notify_all();
}

void TelemetryRing::end(std::int32_t status, std::string text) {
    const std::lock_guard lock(mutex_);
    ended_ = true;
    end_status_ = status;
    end_text_ = std::move(text);
    changed_.notify_all();
}

std::int32_t TelemetryRing::take(void* records, std::size_t capacity, std::size_t record_size, std::int32_t timeout_ms,
                                 std::size_t& count) {
    std::unique_lock lock(mutex_);
    const auto ready = [&] { return cancelled_ || counts_.buffered > 0 || ended_; };
    if (timeout_ms < 0) {
        changed_.wait(lock, ready);
    } else {
        changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms), ready);
    }
    if (cancelled_) return fail(VORL_E_CANCELLED, "the stream was cancelled");
    if (counts_.buffered > 0) {
        const std::size_t taken = std::min(capacity, counts_.buffered);
        auto* out = static_cast<unsigned char*>(records);
        for (std::size_t i = 0; i < taken; ++i) {
            const vorl_snapshot& snapshot = ring_[(head_ + i) % ring_.size()];
            std::memcpy(out + i * record_size, &snapshot, sizeof snapshot);
        }
        head_ = (head_ + taken) % ring_.size();
        counts_.buffered -= taken;
        count = taken;
        return VORL_OK;
    }
    if (ended_) return fail(end_status_, end_text_);
    return fail(VORL_E_TIMEOUT, fmt::format("no telemetry report within {} ms", timeout_ms));
}

RingCounts TelemetryRing::counts() {
    const std::lock_guard lock(mutex_);
    return counts_;
}

void TelemetryRing::cancel() {
    stop_ = true;
    const std::lock_guard lock(mutex_);
    cancelled_ = true;
    changed_.notify_all();
}

}  // namespace vorl::c_api
