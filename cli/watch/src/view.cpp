#include <cli/watch/view.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <ftxui/dom/node.hpp>
#include <ftxui/screen/screen.hpp>

#include <cli/watch/layout.hpp>
#include <log/visible_controls.hpp>

namespace vorl::cli::watch {

using namespace stats;

namespace {

using namespace ftxui;
using std::chrono::duration_cast;
using Seconds = std::chrono::duration<double>;

// A graph is never lower than this; the rows the terminal has beyond what
// the rest needs go to the graphs.
constexpr int min_graph_rows = 3;
constexpr int item_gap = 3;  // between the items of a line that wraps
// Status line and separator above the units, key line below.
constexpr int chrome_rows = 3;
// The narrowest scales: a fill standing still or a constant deviation is
// drawn as a line across the middle, with labels around it.
constexpr double fill_min_span = 16;
constexpr double ppm_min_span = 2;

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

// Device text on the terminal: its control and invisible characters as escapes.
std::string serial_text(const UnitStats& unit) {
    return unit.serial.empty() ? "(no serial)" : log::visible_controls(unit.serial);
}

// A line of `width` cells: "── caption ─────".
Element rule(const std::string& caption, int width) {
    std::string line = "── " + caption + " ";
    const int rest = width - text_width(line);
    for (int i = 0; i < rest; ++i) line += "─";
    return text(line) | dim;
}

// One item of a line that wraps: its element and the cells it always takes,
// whatever its numbers, so that growing numbers never move the others.
struct Item {
    Element element;
    int width;
};

Item padded(Element core, const std::string& words, int width) {
    const int missing = std::max(width - text_width(words), 0);
    return {hbox({std::move(core), text(std::string(static_cast<std::size_t>(missing), ' '))}),
            std::max(width, text_width(words))};
}

Item padded(const std::string& words, int width) { return padded(text(words), words, width); }

std::vector<int> widths_of(const std::vector<Item>& items) {
    std::vector<int> widths;
    for (const auto& item : items) widths.push_back(item.width);
    return widths;
}

int lines_of(const std::vector<Item>& items, int width) {
    const auto widths = widths_of(items);
    return static_cast<int>(line_starts(widths, width, item_gap).size());
}

Element wrapped(std::vector<Item> items, int width) {
    const auto widths = widths_of(items);
    auto starts = line_starts(widths, width, item_gap);
    starts.push_back(items.size());
    Elements lines;
    for (std::size_t line = 0; line + 1 < starts.size(); ++line) {
        Elements parts;
        for (std::size_t i = starts[line]; i < starts[line + 1]; ++i) {
            if (i > starts[line]) parts.push_back(text(std::string(item_gap, ' ')));
            parts.push_back(std::move(items[i].element));
        }
        lines.push_back(hbox(std::move(parts)));
    }
    return vbox(std::move(lines));
}

// The state as one word or two, and whether it is bad news.
struct StateWords {
    std::string words;
    bool alert = false;
    bool running = false;
};

std::string short_duration(Duration d) {
    const auto s = static_cast<long long>(std::floor(seconds(d)));
    if (s < 100) return fmt::format("{}s", s);
    if (s < 100 * 60) return fmt::format("{}m", s / 60);
    return fmt::format("{}h", s / 3600);
}

StateWords state_words(const TelemetryStats& model, const UnitStats& unit) {
    if (!unit.present) return {"gone", true};
    if (const auto quiet = model.silent_for(unit)) {
        if (unit.unusable > 0) return {"unusable", true};
        return {"silent " + short_duration(*quiet), true};
    }
    const bool running = unit.last && unit.last->state == shared::AudioState::Running;
    return {state_text(unit), false, running};
}

Element header_line(const TelemetryStats& model, const UnitStats& unit, bool selected, const Style& style, int width) {
    // The state, and how long ago the last report came.
    std::string state;
    std::string age;
    bool alert = true;
    bool running = false;
    if (!unit.present) {
        state = fmt::format(" gone since {} ", clock_time(*unit.left_at));
    } else if (const auto quiet = model.silent_for(unit)) {
        state = fmt::format(" no report for {:.0f} s ", std::floor(seconds(*quiet)));
    } else {
        alert = false;
        running = unit.last && unit.last->state == shared::AudioState::Running;
        state = " " + state_text(unit);
        if (unit.last_report) age = fmt::format("  {:.1f} s ago", seconds(model.now() - *unit.last_report));
    }
    // The serial and the state stay whole; the product and why reports did
    // not decode get what room is left, cut in the middle.
    const std::string serial = serial_text(unit);
    const int state_width = text_width(state) + text_width(age);
    const int serial_width = std::min(text_width(serial), std::max(12, width - 2 - state_width));
    int room = width - 2 - serial_width - state_width;
    const std::string product_text = log::visible_controls(unit.product);
    std::string product;
    if (!product_text.empty() && room >= 6) {
        product = "  " + shorten_middle(product_text, std::min(text_width(product_text), room - 2));
        room -= text_width(product);
    }
    Elements parts{text(selected ? "> " : "  "), text(shorten_middle(serial, serial_width)) | bold, text(product),
                   filler()};
    Element state_part = text(state);
    parts.push_back(alert ? style.alert(state_part) : style.paint(state_part, running ? Color::Green : Color::Yellow));
    if (!age.empty()) parts.push_back(text(age));
    if (unit.unusable > 0 && room >= 12) {
        const std::string unusable = fmt::format("{} unusable: {}", unit.unusable, unit.unusable_because);
        parts.push_back(
            style.alert(text(" " + shorten_middle(unusable, std::min(text_width(unusable), room - 2)) + " ")));
    }
    Element line = hbox(std::move(parts));
    return selected ? line | inverted : line;
}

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

constexpr std::array<const char*, counter_kinds> counter_names{"DAC underflow", "USB underflow", "DAC overflow"};

// "DAC underflow     0 (+2)": the counter and its increase, in the same
// cells whatever the numbers.
std::vector<Item> counter_items(const TelemetryStats& model, const UnitStats& unit, const Style& style) {
    std::vector<Item> items;
    for (std::size_t kind = 0; kind < counter_kinds; ++kind) {
        const Counter& counter = unit.counters[kind];
        const std::string words =
            fmt::format("{:<13} {:>5} (+{})", counter_names[kind], counter.value, abbreviated(counter.increase, 5));
        Element item = text(words);
        if (model.highlighted(counter)) item = style.alert(item);
        items.push_back(padded(std::move(item), words, 28));
    }
    return items;
}

// In the detail view: one counter a line, with the time of its last increase.
Element counter_table(const TelemetryStats& model, const UnitStats& unit, const Style& style) {
    Elements lines;
    for (std::size_t kind = 0; kind < counter_kinds; ++kind) {
        const Counter& counter = unit.counters[kind];
        const std::string last = counter.last_increase_wall ? clock_time(*counter.last_increase_wall) : "-";
        Element line = text(fmt::format("{:<13} {:>5}  increase {:>7}  last increase {}", counter_names[kind],
                                        counter.value, "+" + abbreviated(counter.increase, 6), last));
        if (model.highlighted(counter)) line = style.alert(line);
        lines.push_back(line);
    }
    return vbox(std::move(lines));
}

std::string report_rate_text(const TelemetryStats& model, const UnitStats& unit) {
    const double rate = std::max(model.report_rate(unit), 0.0);
    return abbreviated(static_cast<std::uint64_t>(std::lround(rate)), 5);
}

std::vector<Item> rate_items(const TelemetryStats& model, const UnitStats& unit) {
    std::vector<Item> items;
    if (unit.last) {
        items.push_back(padded("rate " + abbreviated(unit.last->cur_rate, 7), 12));
        std::string estimate = shared::float_text(unit.last->fb_rate_estimate);
        if (estimate.size() > 9) estimate = fmt::format("{:.3g}", unit.last->fb_rate_estimate);
        std::string words = "estimate " + estimate;
        if (const auto ppm = deviation_ppm(*unit.last)) words += fmt::format(" ({} ppm)", ppm_text(*ppm, 7));
        items.push_back(padded(words, 32));
    }
    items.push_back(padded(counted(report_rate_text(model, unit), "report") + "/s", 15));
    items.push_back(padded(
        fmt::format("{}, {} lost", counted(abbreviated(unit.reports, 9), "report"), abbreviated(unit.lost, 6)), 30));
    return items;
}

// What a graph draws: a series over the window, on a scale that fits it.
struct GraphSpec {
    SeriesHistory history;
    double min_span = 1;
    // The fill's band: its edges dotted when they are within the scale,
    // marks outside it in the alert style.
    std::optional<FillBand> band;
    Style style;
};

// A graph of `rows` rows or more (it grows with the room it is given):
// labels on the left, then one column per slice of the window with a mark
// at the mean of the slice's values.
class SeriesGraph : public Node {
public:
    explicit SeriesGraph(GraphSpec spec) : spec_(std::move(spec)) {}

