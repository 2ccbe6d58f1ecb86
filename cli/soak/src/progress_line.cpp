#include <cli/soak/progress_line.hpp>

#include <algorithm>
#include <cstdio>
#include <string>

#include <fmt/format.h>
#include <ftxui/screen/terminal.hpp>

#include <console/console.hpp>
#include <log/log.hpp>
#include <log/visible_controls.hpp>

namespace vorl::cli {

namespace {

using namespace std::chrono_literals;

constexpr auto redraw_interval = 250ms;
constexpr auto log_interval = std::chrono::minutes(1);

}  // namespace

ProgressLine::ProgressLine(soak::RunTime duration) : duration_(duration), terminal_(console::is_terminal(2)) {}

void ProgressLine::update(const soak::Progress& p, Clock::time_point now) {
    if (terminal_) {
        if (now - last_ < redraw_interval) return;
        last_ = now;
        std::fputs(fmt::format("\r{}\x1b[K", text(p)).c_str(), stderr);
        std::fflush(stderr);
        shown_ = true;
    } else if (now - last_ >= log_interval) {
        if (last_ != Clock::time_point{}) log::info("{}", text(p));
        last_ = now;
    }
}

void ProgressLine::clear() {
    if (!shown_) return;
    std::fputs("\r\x1b[K", stderr);
    std::fflush(stderr);
    shown_ = false;
}

std::string ProgressLine::text(const soak::Progress& p) const {
    std::string line = soak::progress_text(p, duration_);
    if (!terminal_) return line;
    line = log::visible_controls(line);
    // A line longer than the terminal is wide would wrap, and the next
    // redraw would start on its last row.
    const auto width = static_cast<std::size_t>(std::max(ftxui::Terminal::Size().dimx, 20));
    if (line.size() >= width) line = line.substr(0, width - 4) + "...";
    return line;
}

}  // namespace vorl::cli
