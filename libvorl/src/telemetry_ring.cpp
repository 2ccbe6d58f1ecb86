#include "telemetry_ring.hpp"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <exception>
#include <new>
#include <utility>

#include <fmt/format.h>

#include <units/telemetry_stream.hpp>

#include "failure_text.hpp"
#include "snapshot.hpp"
#include "status.hpp"

namespace vorl::c_api {

// Puts the stream's reports into the ring, counting those that give no snapshot.
class TelemetryRing::Sink final : public units::TelemetrySink {
public:
    explicit Sink(TelemetryRing& ring) : ring_(ring) {}
    void take(const shared::AudioTelemetrySnapshot& snapshot, const units::Receipt& receipt) override {
        const auto snapshot_out = snapshot_of(snapshot, receipt.at.value_or(std::chrono::system_clock::now()));
        const std::lock_guard lock(ring_.mutex_);
        ++ring_.counts_.received;
        ring_.keep(snapshot_out);
    }
    void unusable(const units::UnusableReport&, const units::Receipt&) override {
        const std::lock_guard lock(ring_.mutex_);
        ++ring_.counts_.received;
        ++ring_.counts_.unusable;
    }

private:
    TelemetryRing& ring_;
};

TelemetryRing::TelemetryRing(std::unique_ptr<hid::InputReader> reader, std::size_t capacity, RingRules rules)
    : reader_(std::move(reader)), rules_(rules), ring_(capacity) {
    ending_.struct_size = sizeof ending_;
    ending_.reason = VORL_END_NONE;
    ending_.status = VORL_OK;
}

TelemetryRing::~TelemetryRing() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
}

void TelemetryRing::start() {
    thread_ = std::thread([this] { read_reports(); });
}

void TelemetryRing::read_reports() {
    try {
        const units::StreamRules rules{
            .count = std::nullopt,
            .silence = rules_.silence,
            .slice = ring_read_slice,
            .unusable = rules_.end_on_unusable ? units::OnUnusable::End : units::OnUnusable::Count,
            .clock = [] { return std::chrono::system_clock::now(); }};
        units::TelemetryStream stream(*reader_, rules);
        Sink sink(*this);
        std::optional<units::StreamEnding> ending;
        while (!ending) ending = stream.run(sink, stop_);
        end(*ending);
    } catch (const std::bad_alloc&) {
        end(VORL_E_NO_MEMORY, "out of memory");
    } catch (const std::exception& error) {
        end(VORL_E_INTERNAL, std::string("internal error: ") + error.what());
    }
}

namespace {

struct EndWords {
    std::int32_t reason;
    std::int32_t status;
    std::string text;
};

EndWords words_of(const units::StreamEnding& ending) {
    using How = units::StreamEnding::How;
    const std::uint64_t reports = ending.reports + ending.unusable;
    switch (ending.how) {
    case How::Silence: return {VORL_END_SILENCE, VORL_E_END_OF_STREAM, silence_text(ending.waited, reports)};
    case How::RecordingEnded:
        return {VORL_END_RECORDING, VORL_E_END_OF_STREAM,
                fmt::format("the recording has ended, after {} reports", reports)};
    case How::Unusable:
        return {VORL_END_UNUSABLE, VORL_E_END_OF_STREAM,
                fmt::format("telemetry stream ended on a report that cannot be used ({}) after {} reports",
                            units::unusable_text(*ending.report), reports)};
    case How::Disconnected:
    case How::Failed: {
        const units::Failure failure =
            units::from_layer(ending.error.value_or(DeviceError::disconnected()), units::Operation::ReadTelemetry);
        return {ending.how == How::Disconnected ? VORL_END_DISCONNECTED : VORL_END_FAILED, status_of(failure.kind),
                sentence(failure)};
    }
    default: return {VORL_END_CANCELLED, VORL_E_CANCELLED, "the stream was cancelled"};
    }
}

}  // namespace

void TelemetryRing::end(const units::StreamEnding& ending) {
    const EndWords words = words_of(ending);
    const std::lock_guard lock(mutex_);
    ending_.reason = words.reason;
    ending_.status = words.status;
    ending_.waited_ms = static_cast<std::uint32_t>(ending.waited.count());
    ending_.reports = ending.reports;
    ending_.unusable = ending.unusable;
    ending_.decoded = ending.report && ending.report->decoded ? 1 : 0;
    ended_ = true;
    end_status_ = words.status;
    end_text_ = words.text;
    changed_.notify_all();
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
    ending_.reason = VORL_END_FAILED;
    ending_.status = status;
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

vorl_stream_ending TelemetryRing::ending() {
    const std::lock_guard lock(mutex_);
    return ending_;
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
