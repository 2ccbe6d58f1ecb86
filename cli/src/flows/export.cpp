#include <cli/failure_words.hpp>
#include <cli/flows/export.hpp>

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <utility>

#include <fmt/format.h>

#include <cli/export/metrics_model.hpp>
#include <cli/export/metrics_server.hpp>
#include <cli/export/textfile.hpp>
#include <cli/flows/stop_flag.hpp>
#include <log/log.hpp>
#include <units/telemetry_feed.hpp>
#include <vorl/version.hpp>

namespace vorl::cli {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto textfile_interval = 5s;

UnitLabels labels_of(const units::UnitAppeared& e) {
    const auto& any = e.unit.any_interface();
    UnitLabels labels{any.name, any.manufacturer.value_or(""), fmt::format("{}", e.unit.id), "", ""};
    if (e.hardware) {
        labels.firmware_version = e.hardware->version.as_str();
        labels.dac = e.hardware->dac.as_str();
    }
    return labels;
}

class Apply final : public units::FeedHandler {
public:
    Apply(MetricsModel& model, std::set<std::string>& left) : model_(model), left_(left) {}

    void appeared(const units::UnitAppeared& e) override {
        if (left_.erase(e.key) > 0) log::info("{} is back", e.key);
        const UnitLabels labels = labels_of(e);
        model_.unit_appeared(e.key, e.unit.serial, labels);
        // Without a record this time, the one read before stays.
        if (e.hardware) model_.hardware_read(e.key, labels.firmware_version, labels.dac);
    }
    void report(const units::FeedReport& e) override { model_.report(e.key, e.snapshot, e.received, e.received_at); }
    // The first per unit is logged; the counter tells how many followed.
    void unusable(const units::FeedUnusable& e) override {
        if (model_.invalid_report(e.key)) log::warn("{} sends reports that do not decode: {}", e.key, e.cause);
    }
    void gone(const units::UnitGone& e) override {
        log::warn("{} left: {}", e.key, e.reason.display());
        left_.insert(e.key);
        model_.unit_gone(e.key, Clock::now());
    }

private:
    MetricsModel& model_;
    std::set<std::string>& left_;  // units gone, by key, until they are back
};

// Rewrites the textfile every few seconds; a failure is logged once until a
// write works again, and the previous file stays.
// The first file is written once the units present have been listed (and
// opened), so that it already holds them; the file is removed when export
// stops.
class TextfileOutput {
public:
    TextfileOutput(std::filesystem::path dir, std::string name) : dir_(std::move(dir)), name_(std::move(name)) {}
    TextfileOutput(const TextfileOutput&) = delete;
    TextfileOutput& operator=(const TextfileOutput&) = delete;
    ~TextfileOutput() { remove_textfile(dir_, name_); }

    void write_if_due(MetricsModel& model) {
        const auto now = Clock::now();
        if (last_ && now - *last_ < textfile_interval) return;
        last_ = now;
        auto written = write_textfile(dir_, model.exposition(now), name_);
        if (!written && !failing_) log::warn("{}; the previous file stays", written.error().text());
        if (written && failing_) log::info("writing {} again", path().string());
        failing_ = !written;
    }
    std::filesystem::path path() const { return dir_ / name_; }

private:
    std::filesystem::path dir_;
    std::string name_;
    std::optional<Clock::time_point> last_;
    bool failing_ = false;
};

void run_until_stopped(Context& ctx, const units::UnitSelector& selector, MetricsModel& model,
                       std::optional<TextfileOutput>& textfile, const std::atomic<bool>& stop) {
    units::TelemetryFeed feed(ctx.hid, selector,
                              units::FeedOptions{.relist_interval = 3000ms, .idle_wait = 5ms, .read_hardware = true});
    std::vector<units::FeedEvent> events;
    std::set<std::string> left;
    bool first_poll = true;
    while (!stop.load()) {
        events.clear();
        if (auto polled = feed.poll(events); !polled)
            log::debug("listing failed: {}", error_of(polled.error()).display());
        Apply apply(model, left);
        units::deliver(events, apply);
        // The first poll lists the units: none there is no failure, export waits.
        if (std::exchange(first_poll, false) && feed.open_units() == 0) {
            log::warn("no unit under {}{} is present yet; waiting for it", selector.id,
                      units::choice_text(selector.unit));
        }
        if (textfile) textfile->write_if_due(model);
    }
}

}  // namespace

DeviceResult<void> export_metrics(Context& ctx, const units::UnitSelector& selector, const ExportArgs& args) {
    std::optional<ListenAddress> listen;
    if (args.listen || !args.textfile) {
        auto parsed = parse_listen_address(args.listen.value_or(std::string(default_listen_address)));
        if (!parsed) return std::unexpected(DeviceError::message(parsed.error()));
        listen = *parsed;
    }
    // Signals are blocked before the server's threads start, which inherit that.
    const auto stop = stop_on_signals();
    MetricsModel model(MetricsTiming{}, std::string(vorl::version));
    std::optional<TextfileOutput> textfile;
    if (args.textfile) {
        // A directory that takes no file is an error at the start.
        if (auto usable = check_textfile(*args.textfile, args.textfile_name); !usable) {
            return std::unexpected(usable.error());
        }
        textfile.emplace(*args.textfile, args.textfile_name);
        log::info("writing metrics to {}", textfile->path().string());
    }
    std::unique_ptr<MetricsServer> server;
    if (listen) {
        auto started = MetricsServer::start(*listen, [&model] { return model.scrape_exposition(Clock::now()); });
        if (!started) return std::unexpected(started.error());
        server = std::move(*started);
        log::info("serving metrics on http://{}/metrics", server->bound());
    }
    run_until_stopped(ctx, selector, model, textfile, *stop);
    log::info("export stopped");
    return {};
}

}  // namespace vorl::cli
