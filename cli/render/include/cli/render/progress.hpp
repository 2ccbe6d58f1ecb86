// A line on standard error that tells a person at a terminal that a wait for
// the device is going on: a spinner and the seconds waited, rewritten in
// place. It is drawn only while the wait sleeps and removed before the wait
// goes on, so no log line ever lands on it; where standard error is no
// terminal (a script, a log file) nothing is written at all. It is drawn
// for a restart wait as that wait's observer.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include <units/restart_watcher.hpp>

namespace vorl::cli {

class WaitProgress : public units::RestartObserver {
public:
    using Clock = std::chrono::steady_clock;

    // On `fd`, drawing only when `terminal`; the seconds count from now.
    WaitProgress(int fd, bool terminal, std::string label);
    // On standard error, drawing when it is a terminal.
    explicit WaitProgress(std::string label);
    ~WaitProgress() override;
    WaitProgress(const WaitProgress&) = delete;
    WaitProgress& operator=(const WaitProgress&) = delete;

    // Draws the line, replacing the one drawn before.
    void show();
    // What the line says from now on, before the seconds.
    void relabel(std::string label) { label_ = std::move(label); }
    // Removes the line, leaving the cursor at the start of an empty line.
    void clear();
    // Shows the line for the length of one sleep.
    void pause(std::chrono::milliseconds interval);

    void waiting(units::RestartPhase, std::chrono::milliseconds) override { show(); }
    void working() override { clear(); }
    // "<label>: back; ProductString is "Vorl Pinecone", expected "P2"" from now on.
    void back_otherwise(const shared::config::TlvList& expected, const shared::config::TlvList& reported) override;
    void back_under(UsbVidPid found, UsbVidPid expected) override;

private:
    void put(const std::string& text) const;

    int fd_;
    bool terminal_;
    std::string label_;
    std::string waiting_for_;  // the label it was made with
    Clock::time_point started_;
    std::size_t frame_ = 0;
    std::size_t drawn_ = 0;  // characters on the line now
};

}  // namespace vorl::cli
