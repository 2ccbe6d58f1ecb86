#include <cli/failure_words.hpp>
#include <cli/flows/record.hpp>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stop_token>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include <cli/flows/stop_flag.hpp>
#include <cli/flows/telemetry_stream.hpp>
#include <cli/render/progress.hpp>
#include <hid/recording_access.hpp>
#include <hid/recording_file.hpp>
#include <log/log.hpp>
#include <units/command_session.hpp>
#include <units/requests.hpp>
#include <units/telemetry.hpp>
#include <units/telemetry_stream.hpp>

namespace vorl::cli {

namespace {

// The selected unit's interfaces, telemetry first.
DeviceResult<std::vector<hid::HidInterface>> unit_interfaces(hid::HidAccess& hid, const units::UnitSelector& selector) {
    auto present = units::units_present(hid, selector.id);
    if (!present) return failed(present.error());
    for (const units::Unit& unit : units::chosen_units(std::move(*present), selector)) {
        std::vector<hid::HidInterface> interfaces;
        if (unit.telemetry) interfaces.push_back(*unit.telemetry);
        if (unit.command) interfaces.push_back(*unit.command);
        return interfaces;
    }
    return std::unexpected(DeviceError::message(std::string(not_found_text)));
}

// What the flow could record of the unit, for the exit status.
struct Reached {
    bool command = false;
    bool telemetry = false;
    std::optional<std::string> first_failure;
};

// Every failure goes into the file as an event, with the same words as on the log.
void note(hid::RecordingAccess& recording, Reached& reached, const std::string& text) {
    log::warn("{}", text);
    if (!reached.first_failure) reached.first_failure = text;
    (void)recording.note(text);  // a file that cannot be written fails at finish()
}

void record_commands(hid::RecordingAccess& recording, const units::UnitSelector& selector, Reached& reached) {
    auto unit = units::open_command(recording, selector);
    if (!unit) {
        note(recording, reached,
             fmt::format("cannot open the command interface: {}", error_of(unit.error()).display()));
        return;
    }
    reached.command = true;
    if (auto config = units::read_config(unit->session); !config)
        note(recording, reached, fmt::format("configuration read failed: {}", error_of(config.error()).display()));
    if (auto info = units::read_hardware(unit->session); !info)
        note(recording, reached, fmt::format("hardware read failed: {}", error_of(info.error()).display()));
}

// Sets `stop` after `seconds`, unless dropped first.
std::jthread stop_after(std::chrono::seconds seconds, std::shared_ptr<std::atomic<bool>> stop) {
    return std::jthread([seconds, stop = std::move(stop)](std::stop_token token) {
        std::mutex mutex;
        std::condition_variable_any wake;
        std::unique_lock lock(mutex);
        wake.wait_for(lock, token, seconds, [] { return false; });
        if (!token.stop_requested()) stop->store(true);
    });
}

using namespace std::chrono_literals;

// How long no report is told as a silence, and how often a unit that left is looked for.
constexpr auto silence_told = units::telemetry_timeout;
constexpr auto slice = 100ms;

// Counts what comes; an unusable report is told once per cause in a row.
class RecordSink final : public units::TelemetrySink {
public:
    explicit RecordSink(hid::RecordingAccess& recording) : recording_(recording) {}
    void take(const shared::AudioTelemetrySnapshot&, const units::Receipt&) override { last_cause_.reset(); }
    void unusable(const units::UnusableReport& report, const units::Receipt&) override {
        if (last_cause_ == report.cause) return;
        last_cause_ = report.cause;
        (void)recording_.note(fmt::format("telemetry report that does not decode: {}", report.cause));
    }

private:
    hid::RecordingAccess& recording_;
    std::optional<std::string> last_cause_;
};

// The progress line on a terminal: time, reports, events.
class RecordProgress {
public:
    explicit RecordProgress(const hid::RecordingAccess& recording) : recording_(recording), line_("recording") {}
    void show() {
        const auto now = std::chrono::steady_clock::now();
        if (now - drawn_ < 200ms) return;
        drawn_ = now;
        line_.relabel(fmt::format("recording: {} reports, {} events", recording_.input_reports(), recording_.events()));
        line_.show();
    }

private:
    const hid::RecordingAccess& recording_;
    WaitProgress line_;
    std::chrono::steady_clock::time_point drawn_{};
};

// Whether the unit is listed with its telemetry interface, asked quietly.
bool listed(hid::HidAccess& hid, const units::UnitSelector& selector) {
    auto present = units::units_present(hid, selector.id);
    if (!present) return false;
    for (const units::Unit& unit : units::chosen_units(std::move(*present), selector)) {
        if (unit.telemetry) return true;
    }
    return false;
}

// The unit's telemetry interface again, once it is listed; a location
// follows a unit that restarts under another path or ID.
std::unique_ptr<hid::InputReader> reopen(hid::RecordingAccess& recording, const units::UnitSelector& selector,
                                         const std::atomic<bool>& stop, RecordProgress& progress, Reached& reached) {
    while (!stop.load()) {
        if (listed(recording, selector)) {
            auto reader = units::open_telemetry(recording, selector);
            if (!reader) {
                note(recording, reached,
                     fmt::format("cannot open the telemetry interface: {}", error_of(reader.error()).display()));
                return nullptr;
            }
            const std::string back = fmt::format("the unit is back{}", units::choice_text(selector.unit));
            (void)recording.note(back);
            log::info("{}", back);
            return std::move(*reader);
        }
        progress.show();
        std::this_thread::sleep_for(slice);
    }
    return nullptr;
}

// Reads until the stop flag: silences are told and read through; a unit
// that leaves is told and waited for.
void follow_telemetry(hid::RecordingAccess& recording, std::unique_ptr<hid::InputReader> reader,
                      const units::UnitSelector& selector, const std::atomic<bool>& stop, Reached& reached) {
    RecordSink sink(recording);
    RecordProgress progress(recording);
    while (reader && !stop.load()) {
        units::TelemetryStream stream(
            *reader,
            {.count = std::nullopt, .silence = std::nullopt, .slice = slice, .unusable = units::OnUnusable::Count});
        std::chrono::milliseconds quiet{0};
        std::optional<units::StreamEnding> ending;
        while (!ending && !stop.load()) {
            const auto before = recording.input_reports();
            ending = stream.run(sink, stop, 50);
            progress.show();
            if (recording.input_reports() != before) {
                if (quiet >= silence_told)
                    (void)recording.note(fmt::format("reports again after {} ms of silence", quiet.count()));
                quiet = 0ms;
            } else {
                const bool told = quiet >= silence_told;
                quiet += slice;
                if (!told && quiet >= silence_told)
                    (void)recording.note(fmt::format("no report for {} ms", quiet.count()));
            }
        }
        if (!ending || ending->how == units::StreamEnding::How::Stopped ||
            ending->how == units::StreamEnding::How::RecordingEnded) {
            return;
        }
        const std::string words = ending->error ? ending->error->display() : std::string("the stream ended");
        note(recording, reached,
             ending->how == units::StreamEnding::How::Disconnected ? fmt::format("the unit left: {}", words)
                                                                   : fmt::format("telemetry read failed: {}", words));
        reader.reset();
        reader = reopen(recording, selector, stop, progress, reached);
    }
}

void record_telemetry(hid::RecordingAccess& recording, const units::UnitSelector& selector,
                      std::optional<std::size_t> seconds, Reached& reached) {
    const auto stop = stop_on_signals();
    std::jthread timer;
    if (seconds) timer = stop_after(std::chrono::seconds(*seconds), stop);
    auto reader = units::open_telemetry(recording, selector);
    if (!reader) {
        note(recording, reached,
             fmt::format("cannot open the telemetry interface: {}", error_of(reader.error()).display()));
        return;
    }
    reached.telemetry = true;
    follow_telemetry(recording, std::move(*reader), selector, *stop, reached);
}

// The unit's location, which a restart keeps, when its interfaces have one.
units::UnitSelector followed(const units::UnitSelector& selector, const std::vector<hid::HidInterface>& unit) {
    if (unit.empty() || unit.front().location.empty()) return selector;
    return {selector.id, units::UnitAtLocation{unit.front().location}};
}

std::string size_text(const std::filesystem::path& path) {
    std::error_code unknown;
    const auto bytes = std::filesystem::file_size(path, unknown);
    if (unknown) return "size unknown";
    if (bytes < 10'000) return fmt::format("{} bytes", bytes);
    return fmt::format("{} kB", (bytes + 500) / 1000);
}

// A recording being replayed is never written, under whatever name it is
// given: the same file, not the same path text.
DeviceResult<void> not_the_replayed_file(const std::optional<std::filesystem::path>& source,
                                         const std::filesystem::path& output) {
    std::error_code unknown;  // a missing output is no file being replayed
    if (!source || !std::filesystem::equivalent(*source, output, unknown)) return {};
    return std::unexpected(
        DeviceError::message(fmt::format("cannot write {}: it is the recording being replayed", output.string())));
}

}  // namespace

DeviceResult<void> record(Context& ctx, const units::UnitSelector& selector, const RecordArgs& args) {
    if (auto refused = not_the_replayed_file(ctx.replayed, args.output); !refused) return refused;
    auto unit = unit_interfaces(ctx.hid, selector);
    if (!unit) return std::unexpected(unit.error());
    auto file = hid::RecordingFile::create(args.output);
    if (!file) return std::unexpected(file.error());
    auto recording = hid::RecordingAccess::start(ctx.hid, *unit, *file);
    if (!recording) return std::unexpected(recording.error());
    log::info("recording to {}", args.output);
    const units::UnitSelector unit_selector = followed(selector, *unit);
    Reached reached;
    record_commands(**recording, unit_selector, reached);
    record_telemetry(**recording, unit_selector, args.seconds, reached);
    const auto reports = (*recording)->input_reports();
    const auto events = (*recording)->events();
    if (auto finished = (*recording)->finish(); !finished) return finished;
    log::info("recording complete: {} reports, {} events, {} ({})", reports, events, args.output,
              size_text(args.output));
    if (!reached.command && !reached.telemetry) {
        return std::unexpected(DeviceError::message(
            fmt::format("nothing of the unit could be recorded: {}", reached.first_failure.value_or("no interface"))));
    }
    return {};
}

}  // namespace vorl::cli
