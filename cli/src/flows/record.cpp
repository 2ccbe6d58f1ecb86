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
#include <cli/render/emitters.hpp>
#include <hid/recording_access.hpp>
#include <hid/recording_file.hpp>
#include <log/log.hpp>
#include <units/command_session.hpp>
#include <units/requests.hpp>
#include <units/telemetry.hpp>

namespace vorl::cli {

namespace {

// The telemetry goes to the file; nothing is printed.
class NoEmitter final : public StateEmitter {
public:
    void emit(const TelemetryRecord&) override {}
    bool output_closed() const override { return false; }
};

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

void record_commands(hid::HidAccess& hid, const units::UnitSelector& selector) {
    auto unit = units::open_command(hid, selector);
    if (!unit) {
        log::warn("no command exchange recorded: {}", error_of(unit.error()).display());
        return;
    }
    if (auto config = units::read_config(unit->session); !config)
        log::warn("configuration read failed: {}", error_of(config.error()).display());
    if (auto info = units::read_hardware(unit->session); !info)
        log::warn("hardware read failed: {}", error_of(info.error()).display());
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

void record_telemetry(hid::HidAccess& hid, const units::UnitSelector& selector, std::optional<std::size_t> seconds) {
    auto reader = units::open_telemetry(hid, selector);
    if (!reader) {
        log::warn("no telemetry recorded: {}", error_of(reader.error()).display());
        return;
    }
    const auto stop = stop_on_signals();
    std::jthread timer;
    if (seconds) timer = stop_after(std::chrono::seconds(*seconds), stop);
    emit_telemetry_reports(std::move(*reader), std::make_unique<NoEmitter>(), std::nullopt, *stop);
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
    record_commands(**recording, selector);
    record_telemetry(**recording, selector, args.seconds);
    if (auto finished = (*recording)->finish(); !finished) return finished;
    log::info("recording complete");
    return {};
}

}  // namespace vorl::cli
