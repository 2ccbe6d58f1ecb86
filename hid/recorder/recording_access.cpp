#include <hid/recording_access.hpp>

#include <chrono>
#include <utility>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <hid/vorl_descriptor.hpp>
#include <shared/audio.hpp>
#include <shared/command.hpp>
#include <shared/interfaces.hpp>
#include <shared/telemetry_report.hpp>
#include <vorl/version.hpp>

namespace vorl::hid {

namespace {

using recording::Event;

#ifdef _WIN32
constexpr std::string_view system_name = "Windows";
#else
constexpr std::string_view system_name = "Linux";
#endif
using shared::hid::command::Header;

std::string command_comment(std::span<const std::uint8_t> report, bool request) {
    const auto header = Header::parse(report);
    if (!header) return fmt::format("{} bytes, no header", report.size());
    std::string kind;
    if (request) {
        const auto known = shared::hid::command::command_kind_from_byte(header->kind);
        kind = known ? std::string(shared::hid::command::name(*known)) : "unknown command";
    } else {
        const auto known = shared::hid::command::response_kind_from_byte(header->kind);
        kind = known ? std::string(shared::hid::command::name(*known)) : "unknown answer";
    }
    return kind + " " + header->debug();
}

// What a person reading the file wants to see change.
struct TelemetryMarks {
    std::uint8_t state;
    std::uint16_t dac_underflows;
    std::uint16_t usb_underflows;
    std::uint16_t dac_overflows;
    friend bool operator==(const TelemetryMarks&, const TelemetryMarks&) = default;
};

std::string telemetry_comment(const shared::hid::AudioTelemetryReport& r) {
    const auto state = shared::audio_state_from_byte(r.state);
    return fmt::format(
        "telemetry: {} fill {} frames {} dac_underflow {} usb_underflow {} dac_overflow {} rate {} "
        "fb_rate {}",
        state ? std::string(shared::name(*state)) : state.error().message(), r.average_buffer_fill, r.frame_count,
        r.dac_underflow_count, r.usb_underflow_count, r.dac_overflow_count, r.cur_rate, r.fb_rate_estimate);
}

struct Described {
    std::vector<std::uint8_t> descriptor;
    std::string_view source;
};

Described descriptor_of(HidAccess& inner, const HidInterface& interface) {
    if (auto system = inner.report_descriptor(interface); system && !system->empty()) {
        return {std::move(*system), "as the system gives it"};
    }
    if (auto implied = vorl_descriptor(interface.usage_page, interface.usage)) {
        return {std::move(*implied), "implied by its usage (the VORL layout; the system gives none)"};
    }
    const auto page = interface.usage_page;
    const auto usage = interface.usage;
    return {{0x06, static_cast<std::uint8_t>(page), static_cast<std::uint8_t>(page >> 8), 0x0A,
             static_cast<std::uint8_t>(usage), static_cast<std::uint8_t>(usage >> 8), 0xA1, 0x01, 0xC0},
            "a bare collection of its usage (the system gives none)"};
}

}  // namespace

// The file's side: turns what passes into lines.
class Recorder {
public:
    Recorder(RecordingFile& file, std::vector<HidInterface> unit, TimeSource time)
        : file_(file), unit_(std::move(unit)), time_(std::move(time)), started_(time_.now()) {}

    DeviceResult<void> head(HidAccess& inner) {
        std::string text = recording::comment_lines(fmt::format(
            "VORL unit recorded by vorl-cli {} on {}, started {:%Y-%m-%d %H:%M:%S} UTC\n"
            "hid-recorder text; own lines: F: feature report written, X: interface gone, "
            "S: serial number, M: manufacturer, L: location; \"# event:\" lines: what happened to the unit",
            version, system_name, std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now())));
        for (std::size_t i = 0; i < unit_.size(); ++i) {
            const HidInterface& interface = unit_[i];
            Described described = descriptor_of(inner, interface);
            text += recording::comment_lines(fmt::format("interface {}: usage page {:04x} usage {:04x}; descriptor {}",
                                                         i, interface.usage_page, interface.usage, described.source));
            text += recording::interface_lines(i, recording::Interface{
                                                      .descriptor = std::move(described.descriptor),
                                                      .name = interface.name,
                                                      .path = interface.path,
                                                      .bus = recording::bus_usb,
                                                      .vendor_id = interface.vendor_id,
                                                      .product_id = interface.product_id,
                                                      .serial = interface.serial,
                                                      .manufacturer = interface.manufacturer,
                                                      .location = interface.location,
                                                  });
        }
        current_ = unit_.empty() ? 0 : unit_.size() - 1;
        return file_.append(text);
    }

