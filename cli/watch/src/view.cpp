#include <cli/watch/view.hpp>

#include <algorithm>
#include <cmath>

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <ftxui/dom/flexbox_config.hpp>
#include <ftxui/dom/node.hpp>
#include <ftxui/screen/screen.hpp>

namespace vorl::cli::watch {

using namespace stats;

namespace {

using namespace ftxui;
using std::chrono::duration_cast;
using Seconds = std::chrono::duration<double>;

constexpr int list_graph_rows = 3;
constexpr int detail_graph_rows = 9;

double seconds(Duration d) { return duration_cast<Seconds>(d).count(); }

// Wall-clock times are shown in UTC, like the receipt times of `monitor`.
std::string clock_time(WallTime time) {
    return fmt::format("{:%H:%M:%S}", std::chrono::floor<std::chrono::seconds>(time));
}

// Styling that disappears under NO_COLOR, leaving the text alone.
struct Style {
    bool color;
    Element paint(Element e, Color c) const { return color ? e | ftxui::color(c) : e; }
    // Emphasis that survives without colour.
    Element alert(Element e) const { return color ? e | ftxui::color(Color::Red) | bold : e | inverted; }
};

std::string state_text(const UnitStats& unit) {
    return unit.last ? std::string(shared::name(unit.last->state)) : "waiting";
}

Element header_line(const TelemetryStats& model, const UnitStats& unit, bool selected, const Style& style) {
    Elements parts{text(selected ? "> " : "  "), text(unit.serial.empty() ? "(no serial)" : unit.serial) | bold,
                   text("  "), text(unit.product), filler()};
    if (!unit.present) {
        parts.push_back(style.alert(text(fmt::format(" gone since {} ", clock_time(*unit.left_at)))));
    } else if (const auto quiet = model.silent_for(unit)) {
        parts.push_back(style.alert(text(fmt::format(" no report for {:.0f} s ", std::floor(seconds(*quiet))))));
    } else {
        const bool running = unit.last && unit.last->state == shared::AudioState::Running;
        parts.push_back(
            style.paint(text(fmt::format(" {}", state_text(unit))), running ? Color::Green : Color::Yellow));
        if (unit.last_report) {
            parts.push_back(text(fmt::format("  {:.1f} s ago", seconds(model.now() - *unit.last_report))));
        }
    }
    if (unit.unusable > 0) {
        parts.push_back(style.alert(text(fmt::format(" {} unusable: {} ", unit.unusable, unit.unusable_because))));
    }
    Element line = hbox(std::move(parts));
    // The frame scrolls to the focused line: the selected unit's name stays in view.
    return selected ? line | inverted | focus : line;
}

// The band sits in the middle third of the scale, so the graph shows both
// how far below and how far above it the fill went.
struct Scale {
    double bottom;
    double top;
    explicit Scale(FillBand band)
        : bottom(band.low - double(band.high - band.low)), top(band.high + double(band.high - band.low)) {}
    // The value's height in eighths of a row, at least one so it shows.
    int eighths(double value, int rows) const {
        const double level = (value - bottom) / (top - bottom) * rows * 8;
        return std::clamp(static_cast<int>(std::lround(level)), 1, rows * 8);
    }
};

// One cell of the graph: the partial block for the value's height within the
// row, a dot on the band's rows where no value sits, blank elsewhere.
std::string graph_cell(std::optional<int> eighths, int row, int rows) {
    static constexpr std::array<const char*, 8> blocks{"▁", "▂", "▃", "▄", "▅", "▆", "▇", "█"};
    if (eighths && (*eighths - 1) / 8 == row) return blocks[static_cast<std::size_t>((*eighths - 1) % 8)];
    const bool band_row = row >= rows / 3 && row < rows - rows / 3;
    return band_row ? "·" : " ";
}

// Each column is a slice of the window (a copy: the element outlives the
// lock under which the model is read); the mark is the mean fill of the
// slice, red (or inverted) when it left the band.
class FillGraph : public Node {
public:
    FillGraph(FillHistory history, FillBand band, int rows, Style style)
        : history_(std::move(history)), band_(band), rows_(rows), style_(style) {}

    void ComputeRequirement() override {
        requirement_.min_x = 1;
        requirement_.min_y = rows_;
        requirement_.flex_grow_x = 1;
        requirement_.flex_shrink_x = 1;
    }

