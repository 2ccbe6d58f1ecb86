// The picture `watch` draws: the model as an FTXUI element for a terminal of
// a given size. Pure: the same model, clock, view state and size give the
// same picture, so tests render it to a fixed-size screen and read it as text.
//
// When every unit fits with its graph, each has a block of its own (state,
// fill gauge and graph, counters, rates); when they do not, a table with a
// line per unit and the selected unit's graph below it. The detail view is
// the selected unit alone with its fill and rate deviation graphs.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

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
    bool detail = false;  // the selected unit alone, with its graphs
    bool paused = false;
    std::size_t window = default_window;  // index into `windows`
    bool color = true;                    // false under NO_COLOR
    // Shown while no unit was found: what is waited for ("a unit with
    // serial X"; "" is any unit) and the serial numbers listed meanwhile
    // (nothing until the first listing).
    std::string waiting_for{};
    std::optional<std::vector<std::string>> serials_present{};
};

ftxui::Element render(const TelemetryStats& model, const ViewState& state, int width, int height);

// `width` x `height` screen of `render`, as plain text lines (tests).
std::string render_text(const TelemetryStats& model, const ViewState& state, int width, int height);

}  // namespace vorl::cli::watch
