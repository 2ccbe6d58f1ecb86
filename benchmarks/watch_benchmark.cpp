// One frame of `watch`: the picture of 16 units, each with a minute of
// buffer fill history at 1,000 reports/s, built from the model and rendered
// to a 200x60 screen and the text that goes to the terminal. The redraw is at
// most 30 a second, so this is what the screen thread pays per frame.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include <fmt/format.h>
#include <ftxui/dom/node.hpp>
#include <ftxui/screen/screen.hpp>

#include <cli/watch/view.hpp>
#include <stats/telemetry_stats.hpp>

namespace {

using namespace std::chrono_literals;

class BenchClock final : public vorl::stats::Clock {
public:
    vorl::stats::SteadyTime now() const override { return now_; }
    vorl::stats::SteadyTime now_{1h};
};

void feed_minute(vorl::stats::TelemetryStats& model, BenchClock& clock, int units) {
    for (int ms = 0; ms < 60'000; ++ms) {
        for (int u = 0; u < units; ++u) {
            shared::AudioTelemetrySnapshot s{shared::AudioState::Running,
                                             static_cast<std::uint16_t>(481 + (ms * 7 + u) % 63),
                                             static_cast<std::uint32_t>(ms) * 48u,
                                             0,
                                             0,
                                             0,
                                             48000,
                                             47999.0f};
            model.report(fmt::format("u{}", u), s, clock.now_, {});
        }
        clock.now_ += 1ms;
    }
}

void frame_of_16_units(benchmark::State& state) {
    BenchClock clock;
    vorl::stats::TelemetryStats model(clock);
    for (int u = 0; u < 16; ++u) model.appeared(fmt::format("u{}", u), fmt::format("SERIAL{:02}", u), "VORL DAC");
    feed_minute(model, clock, 16);
    const vorl::cli::watch::ViewState view{};
    auto screen = ftxui::Screen::Create(ftxui::Dimension::Fixed(200), ftxui::Dimension::Fixed(60));
    for (auto _ : state) {
        screen.Clear();
        ftxui::Render(screen, vorl::cli::watch::render(model, view, 200, 60));
        benchmark::DoNotOptimize(screen.ToString());
    }
}
BENCHMARK(frame_of_16_units)->Unit(benchmark::kMicrosecond);

// What the reading side pays per report, besides the read itself.
void report_into_model(benchmark::State& state) {
    BenchClock clock;
    vorl::stats::TelemetryStats model(clock);
    model.appeared("u", "SERIAL", "VORL DAC");
    std::uint32_t frames = 0;
    for (auto _ : state) {
        shared::AudioTelemetrySnapshot s{shared::AudioState::Running, 512, frames += 6, 0, 0, 0, 48000, 47999.0f};
        model.report("u", s, clock.now_, {});
        clock.now_ += 125us;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(report_into_model);

}  // namespace
