// The telemetry path per snapshot: decode a 21-byte report, convert it, and
// emit it in each format into memory, with and without the receipt time
// (`--timestamps`: one read of the system clock and its RFC 3339 text). What
// a running `monitor` pays per report besides the read itself.
#include <benchmark/benchmark.h>

#include <array>
#include <chrono>

#include <shared/telemetry_report.hpp>

#include <cli/render/emitters.hpp>

namespace {

constexpr std::array<std::uint8_t, 21> report = {0x03, 0x00, 0x02, 0x40, 0xE2, 0x01, 0x00, 0x01, 0x00, 0x02, 0x00,
                                                 0x03, 0x00, 0x80, 0xBB, 0x00, 0x00, 0x7F, 0xBB, 0x00, 0x00};

// Memory that forgets what it was given, so the figure is the formatting alone.
class NullOutput final : public vorl::cli::Output {
protected:
    std::expected<void, std::error_code> deliver(std::string_view bytes) override {
        benchmark::DoNotOptimize(bytes.data());
        return {};
    }
};

enum class Stamped : bool { No, Yes };

void telemetry_path(benchmark::State& state, vorl::cli::Format format, Stamped stamped) {
    NullOutput out;
    auto emitter = vorl::cli::make_emitter(format, out);
    for (auto _ : state) {
        const auto decoded = shared::hid::decode_report(report);
        vorl::cli::TelemetryRecord record(*shared::hid::to_snapshot(*decoded));
        if (stamped == Stamped::Yes) record.received = std::chrono::system_clock::now();
        emitter->emit(record);
    }
    state.SetItemsProcessed(state.iterations());
}

using vorl::cli::Format;
BENCHMARK_CAPTURE(telemetry_path, debug, Format::Debug, Stamped::No);
BENCHMARK_CAPTURE(telemetry_path, csv, Format::Csv, Stamped::No);
BENCHMARK_CAPTURE(telemetry_path, json, Format::Json, Stamped::No);
BENCHMARK_CAPTURE(telemetry_path, jsonl, Format::JsonLines, Stamped::No);
BENCHMARK_CAPTURE(telemetry_path, debug_timestamps, Format::Debug, Stamped::Yes);
BENCHMARK_CAPTURE(telemetry_path, csv_timestamps, Format::Csv, Stamped::Yes);
BENCHMARK_CAPTURE(telemetry_path, json_timestamps, Format::Json, Stamped::Yes);
BENCHMARK_CAPTURE(telemetry_path, jsonl_timestamps, Format::JsonLines, Stamped::Yes);

}  // namespace
