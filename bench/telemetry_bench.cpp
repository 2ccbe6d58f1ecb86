// The telemetry path per snapshot: decode a 21-byte report, convert it, and
// emit it in each format into memory. What a running `monitor` pays per report
// besides the read itself.
#include <benchmark/benchmark.h>

#include <array>

#include <shared/telemetry_report.hpp>

#include <cli/emitters.hpp>

namespace {

constexpr std::array<std::uint8_t, 21> report = {0x03, 0x00, 0x02, 0x40, 0xE2, 0x01, 0x00, 0x01, 0x00, 0x02, 0x00,
                                                 0x03, 0x00, 0x80, 0xBB, 0x00, 0x00, 0x7F, 0xBB, 0x00, 0x00};

// Memory that forgets what it was given, so the figure is the formatting alone.
class NullOutput final : public vorl::Output {
protected:
    std::expected<void, std::error_code> deliver(std::string_view bytes) override {
        benchmark::DoNotOptimize(bytes.data());
        return {};
    }
};

void telemetry_path(benchmark::State& state, vorl::cli::Format format) {
    NullOutput out;
    auto emitter = vorl::make_emitter(format, out);
    for (auto _ : state) {
        const auto decoded = shared::hid::decode_report(report);
        const auto snapshot = shared::hid::to_snapshot(*decoded);
        emitter->emit(*snapshot);
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK_CAPTURE(telemetry_path, debug, vorl::cli::Format::Debug);
BENCHMARK_CAPTURE(telemetry_path, csv, vorl::cli::Format::Csv);
BENCHMARK_CAPTURE(telemetry_path, json, vorl::cli::Format::Json);

}  // namespace
