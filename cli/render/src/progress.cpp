/*
 * Keeps one line rewritten in place with carriage returns and spaces alone, remembering in drawn_
 * how many characters must be blanked later. The observer calls end in show() or clear(), except
 * the two "back" reports, which only change the label the next show() prints. Nothing is locked,
 * so one thread must make all calls.
 */
#include <cli/render/progress.hpp>

#include <array>
#include <string_view>
#include <thread>

#include <fmt/format.h>

#include <console/console.hpp>
#include <units/config_difference.hpp>

namespace vorl::cli {

namespace {

constexpr std::array<char, 4> spinner{'|', '/', '-', '\\'};

}  // namespace

// label_ is declared before waiting_for_, so the copy is made before the move empties the
// parameter.
WaitProgress::WaitProgress(int fd, bool terminal, std::string label)
    : fd_(fd), terminal_(terminal), label_(label), waiting_for_(std::move(label)), started_(Clock::now()) {}

WaitProgress::WaitProgress(std::string label) : WaitProgress(2, console::is_terminal(2), std::move(label)) {}

WaitProgress::~WaitProgress() { clear(); }

void WaitProgress::show() {
    if (!terminal_) return;
    const std::chrono::duration<double> waited = Clock::now() - started_;
    const std::string line =
        fmt::format("{} {} ({:.1f} s)", spinner[frame_++ % spinner.size()], label_, waited.count());
    // Spaces cover what a longer line before left; no escape sequences, so a
    // terminal without cursor control shows the same.
    const std::size_t covering = drawn_ > line.size() ? drawn_ - line.size() : 0;
    std::string text(1, '\r');
    text.append(line).append(covering, ' ');
    put(text);
    // The padding counts too: a line of 25 over one of 30 adds 5 spaces and drawn_ stays 30.
    drawn_ = line.size() + covering;
}

// Starts from waiting_for_, not label_, so a repeated report replaces the previous one instead of
// growing it.
void WaitProgress::back_otherwise(const shared::config::TlvList& expected, const shared::config::TlvList& reported) {
    relabel(fmt::format("{}: back; {}", waiting_for_, units::config_difference(expected.items(), reported.items())));
}

void WaitProgress::back_under(UsbVidPid found, UsbVidPid expected) {
    relabel(fmt::format("{}: back at its location under {}, expected {}", waiting_for_, found, expected));
}

void WaitProgress::clear() {
    if (!terminal_ || drawn_ == 0) return;
    std::string text(1, '\r');
    text.append(drawn_, ' ').push_back('\r');
    put(text);
    drawn_ = 0;
}

void WaitProgress::pause(std::chrono::milliseconds interval) {
    show();
    std::this_thread::sleep_for(interval);
    clear();
}

// Progress is a courtesy: a line that cannot be written is dropped.
void WaitProgress::put(const std::string& text) const { (void)console::write_all(fd_, text); }

}  // namespace vorl::cli