    // The interface by its path, else (a unit that came back under another
    // path) by its location and usage.
    std::optional<std::size_t> index_of(const HidInterface& device) const {
        for (std::size_t i = 0; i < unit_.size(); ++i) {
            if (unit_[i].path == device.path && unit_[i].usage_page == device.usage_page &&
                unit_[i].usage == device.usage) {
                return i;
            }
        }
        for (std::size_t i = 0; i < unit_.size(); ++i) {
            if (!device.location.empty() && unit_[i].location == device.location &&
                unit_[i].usage_page == device.usage_page && unit_[i].usage == device.usage) {
                return i;
            }
        }
        return std::nullopt;
    }

    DeviceResult<void> note(std::string_view text) {
        ++notes_;
        return file_.append(recording::note_lines(elapsed(), text));
    }

    std::uint64_t inputs() const { return inputs_; }
    std::uint64_t notes() const { return notes_; }

    DeviceResult<void> input(std::size_t index, std::span<const std::uint8_t> bytes) {
        ++inputs_;
        std::string text;
        if (unit_[index].usage == shared::hid::telemetry_usage) {
            if (const auto report = shared::hid::decode_report(bytes)) {
                const TelemetryMarks marks{report->state, report->dac_underflow_count, report->usb_underflow_count,
                                           report->dac_overflow_count};
                if (marks != last_marks_) text = recording::comment_lines(telemetry_comment(*report));
                last_marks_ = marks;
            }
        } else {
            text = recording::comment_lines(command_comment(bytes, false));
        }
        return append(text, Event{Event::Kind::Input, index, elapsed(), {bytes.begin(), bytes.end()}});
    }

    DeviceResult<void> feature(std::size_t index, std::span<const std::uint8_t> report) {
        ++features_;
        const auto body = report.empty() ? report : report.subspan(1);
        return append(recording::comment_lines(command_comment(body, true)),
                      Event{Event::Kind::Feature, index, elapsed(), {report.begin(), report.end()}});
    }

    DeviceResult<void> gone(std::size_t index) { return append({}, Event{Event::Kind::Gone, index, elapsed(), {}}); }

    // The file's failure, which every later operation reports.
    DeviceResult<void> state() { return file_.append({}); }

    DeviceResult<void> finish() {
        if (auto ok = file_.append(recording::comment_lines(
                fmt::format("end: {} input reports, {} feature reports, {} events", inputs_, features_, notes_)));
            !ok) {
            return ok;
        }
        return file_.close();
    }

private:
    std::chrono::microseconds elapsed() const {
        return std::chrono::duration_cast<std::chrono::microseconds>(time_.now() - started_);
    }

    // The comment goes right above the event's own line, after a D: line.
    DeviceResult<void> append(std::string_view comment, const Event& event) {
        std::string lines = recording::event_lines(event, current_);
        const std::size_t at = lines.starts_with("D: ") ? lines.find('\n') + 1 : 0;
        lines.insert(at, comment);
        return file_.append(lines);
    }

    RecordingFile& file_;
    std::vector<HidInterface> unit_;
    TimeSource time_;
    std::chrono::steady_clock::time_point started_;
    std::size_t current_ = 0;
    std::optional<TelemetryMarks> last_marks_;
    std::uint64_t inputs_ = 0;
    std::uint64_t features_ = 0;
    std::uint64_t notes_ = 0;
};

namespace {

class RecordingReader final : public InputReader {
public:
    RecordingReader(std::unique_ptr<InputReader> inner, std::shared_ptr<Recorder> recorder, std::size_t index)
        : inner_(std::move(inner)), recorder_(std::move(recorder)), index_(index) {}

