#include <cli/watch/screen.hpp>

#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include <ftxui/component/component.hpp>
#include <ftxui/component/event.hpp>
#include <ftxui/component/screen_interactive.hpp>
#include <ftxui/screen/terminal.hpp>

#include <cli/watch/view.hpp>
#include <stats/telemetry_stats.hpp>

namespace vorl::cli {

namespace {

using namespace std::chrono_literals;
using stats::TelemetryStats;
using watch::render;
using watch::ViewState;
using watch::windows;

constexpr auto frame_interval = std::chrono::milliseconds(1000 / 30);
constexpr auto clock_redraw_interval = 1s;  // "0.4 s ago" and silences move on
// How often the serial numbers present are listed while no unit is open.
constexpr auto waiting_listing_interval = 2s;

// The model and what the keys change, shared by the three threads.
struct Shared {
    stats::SystemClock clock;
    std::mutex mutex;
    TelemetryStats model{clock};
    ViewState view;
    std::atomic<bool> paused{false};
    std::atomic<bool> finished{false};  // the threads beside the screen end
    std::atomic<bool> frame_pending{false};
    bool listed = false;  // the serial numbers present changed (under the mutex)
};

// Puts the feed's events into the model.
class ModelUpdate final : public units::FeedHandler {
public:
    explicit ModelUpdate(TelemetryStats& model) : model_(model) {}
    void appeared(const units::UnitAppeared& e) override {
        model_.appeared(e.key, e.unit.serial, e.unit.any_interface().name);
    }
    void report(const units::FeedReport& e) override { model_.report(e.key, e.snapshot, e.received, e.received_at); }
    void unusable(const units::FeedUnusable& e) override { model_.unusable(e.key, e.cause); }
    void gone(const units::UnitGone& e) override {
        model_.gone(e.key, e.reason.display(), std::chrono::system_clock::now());
    }

private:
    TelemetryStats& model_;
};

// The feed drains every unit at each poll and waits a moment only when
// nothing came, so the devices' buffers never fill; the model's lock is held
// only to put a poll's events in. A failed listing is retried by the feed.
// While no unit is open, the serial numbers present are listed now and
// then, on this thread, which the HID access belongs to.
void take_events(units::TelemetryFeed& feed, Shared& shared, const ScreenOptions& options) {
    std::vector<units::FeedEvent> events;
    auto next_listing = std::chrono::steady_clock::now();
    while (!shared.finished) {
        events.clear();
        (void)feed.poll(events);
        if (options.serials_present && feed.open_units() == 0 && std::chrono::steady_clock::now() >= next_listing) {
            next_listing = std::chrono::steady_clock::now() + waiting_listing_interval;
            auto serials = options.serials_present();
            std::lock_guard lock(shared.mutex);
            shared.view.serials_present = std::move(serials);
            shared.listed = true;
        }
        if (events.empty()) continue;
        std::lock_guard lock(shared.mutex);
        ModelUpdate update(shared.model);
        units::deliver(events, update);
    }
}

// Posts the events that make the screen draw, and the one that makes it
// end. Only the screen's thread ends the screen: it stops this thread first,
// so nothing is posted to a screen that is going away.
void ask_for_frames(ftxui::ScreenInteractive& screen, Shared& shared, const std::atomic<bool>& stop) {
    std::uint64_t drawn = ~std::uint64_t{0};
    auto last_frame = std::chrono::steady_clock::now();
    bool told_to_end = false;
    while (!shared.finished) {
        std::this_thread::sleep_for(frame_interval);
        if (stop) {
            if (!told_to_end) screen.PostEvent(ftxui::Event::Custom);
            told_to_end = true;
            continue;
        }
        if (shared.paused || shared.frame_pending) continue;
        std::uint64_t generation = 0;
        bool listed = false;
        {
            std::lock_guard lock(shared.mutex);
            generation = shared.model.generation();
            listed = std::exchange(shared.listed, false);
        }
        const auto now = std::chrono::steady_clock::now();
        if (generation == drawn && !listed && now - last_frame < clock_redraw_interval) continue;
        drawn = generation;
        last_frame = now;
        shared.frame_pending = true;
        screen.PostEvent(ftxui::Event::Custom);
    }
}

// What the keys do; true when the key was theirs. Esc and Backspace leave
// the detail view; elsewhere Esc quits.
bool on_key(const ftxui::Event& event, Shared& shared, const std::function<void()>& end) {
    using ftxui::Event;
    std::unique_lock lock(shared.mutex);
    ViewState& view = shared.view;
    if (view.detail && (event == Event::Escape || event == Event::Backspace)) {
        view.detail = false;
        return true;
    }
    if (event == Event::Character('q') || event == Event::Escape || event == Event::Character('\x03')) {
        lock.unlock();
        end();
        return true;
    }
    const std::size_t count = shared.model.units().size();
    if (event == Event::Character('p')) {
        shared.paused = !shared.paused;
        view.paused = shared.paused;
    } else if ((event == Event::Tab || event == Event::ArrowDown || event == Event::ArrowRight) && count > 0) {
        view.selected = (view.selected + 1) % count;
    } else if ((event == Event::TabReverse || event == Event::ArrowUp || event == Event::ArrowLeft) && count > 0) {
        view.selected = (view.selected + count - 1) % count;
    } else if (event == Event::Return) {
        view.detail = !view.detail;
    } else if (event == Event::Character('+')) {
        view.window = std::min(view.window + 1, windows.size() - 1);
    } else if (event == Event::Character('-')) {
        view.window = view.window == 0 ? 0 : view.window - 1;
    } else if (event == Event::Character('r')) {
        shared.model.restart_baselines();
    } else {
        return event == Event::Custom;
    }
    return true;
}

}  // namespace

void run_screen(units::TelemetryFeed& feed, const std::atomic<bool>& stop, const ScreenOptions& options) {
    Shared shared;
    shared.view.color = options.color;
    shared.view.waiting_for = options.waiting_for;
    auto screen = ftxui::ScreenInteractive::Fullscreen();
    // FTXUI 5.0.0 leaves the cursor's shape uninitialized and reads it on
    // every frame; the view places no cursor, so it is hidden while drawing
    // (FTXUI shows it again on the way out).
    screen.SetCursor(ftxui::Screen::Cursor{0, 0, ftxui::Screen::Cursor::Hidden});
    auto picture = ftxui::Renderer([&] {
        shared.frame_pending = false;
        // The size the screen draws at (a fullscreen screen's).
        const auto size = ftxui::Terminal::Size();
        std::lock_guard lock(shared.mutex);
        return render(shared.model, shared.view, size.dimx, size.dimy);
    });
    std::thread taker;
    std::thread ticker;
    const std::function<void()> end = [&] {
        if (shared.finished.exchange(true)) return;
        ticker.join();
        screen.Exit();
    };
    auto component = ftxui::CatchEvent(picture, [&](const ftxui::Event& e) {
        if (e == ftxui::Event::Custom && stop) end();
        return on_key(e, shared, end);
    });
    taker = std::thread([&] { take_events(feed, shared, options); });
    ticker = std::thread([&] { ask_for_frames(screen, shared, stop); });
    screen.Loop(component);
    end();  // the screen ended by itself (a signal FTXUI caught)
    taker.join();
}

}  // namespace vorl::cli
