#include <cli/telemetry_stream.hpp>

#include <array>

#include <cli/units/telemetry.hpp>
#include <log/log.hpp>

namespace vorl::cli {

namespace {

// A report whose state byte is no AudioState has no snapshot; it ends the
// stream like any other report that cannot be used.
std::optional<TelemetryRecord> next_record(hid::InputReader& reader, const ReceiveClock& clock) {
    auto report = read_telemetry_report(reader);
    if (!report) return std::nullopt;
    std::optional<ReceiveTime> received;
    if (clock) received = clock();
    auto snapshot = shared::hid::to_snapshot(*report);
    if (!snapshot) {
        log::error("unable to parse telemetry report: {}", snapshot.error().message());
        return std::nullopt;
    }
    return TelemetryRecord{*snapshot, received};
}

}  // namespace

void emit_telemetry_reports(std::unique_ptr<hid::InputReader> reader, std::unique_ptr<StateEmitter> emitter,
                            const std::optional<std::size_t>& count, const std::atomic<bool>& stop,
                            const ReceiveClock& clock) {
    // Without a limit nothing is counted, so the loop runs until it is stopped.
    const std::size_t limit = count.value_or(1);
    std::size_t counted = 0;
    while (counted < limit && !stop.load(std::memory_order_relaxed)) {
        const auto record = next_record(*reader, clock);
        if (!record) {
            log::warn("telemetry stream ended");
            break;
        }
        emitter->emit(*record);
        if (count) ++counted;
        if (emitter->output_closed()) {
            log::debug("standard output closed");
            break;
        }
    }
    log::info("telemetry complete");
    emitter.reset();
    reader.reset();
}

}  // namespace vorl::cli