    void Render(Screen& screen) override {
        const int width = box_.x_max - box_.x_min + 1;
        if (width <= 0) return;
        const FillBand band = band_;
        const Scale scale(band);
        const auto columns = history_.columns(static_cast<std::size_t>(width));
        for (int x = 0; x < width; ++x) {
            const auto& range = columns[static_cast<std::size_t>(x)];
            std::optional<int> level;
            if (range) level = scale.eighths(range->mean, rows_);
            const bool outside = range && (range->min < band.low || range->max > band.high);
            for (int row = 0; row < rows_; ++row) {
                const int y = box_.y_min + rows_ - 1 - row;
                if (y > box_.y_max) continue;
                Pixel& pixel = screen.PixelAt(box_.x_min + x, y);
                pixel.character = graph_cell(level, row, rows_);
                if (!level || (*level - 1) / 8 != row) {
                    pixel.dim = true;
                } else if (outside) {
                    if (style_.color)
                        pixel.foreground_color = Color::Red;
                    else
                        pixel.inverted = true;
                } else if (style_.color) {
                    pixel.foreground_color = Color::Green;
                }
            }
        }
    }

private:
    FillHistory history_;
    FillBand band_;
    int rows_;
    Style style_;
};

Element fill_line(const TelemetryStats& model, const UnitStats& unit, const Style& style) {
    const FillBand band = model.settings().band;
    const double fill = unit.last ? unit.last->average_buffer_fill : 0;
    const double full = band.low + band.high;  // the band's middle at half the gauge
    const bool inside = fill >= band.low && fill <= band.high;
    Element value = text(unit.last ? fmt::format("fill {:>5}", unit.last->average_buffer_fill) : "fill     -");
    Element bar = gauge(static_cast<float>(std::min(fill / full, 1.0))) | size(WIDTH, EQUAL, 32) | xflex_shrink;
    if (unit.last && !inside) bar = style.alert(bar);
    return hbox({value, text(" ["), bar, text("] "), text(fmt::format("band {}-{}", band.low, band.high)) | dim});
}

Element counter_item(const TelemetryStats& model, const Counter& counter, const char* name, const Style& style) {
    std::string words = fmt::format("{} {} (+{}", name, counter.value, counter.increase);
    if (counter.last_increase_wall) words += fmt::format(", last {}", clock_time(*counter.last_increase_wall));
    words += ")";
    Element item = text(words);
    if (model.highlighted(counter)) item = style.alert(item);
    return item;
}

// Items that wrap onto further lines when the terminal is narrow.
Element wrapping(Elements items) {
    Elements spaced;
    for (auto& item : items) spaced.push_back(hbox({std::move(item), text("   ")}));
    return flexbox(std::move(spaced), FlexboxConfig().Set(FlexboxConfig::Wrap::Wrap));
}

Element counters_line(const TelemetryStats& model, const UnitStats& unit, const Style& style) {
    return wrapping({counter_item(model, unit.counter(CounterKind::DacUnderflow), "DAC underflow", style),
                     counter_item(model, unit.counter(CounterKind::UsbUnderflow), "USB underflow", style),
                     counter_item(model, unit.counter(CounterKind::DacOverflow), "DAC overflow", style)});
}

Element rates_line(const TelemetryStats& model, const UnitStats& unit) {
    Elements items;
    if (unit.last) {
        items.push_back(text(fmt::format("rate {}", unit.last->cur_rate)));
        std::string estimate = fmt::format("estimate {}", shared::float_text(unit.last->fb_rate_estimate));
        if (const auto ppm = deviation_ppm(*unit.last)) estimate += fmt::format(" ({:+.1f} ppm)", *ppm);
        items.push_back(text(estimate));
    }
    items.push_back(text(fmt::format("{:.0f} reports/s", model.report_rate(unit))));
    items.push_back(text(fmt::format("{} reports, {} lost", unit.reports, unit.lost)));
    return wrapping(std::move(items));
}

Element unit_block(const TelemetryStats& model, const UnitStats& unit, bool selected, int graph_rows,
                   const ViewState& state) {
    const Style style{state.color};
    const Duration window = windows[state.window];
    Element block = vbox({
        header_line(model, unit, selected, style),
        fill_line(model, unit, style),
        std::make_shared<FillGraph>(model.fill_history(unit, window), model.settings().band, graph_rows, style),
        counters_line(model, unit, style),
        rates_line(model, unit),
    });
    if (!unit.present && !unit.left_because.empty()) {
        block = vbox({block, text("left: " + unit.left_because) | dim});
    }
    return block;
}

Element status_line(const TelemetryStats& model, const ViewState& state) {
    const auto count = model.units().size();
    std::string words =
        fmt::format("{} unit{}  window {} s", count, count == 1 ? "" : "s", windows[state.window].count());
    if (state.paused) words += "  PAUSED";
    return text(words) | bold;
}

Element keys_line(const ViewState& state) {
    return text(state.detail ? "q/Esc quit  p pause  Enter back  +/- window  r restart counts"
                             : "q/Esc quit  p pause  Tab/arrows select  Enter details  +/- window  r restart counts") |
           dim;
}

Element units_list(const TelemetryStats& model, const ViewState& state) {
    const auto& units = model.units();
    if (units.empty()) return text("waiting for units...") | center | flex;
    if (state.detail) {
        const auto& unit = units[std::min(state.selected, units.size() - 1)];
        return unit_block(model, unit, true, detail_graph_rows, state) | vscroll_indicator | yframe | flex;
    }
    Elements rows;
    for (std::size_t i = 0; i < units.size(); ++i) {
        if (i > 0) rows.push_back(separator());
        rows.push_back(unit_block(model, units[i], i == state.selected, list_graph_rows, state));
    }
    return vbox(std::move(rows)) | vscroll_indicator | yframe | flex;
}

}  // namespace

ftxui::Element render(const TelemetryStats& model, const ViewState& state) {
    return vbox({status_line(model, state), separator(), units_list(model, state), keys_line(state)});
}

std::string render_text(const TelemetryStats& model, const ViewState& state, int width, int height) {
    auto screen = Screen::Create(Dimension::Fixed(width), Dimension::Fixed(height));
    Render(screen, render(model, state));
    std::string out;
    for (int y = 0; y < height; ++y) {
        std::string line;
        for (int x = 0; x < width; ++x) {
            const std::string& c = screen.PixelAt(x, y).character;
            line += c.empty() ? std::string() : c;
        }
        while (!line.empty() && line.back() == ' ') line.pop_back();
        out += line + "\n";
    }
    return out;
}

}  // namespace vorl::cli::watch
