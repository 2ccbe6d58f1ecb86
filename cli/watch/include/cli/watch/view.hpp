// The picture `watch` draws: the model as an FTXUI element, for any terminal
// size. Pure: the same model, clock and view state give the same picture, so
// tests render it to a fixed-size screen and read it as text.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <string>

#include <ftxui/dom/elements.hpp>

#include <stats/telemetry_stats.hpp>

namespace vorl::cli::watch {

using stats::TelemetryStats;

// The time windows +/- step through.
inline constexpr std::array<std::chrono::seconds, 6> windows{std::chrono::seconds(10),  std::chrono::seconds(30),
                                                             std::chrono::seconds(60),  std::chrono::seconds(120),
                                                             std::chrono::seconds(300), std::chrono::seconds(600)};
inline constexpr std::size_t default_window = 2;

struct ViewState {
    std::size_t selected = 0;
    bool detail = false;  // the selected unit alone, with a taller graph
    bool paused = false;
    std::size_t window = default_window;  // index into `windows`
    bool color = true;                    // false under NO_COLOR
};

ftxui::Element render(const TelemetryStats& model, const ViewState& state);

// `width` x `height` screen of `render`, as plain text lines (tests, benchmark).
std::string render_text(const TelemetryStats& model, const ViewState& state, int width, int height);

}  // namespace vorl::cli::watch
