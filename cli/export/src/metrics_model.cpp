#include <cli/export/metrics_model.hpp>

#include <algorithm>

namespace vorl::cli {

MetricsModel::Entry* MetricsModel::live(const std::string& key) {
    const auto found = std::ranges::find(entries_, key, &Entry::key);
    return found == entries_.end() ? nullptr : &*found;
}

void MetricsModel::unit_appeared(const std::string& key, const std::string& serial, UnitLabels labels) {
    const std::scoped_lock lock(mutex_);
    Entry* entry = live(key);
    if (entry != nullptr && entry->metrics.serial != serial) {
        // Another serial under the same name: the old series ends here.
        entry->key.clear();
        if (!entry->gone_since) entry->gone_since = entry->last_report.value_or(SteadyTime{});
        entry = nullptr;
    }
    bool back = entry != nullptr && entry->gone_since.has_value();
    if (entry == nullptr) {
        // A unit never seen, or one gone and back under another key.
        const auto same_serial = std::ranges::find_if(
            entries_, [&](const Entry& e) { return e.metrics.serial == serial && (e.key.empty() || e.gone_since); });
        if (same_serial != entries_.end()) {
            entry = &*same_serial;
            entry->key = key;
            back = true;
        } else {
            entry = &entries_.emplace_back(
                Entry{key, UnitMetrics{serial, {}, false, std::nullopt, 0, std::nullopt}, {}, {}});
        }
    }
    if (back) {
        // Back after it had gone, under its key or another: a restart. Its
        // next report starts a new frame count, no restart of its own.
        ++entry->metrics.restarts;
        entry->metrics.latest.reset();
    }
    // The hardware record of an earlier appearance holds until it is read again.
    labels.firmware_version = std::move(entry->metrics.labels.firmware_version);
    labels.dac = std::move(entry->metrics.labels.dac);
    entry->metrics.labels = std::move(labels);
    entry->gone_since.reset();
}

void MetricsModel::hardware_read(const std::string& key, const std::string& firmware_version, const std::string& dac) {
    const std::scoped_lock lock(mutex_);
    if (Entry* entry = live(key)) {
        entry->metrics.labels.firmware_version = firmware_version;
        entry->metrics.labels.dac = dac;
    }
}

void MetricsModel::report(const std::string& key, const shared::AudioTelemetrySnapshot& snapshot, SteadyTime received,
                          SystemTime received_wall) {
    const std::scoped_lock lock(mutex_);
    Entry* entry = live(key);
    if (entry == nullptr) return;
    // A frame counter that runs backwards (by less than half its range, which
    // is a wrap) was reset by a restart too short for the unit to be missed.
    if (const auto& previous = entry->metrics.latest;
        previous && static_cast<std::uint32_t>(snapshot.frame_count - previous->frame_count) > 0x80000000u) {
        ++entry->metrics.restarts;
    }
    entry->metrics.latest = snapshot;
    ++entry->metrics.reports;
    entry->metrics.last_report_unix_seconds = std::chrono::duration<double>(received_wall.time_since_epoch()).count();
    entry->last_report = received;
    entry->gone_since.reset();
}

bool MetricsModel::invalid_report(const std::string& key) {
    const std::scoped_lock lock(mutex_);
    Entry* entry = live(key);
    if (entry == nullptr) return false;
    return ++entry->metrics.invalid_reports == 1;
}

void MetricsModel::unit_gone(const std::string& key, SteadyTime now) {
    const std::scoped_lock lock(mutex_);
    if (Entry* entry = live(key); entry != nullptr && !entry->gone_since) entry->gone_since = now;
}

ExporterMetrics MetricsModel::exporter(SystemTime now_wall) const {
    return ExporterMetrics{.version = version_,
                           .made_unix_seconds = std::chrono::duration<double>(now_wall.time_since_epoch()).count()};
}

std::string MetricsModel::exposition(SteadyTime now, SystemTime now_wall) {
    return cli::exposition(units(now), exporter(now_wall));
}

std::string MetricsModel::scrape_exposition(SteadyTime now, SystemTime now_wall) {
    ExporterMetrics facts = exporter(now_wall);
    facts.process = process_metrics();
    return cli::exposition(units(now), facts);
}

std::vector<UnitMetrics> MetricsModel::units(SteadyTime now) {
    const std::scoped_lock lock(mutex_);
    std::erase_if(entries_,
                  [&](const Entry& e) { return e.gone_since && now - *e.gone_since >= timing_.forget_after; });
    std::vector<UnitMetrics> shown;
    shown.reserve(entries_.size());
    for (const auto& entry : entries_) {
        auto& unit = shown.emplace_back(entry.metrics);
        unit.up = !entry.gone_since && entry.last_report && now - *entry.last_report < timing_.stale_after;
    }
    std::ranges::stable_sort(shown, {}, &UnitMetrics::serial);
    return shown;
}

}  // namespace vorl::cli
