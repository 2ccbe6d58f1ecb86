// The text and arithmetic `watch` lays its picture out with, apart from any
// element: shortened serial numbers, numbers in fixed widths, nouns that
// agree with their count, items wrapped onto lines, and the value scale of
// a graph with the labels of its rows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vorl::cli::watch {

// Display width in terminal cells (a wide character takes two).
int text_width(const std::string& text);

// `text` in at most `width` cells: unchanged when it fits, else cut in the
// middle with "…", keeping about a third of the width from its start and the
// rest from its end, where serial numbers of a bench (BENCH-0001,
// BENCH-0002, ...) differ.
std::string shorten_middle(const std::string& text, int width);

// `text` followed by spaces up to `width` cells.
std::string pad_right(const std::string& text, int width);

// `value` in at most `width` characters: its digits when they fit, else
// truncated to thousands (k), millions (M), ... with one decimal when that
// fits ("1234k", "12.3M"); '#' repeated when nothing fits.
std::string abbreviated(std::uint64_t value, int width);

// A deviation in ppm in at most `width` characters, signed: one decimal when
// it fits ("+12.5"), else none, else an exponent; NaN and infinities by name.
std::string ppm_text(double ppm, int width);

// "1 report", "2 reports", "0 reports": the count as shown decides.
std::string counted(std::string_view count, std::string_view noun);
std::string counted(std::uint64_t count, std::string_view noun);

// Greedy wrapping of items `gap` cells apart onto lines of `width` cells:
// the index of the first item of each line. An item wider than a line
// stands on a line of its own.
std::vector<std::size_t> line_starts(std::span<const int> item_widths, int width, int gap);

// The value range of a graph of `rows` rows, from `bottom` to `top`; its
// labels are at the multiples of `step` (1, 2 or 5 times a power of ten).
struct YScale {
    double bottom = 0;
    double top = 1;
    double step = 1;

    // The value's height in eighths of a row, 1 .. rows * 8 (at least one,
    // so that it shows).
    int eighths(double value, int rows) const;
    // The row, counted from the bottom, that the value's mark is drawn in.
    int row(double value, int rows) const { return (eighths(value, rows) - 1) / 8; }
    bool contains(double value) const { return value >= bottom && value <= top; }
};

// A scale around the data from `low` to `high`: at least `min_span` wide
// (centred on the data when narrower), with a tenth of that as a margin
// each side; a label about every third row, at least two.
YScale fit_scale(double low, double high, double min_span, int rows);

// The label of each row, the top row first; "" where there is none. Labels
// sit at the multiples of the step, one per row, in the row a mark of that
// value would be drawn in.
std::vector<std::string> axis_labels(const YScale& scale, int rows);

}  // namespace vorl::cli::watch