    DeviceResult<std::optional<std::size_t>> read(std::span<std::uint8_t> buffer,
                                                  std::chrono::milliseconds timeout) override {
        if (auto ok = recorder_->state(); !ok) return std::unexpected(ok.error());
        auto result = inner_->read(buffer, timeout);
        if (!result) {
            if (result.error().kind() == DeviceError::Kind::Disconnected) {
                if (auto ok = recorder_->gone(index_); !ok) return std::unexpected(ok.error());
            }
            return result;
        }
        if (*result) {
            if (auto ok = recorder_->input(index_, buffer.first(**result)); !ok) return std::unexpected(ok.error());
        }
        return result;
    }

    bool ended() const override { return inner_->ended(); }
    std::optional<std::chrono::microseconds> recorded_at() const override { return inner_->recorded_at(); }

private:
    std::unique_ptr<InputReader> inner_;
    std::shared_ptr<Recorder> recorder_;
    std::size_t index_;
};

class RecordingWriter final : public FeatureWriter {
public:
    RecordingWriter(std::unique_ptr<FeatureWriter> inner, std::shared_ptr<Recorder> recorder, std::size_t index)
        : inner_(std::move(inner)), recorder_(std::move(recorder)), index_(index) {}

    DeviceResult<void> write(std::span<const std::uint8_t> report) override {
        if (auto ok = recorder_->feature(index_, report); !ok) return ok;
        auto result = inner_->write(report);
        if (!result && result.error().kind() == DeviceError::Kind::Disconnected) {
            if (auto ok = recorder_->gone(index_); !ok) return ok;
        }
        return result;
    }

private:
    std::unique_ptr<FeatureWriter> inner_;
    std::shared_ptr<Recorder> recorder_;
    std::size_t index_;
};

}  // namespace

RecordingAccess::RecordingAccess(HidAccess& inner, std::shared_ptr<Recorder> recorder)
    : inner_(inner), recorder_(std::move(recorder)) {}

RecordingAccess::~RecordingAccess() = default;

DeviceResult<std::unique_ptr<RecordingAccess>> RecordingAccess::start(HidAccess& inner,
                                                                      const std::vector<HidInterface>& unit,
                                                                      RecordingFile& file, TimeSource time) {
    auto recorder = std::make_shared<Recorder>(file, unit, std::move(time));
    if (auto ok = recorder->head(inner); !ok) return std::unexpected(ok.error());
    return std::unique_ptr<RecordingAccess>(new RecordingAccess(inner, std::move(recorder)));
}

DeviceResult<std::vector<HidInterface>> RecordingAccess::enumerate() { return inner_.enumerate(); }

DeviceResult<std::unique_ptr<InputReader>> RecordingAccess::open_input(const HidInterface& device) {
    auto reader = inner_.open_input(device);
    if (!reader) return reader;
    const auto index = recorder_->index_of(device);
    if (!index) return reader;
    return std::make_unique<RecordingReader>(std::move(*reader), recorder_, *index);
}

DeviceResult<std::unique_ptr<FeatureWriter>> RecordingAccess::open_feature(const HidInterface& device) {
    auto writer = inner_.open_feature(device);
    if (!writer) return writer;
    const auto index = recorder_->index_of(device);
    if (!index) return writer;
    return std::make_unique<RecordingWriter>(std::move(*writer), recorder_, *index);
}

std::optional<std::vector<std::uint8_t>> RecordingAccess::report_descriptor(const HidInterface& device) {
    return inner_.report_descriptor(device);
}

std::optional<std::vector<UsbDevice>> RecordingAccess::usb_devices() { return inner_.usb_devices(); }

std::optional<std::string> RecordingAccess::never_listed(std::uint16_t usage) { return inner_.never_listed(usage); }

DeviceResult<void> RecordingAccess::note(std::string_view text) { return recorder_->note(text); }

std::uint64_t RecordingAccess::input_reports() const { return recorder_->inputs(); }

std::uint64_t RecordingAccess::events() const { return recorder_->notes(); }

DeviceResult<void> RecordingAccess::finish() { return recorder_->finish(); }

}  // namespace vorl::hid