    void ComputeRequirement() override {
        requirement_.min_x = 1;
        requirement_.min_y = min_graph_rows;
        requirement_.flex_grow_x = 1;
        requirement_.flex_shrink_x = 1;
        requirement_.flex_grow_y = 1;
    }

    void Render(Screen& screen) override {
        const int width = box_.x_max - box_.x_min + 1;
        const int rows = box_.y_max - box_.y_min + 1;
        if (width <= 0 || rows <= 0) return;
        // The scale fits the columns' means, and the labels' width decides
        // how many columns there are: a first guess from the slices' means,
        // then the columns, their scale and, when the labels' width changed,
        // the columns again.
        YScale scale = scale_of(slice_means(), rows);
        auto labels = axis_labels(scale, rows);
        int label_width = widest(labels);
        const auto axis_for = [&](int labels_width) { return width > labels_width + 4 ? labels_width + 1 : 0; };
        auto columns = spec_.history.columns(static_cast<std::size_t>(width - axis_for(label_width)));
        scale = scale_of(column_means(columns), rows);
        labels = axis_labels(scale, rows);
        if (widest(labels) != label_width) {
            label_width = widest(labels);
            columns = spec_.history.columns(static_cast<std::size_t>(width - axis_for(label_width)));
        }
        // Labels and the axis only where they leave room for the graph.
        const int axis = axis_for(label_width);
        for (int r = 0; r < rows && axis > 0; ++r) {
            const std::string& label = labels[static_cast<std::size_t>(r)];
            const std::string cell =
                std::string(static_cast<std::size_t>(label_width - text_width(label)), ' ') + label;
            const int y = box_.y_min + r;
            for (int i = 0; i < label_width; ++i) {
                Pixel& pixel = screen.PixelAt(box_.x_min + i, y);
                pixel.character = std::string(1, cell[static_cast<std::size_t>(i)]);
                pixel.dim = true;
            }
            Pixel& tick = screen.PixelAt(box_.x_min + label_width, y);
            tick.character = label.empty() ? "│" : "┤";
            tick.dim = true;
        }
        std::vector<bool> band_row(static_cast<std::size_t>(rows), false);
        if (spec_.band) {
            for (const double edge : {double(spec_.band->low), double(spec_.band->high)}) {
                if (scale.contains(edge)) band_row[static_cast<std::size_t>(scale.row(edge, rows))] = true;
            }
        }
        const int plot_width = width - axis;
        for (int x = 0; x < plot_width; ++x) {
            const auto& range = columns[static_cast<std::size_t>(x)];
            std::optional<int> level;
            if (range) level = scale.eighths(range->mean, rows);
            const bool outside = range && spec_.band && (range->min < spec_.band->low || range->max > spec_.band->high);
            for (int row = 0; row < rows; ++row) {
                Pixel& pixel = screen.PixelAt(box_.x_min + axis + x, box_.y_min + rows - 1 - row);
                if (level && (*level - 1) / 8 == row) {
                    pixel.character = blocks[static_cast<std::size_t>((*level - 1) % 8)];
                    if (outside) {
                        if (spec_.style.color)
                            pixel.foreground_color = Color::Red;
                        else
                            pixel.inverted = true;
                    } else if (spec_.style.color) {
                        pixel.foreground_color = spec_.band ? Color::Green : Color::Cyan;
                    }
                } else {
                    pixel.character = band_row[static_cast<std::size_t>(row)] ? "·" : " ";
                    pixel.dim = true;
                }
            }
        }
    }

private:
    static constexpr std::array<const char*, 8> blocks{"▁", "▂", "▃", "▄", "▅", "▆", "▇", "█"};

