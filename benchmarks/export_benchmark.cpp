// The exporter's share of a scrape: the model of 16 units fed by reports,
// then its exposition text, as the /metrics handler makes it.
#include <benchmark/benchmark.h>

#include <string>

#include <cli/export/metrics_model.hpp>

namespace {

using namespace vorl::cli;

void BM_Exposition16Units(benchmark::State& state) {
    MetricsModel model;
    const auto now = std::chrono::steady_clock::now();
    const shared::AudioTelemetrySnapshot snapshot{shared::AudioState::Running, 512, 123456, 1, 2, 3, 48000, 47999.0f};
    for (int unit = 0; unit < 16; ++unit) {
        const std::string key = "00112233445566778899AABBCCDDEE" + std::to_string(10 + unit);
        model.unit_appeared(key, key, UnitLabels{"Vorl Pinecone", "Norvel", "1209:7c4f", "0.3.2-virtual", "VDAC-2"});
        model.report(key, snapshot, now, std::chrono::system_clock::now());
    }
    std::size_t bytes = 0;
    for (auto _ : state) {
        const std::string text = model.exposition(now);
        bytes = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_Exposition16Units);

// One report into the model, as the feed's loop applies it.
void BM_ModelReport(benchmark::State& state) {
    MetricsModel model;
    model.unit_appeared("k", "S", UnitLabels{});
    const shared::AudioTelemetrySnapshot snapshot{shared::AudioState::Running, 512, 123456, 1, 2, 3, 48000, 47999.0f};
    const auto now = std::chrono::steady_clock::now();
    const auto wall = std::chrono::system_clock::now();
    for (auto _ : state) model.report("k", snapshot, now, wall);
}
BENCHMARK(BM_ModelReport);

}  // namespace