    static int widest(const std::vector<std::string>& labels) {
        int width = 0;
        for (const auto& label : labels) width = std::max(width, text_width(label));
        return width;
    }

    std::vector<double> slice_means() const {
        std::vector<double> means;
        for (const auto& slice : spec_.history.slices) means.push_back(slice.sum / slice.count);
        return means;
    }

    static std::vector<double> column_means(const std::vector<std::optional<SeriesRange>>& columns) {
        std::vector<double> means;
        for (const auto& column : columns) {
            if (column) means.push_back(column->mean);
        }
        return means;
    }

    // The range of the means, which is what the marks are drawn at; without
    // any, the band (or a span around 0).
    YScale scale_of(const std::vector<double>& means, int rows) const {
        if (means.empty()) {
            return fit_scale(spec_.band ? spec_.band->low : 0, spec_.band ? spec_.band->high : 0, spec_.min_span, rows);
        }
        const auto [low, high] = std::ranges::minmax(means);
        return fit_scale(low, high, spec_.min_span, rows);
    }

    GraphSpec spec_;
};

Element fill_graph(const TelemetryStats& model, const UnitStats& unit, const ViewState& state) {
    return std::make_shared<SeriesGraph>(GraphSpec{model.fill_history(unit, windows[state.window]), fill_min_span,
                                                   model.settings().band, Style{state.color}});
}

Element deviation_graph(const TelemetryStats& model, const UnitStats& unit, const ViewState& state) {
    return std::make_shared<SeriesGraph>(GraphSpec{model.deviation_history(unit, windows[state.window]), ppm_min_span,
                                                   std::nullopt, Style{state.color}});
}

// The graphs' captions: the marks are the means of the columns' slices of
// the window, which shows drift under the report-to-report jitter.
std::string fill_caption(const TelemetryStats& model, const ViewState& state) {
    const FillBand band = model.settings().band;
    return fmt::format("fill (mean), last {} s, band {}-{} ···", windows[state.window].count(), band.low, band.high);
}

std::string deviation_caption(const ViewState& state) {
    return fmt::format("rate deviation in ppm (mean), last {} s", windows[state.window].count());
}

bool has_left_line(const UnitStats& unit) { return !unit.present && !unit.left_because.empty(); }

// The rows a unit's block takes with the smallest graph.
int block_rows(const TelemetryStats& model, const UnitStats& unit, int width, const Style& style) {
    return 2 + min_graph_rows + lines_of(counter_items(model, unit, style), width) +
           lines_of(rate_items(model, unit), width) + (has_left_line(unit) ? 1 : 0);
}

bool blocks_fit(const TelemetryStats& model, const ViewState& state, int width, int height) {
    const Style style{state.color};
    const auto& units = model.units();
    int rows = static_cast<int>(units.size()) - 1;  // separators
    for (const auto& unit : units) rows += block_rows(model, unit, width, style);
    return rows <= height - chrome_rows;
}

Element unit_block(const TelemetryStats& model, const UnitStats& unit, bool selected, const ViewState& state,
                   int width) {
    const Style style{state.color};
    Elements lines{
        header_line(model, unit, selected, style, width),
        fill_line(model, unit, style),
        fill_graph(model, unit, state),
        wrapped(counter_items(model, unit, style), width),
        wrapped(rate_items(model, unit), width),
    };
    if (has_left_line(unit)) lines.push_back(text("left: " + unit.left_because) | dim);
    return vbox(std::move(lines)) | yflex;
}

Element unit_blocks(const TelemetryStats& model, const ViewState& state, int width) {
    const auto& units = model.units();
    Elements rows;
    for (std::size_t i = 0; i < units.size(); ++i) {
        if (i > 0) rows.push_back(separator());
        rows.push_back(unit_block(model, units[i], i == state.selected, state, width));
    }
    return vbox(std::move(rows)) | flex;
}

// The selected unit alone: its block with the counters one a line, then
// the fill and the rate deviation over the window.
Element unit_detail(const TelemetryStats& model, const UnitStats& unit, const ViewState& state, int width) {
    const Style style{state.color};
    Elements lines{
        header_line(model, unit, true, style, width),
        fill_line(model, unit, style),
        wrapped(rate_items(model, unit), width),
        counter_table(model, unit, style),
    };
    if (has_left_line(unit)) lines.push_back(text("left: " + unit.left_because) | dim);
    lines.push_back(rule(fill_caption(model, state), width));
    lines.push_back(fill_graph(model, unit, state));
    lines.push_back(rule(deviation_caption(state), width));
    lines.push_back(deviation_graph(model, unit, state));
    return vbox(std::move(lines)) | flex;
}

// The compact table: a line per unit, in fixed columns. SERIAL and STATE
// always show; the columns after them are shown in this order, and on a
// terminal too narrow for all of them the least important are left out
// whole, so that no number is ever cut.
namespace table {
// "Running", "silent 12 s"; wider while a unit is gone ("gone 12:03:04").
constexpr int min_state = 10;
constexpr int min_serial = 8;
// The marker before the serial.
constexpr int marker = 2;
}  // namespace table

enum class Column { Fill, DacUnderflows, UsbUnderflows, DacOverflows, Ppm, Rate, Lost };

struct ColumnShape {
    Column column;
    std::string_view header;
    int width;
};

// In the order they are shown.
constexpr std::array<ColumnShape, 7> columns{{
    {Column::Fill, "FILL", 5},
    {Column::DacUnderflows, "DAC UF", 6},
    {Column::UsbUnderflows, "USB UF", 6},
    {Column::DacOverflows, "DAC OF", 6},
    {Column::Ppm, "PPM", 7},
    {Column::Rate, "REP/S", 5},
    {Column::Lost, "LOST", 6},
}};
// The order in which they are left out when there is no room.
constexpr std::array<Column, 7> left_out_first{Column::Rate,         Column::Ppm,           Column::Fill,
                                               Column::DacOverflows, Column::UsbUnderflows, Column::Lost,
                                               Column::DacUnderflows};

int longest_serial(const TelemetryStats& model) {
    int longest = 6;  // "SERIAL"
    for (const auto& unit : model.units()) longest = std::max(longest, text_width(serial_text(unit)));
    return longest;
}

// The table's shape in `room` cells: the columns shown and the serial's width.
struct TableShape {
    std::vector<ColumnShape> shown;
    int serial = table::min_serial;
    int state = table::min_state;
};

// A table row's state: a gone unit with the time it left.
StateWords table_state(const TelemetryStats& model, const UnitStats& unit) {
    if (!unit.present && unit.left_at) return {"gone " + clock_time(*unit.left_at), true};
    return state_words(model, unit);
}

TableShape table_shape(const TelemetryStats& model, int room) {
    TableShape shape;
    for (const auto& unit : model.units())
        shape.state = std::max(shape.state, text_width(table_state(model, unit).words));
    std::vector<Column> kept(left_out_first.begin(), left_out_first.end());
    const auto cells = [&] {
        int total = table::marker + table::min_serial + 1 + shape.state;
        for (const ColumnShape& c : columns)
            if (std::ranges::find(kept, c.column) != kept.end()) total += 1 + c.width;
        return total;
    };
    while (!kept.empty() && cells() > room) kept.erase(kept.begin());
    for (const ColumnShape& c : columns)
        if (std::ranges::find(kept, c.column) != kept.end()) shape.shown.push_back(c);
    const int rest = room - (cells() - table::min_serial);
    shape.serial = std::clamp(rest, table::min_serial, std::max(longest_serial(model), table::min_serial));
    return shape;
}

std::string right(const std::string& words, int width) {
    return fmt::format("{}{}", std::string(static_cast<std::size_t>(std::max(width - text_width(words), 0)), ' '),
                       words);
}

Element table_header(const TableShape& shape) {
    std::string line = fmt::format("  {} {}", pad_right("SERIAL", shape.serial), pad_right("STATE", shape.state));
    for (const ColumnShape& c : shape.shown) line += " " + right(std::string(c.header), c.width);
    return text(line) | bold;
}

Element table_cell(const TelemetryStats& model, const UnitStats& unit, const ColumnShape& shape, const Style& style) {
    // What was last reported shows only while reports come: a gone or
    // silent unit has no current fill, deviation or rate.
    const bool current = unit.present && !model.silent_for(unit);
    const auto& last = unit.last;
    const auto counter_cell = [&](std::size_t k) {
        const Counter& counter = unit.counters[k];
        Element cell = text(right("+" + abbreviated(counter.increase, shape.width - 1), shape.width));
        return model.highlighted(counter) ? style.alert(cell) : cell;
    };
    switch (shape.column) {
    case Column::Fill:
        return text(right(current && last ? std::to_string(last->average_buffer_fill) : "-", shape.width));
    case Column::DacUnderflows: return counter_cell(0);
    case Column::UsbUnderflows: return counter_cell(1);
    case Column::DacOverflows: return counter_cell(2);
    case Column::Ppm: {
        const auto ppm = current && last ? deviation_ppm(*last) : std::nullopt;
        return text(right(ppm ? ppm_text(*ppm, shape.width) : "-", shape.width));
    }
    case Column::Rate: return text(right(current ? report_rate_text(model, unit) : "-", shape.width));
    case Column::Lost: return text(right(abbreviated(unit.lost, shape.width), shape.width));
    }
    return text("");
}

Element table_row(const TelemetryStats& model, const UnitStats& unit, bool selected, const TableShape& shape,
                  const Style& style) {
    const StateWords state = table_state(model, unit);
    Element state_cell = text(pad_right(state.words, shape.state));
    if (state.alert)
        state_cell = style.alert(state_cell);
    else
        state_cell = style.paint(state_cell, state.running ? Color::Green : Color::Yellow);
    Elements cells{text(selected ? "> " : "  "),
                   text(pad_right(shorten_middle(serial_text(unit), shape.serial), shape.serial)), text(" "),
                   state_cell};
    for (const ColumnShape& c : shape.shown) {
        cells.push_back(text(" "));
        cells.push_back(table_cell(model, unit, c, style));
    }
    Element row = hbox(std::move(cells)) | xframe;
    // The frame scrolls to the focused row: the selected unit stays in view.
    return selected ? row | inverted | focus : row;
}

Element unit_table(const TelemetryStats& model, const ViewState& state, int width, int height) {
    const Style style{state.color};
    const auto& units = model.units();
    const std::size_t selected = std::min(state.selected, units.size() - 1);
    // Status and key lines, the table's header, the graph's rule and the
    // smallest graph: the rest is for the table, and what it leaves for the graph.
    const int room = std::max(height - 2 - 1 - 1 - min_graph_rows, 1);
    const int table_rows = std::min(static_cast<int>(units.size()), room);
    // A table that scrolls has its scroll bar in the last column, a space
    // apart from the numbers.
    const bool scrolls = table_rows < static_cast<int>(units.size());
    const TableShape shape = table_shape(model, scrolls ? width - 2 : width);
    Elements rows;
    for (std::size_t i = 0; i < units.size(); ++i) {
        rows.push_back(table_row(model, units[i], i == selected, shape, style));
    }
    Element table = vbox(std::move(rows));
    if (scrolls) table = table | vscroll_indicator;
    const UnitStats& unit = units[selected];
    return vbox({
               table_header(shape),
               table | yframe | size(HEIGHT, EQUAL, table_rows),
               rule(fmt::format("{}  {}", shorten_middle(serial_text(unit), width / 4), fill_caption(model, state)),
                    width),
               fill_graph(model, unit, state),
           }) |
           flex;
}

Element status_line(const TelemetryStats& model, const ViewState& state) {
    const auto count = model.units().size();
    std::string words = fmt::format("{}  window {} s", counted(count, "unit"), windows[state.window].count());
    if (state.paused) words += "  PAUSED";
    return text(words) | bold;
}

// Each within 80 columns.
Element keys_line(const ViewState& state) {
    return text(state.detail ? "q quit  Esc/Enter back  arrows unit  p pause  +/- window  r restart counts"
                             : "q/Esc quit  p pause  arrows select  Enter details  +/- window  r restart counts") |
           dim;
}

Element waiting(const ViewState& state) {
    std::string words = "waiting for " + (state.waiting_for.empty() ? std::string("units") : state.waiting_for);
    if (state.serials_present) {
        const auto& serials = *state.serials_present;
        words += serials.empty() ? "; no VORL unit is listed"
                                 : fmt::format("; serials present: {}", fmt::join(serials, ", "));
    } else {
        words += "...";
    }
    return paragraphAlignCenter(words) | vcenter | flex;
}

}  // namespace

ftxui::Element render(const TelemetryStats& model, const ViewState& state, int width, int height) {
    const auto& units = model.units();
    if (units.empty()) return vbox({status_line(model, state), separator(), waiting(state), keys_line(state)});
    if (state.detail) {
        const auto& unit = units[std::min(state.selected, units.size() - 1)];
        return vbox({status_line(model, state), separator(), unit_detail(model, unit, state, width), keys_line(state)});
    }
    if (blocks_fit(model, state, width, height)) {
        return vbox({status_line(model, state), separator(), unit_blocks(model, state, width), keys_line(state)});
    }
    // The table's header stands where the separator would.
    return vbox({status_line(model, state), unit_table(model, state, width, height), keys_line(state)});
}

std::string render_text(const TelemetryStats& model, const ViewState& state, int width, int height) {
    auto screen = Screen::Create(Dimension::Fixed(width), Dimension::Fixed(height));
    Render(screen, render(model, state, width, height));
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
