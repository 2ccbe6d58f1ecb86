#include <cli/render/emitters.hpp>
#include <test_support/string_output.hpp>

#include <gtest/gtest.h>

namespace vorl::cli {
namespace {

using shared::AudioState;
using shared::AudioTelemetrySnapshot;

using namespace std::chrono;

const AudioTelemetrySnapshot first{AudioState::Running, 512, 96000, 0, 0, 0, 48000, 48000.0f};
const AudioTelemetrySnapshot second{AudioState::LowData, 510, 96480, 1, 2, 3, 48000, 2147483647.0f};
// Received 1.5 ms apart; the second time has sub-microsecond digits to cut.
const ReceiveTime first_received{sys_days{2026y / 12 / 13} + 20h + 16min + 123456us};
const ReceiveTime second_received{first_received + 1500us + 999ns};
const std::string first_time = "2026-12-13T20:16:00.123456Z";
const std::string second_time = "2026-12-13T20:16:00.124956Z";

enum class Stamped : bool { No, Yes };

std::string run(cli::Format format, std::size_t snapshots, Stamped stamped, StringOutput& out) {
    {
        auto emitter = make_emitter(format, out);
        for (std::size_t i = 0; i < snapshots; ++i) {
            TelemetryRecord record(i == 0 ? first : second);
            if (stamped == Stamped::Yes) record.received = i == 0 ? first_received : second_received;
            emitter->emit(record);
        }
    }
    return out.text;
}

struct FormatCase {
    cli::Format format;
    std::size_t snapshots;
    std::string expected;
    Stamped stamped = Stamped::No;
};

class EmitterOutput : public ::testing::TestWithParam<FormatCase> {};

TEST_P(EmitterOutput, ExactBytesAndOneWritePerSnapshot) {
    StringOutput out;
    EXPECT_EQ(run(GetParam().format, GetParam().snapshots, GetParam().stamped, out), GetParam().expected);
    // JSON closes its array in one more write; the others write nothing extra.
    const std::size_t closing = GetParam().format == cli::Format::Json ? 1 : 0;
    EXPECT_EQ(out.deliveries, GetParam().snapshots + closing);
}

const std::string debug1 =
    "AudioTelemetrySnapshot { state: Running, average_buffer_fill: 512, frame_count: 96000, dac_underflow_count: 0, "
    "usb_underflow_count: 0, dac_overflow_count: 0, cur_rate: 48000, fb_rate_estimate: 48000.0 }\n";
const std::string debug2 =
    "AudioTelemetrySnapshot { state: LowData, average_buffer_fill: 510, frame_count: 96480, dac_underflow_count: 1, "
    "usb_underflow_count: 2, dac_overflow_count: 3, cur_rate: 48000, fb_rate_estimate: 2147483600.0 }\n";
const std::string csv_header =
    "state,average_buffer_fill,frame_count,dac_underflow_count,usb_underflow_count,dac_overflow_count,cur_rate,"
    "fb_rate_estimate\n";
const std::string json1 =
    R"({"state":"Running","average_buffer_fill":512,"frame_count":96000,"dac_underflow_count":0,)"
    R"("usb_underflow_count":0,"dac_overflow_count":0,"cur_rate":48000,"fb_rate_estimate":48000.0})";
const std::string json2 =
    R"({"state":"LowData","average_buffer_fill":510,"frame_count":96480,"dac_underflow_count":1,)"
    R"("usb_underflow_count":2,"dac_overflow_count":3,"cur_rate":48000,"fb_rate_estimate":2147483600.0})";

const std::string csv1 = "Running,512,96000,0,0,0,48000,48000.0\n";
const std::string csv2 = "LowData,510,96480,1,2,3,48000,2147483600.0\n";

// The same object with "time" as its first member.
std::string stamped(const std::string& object, const std::string& time) {
    return R"({"time":")" + time + "\"," + object.substr(1);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, EmitterOutput,
    ::testing::Values(FormatCase{cli::Format::Debug, 0, ""}, FormatCase{cli::Format::Debug, 1, debug1},
                      FormatCase{cli::Format::Debug, 2, debug1 + debug2}, FormatCase{cli::Format::Csv, 0, ""},
                      FormatCase{cli::Format::Csv, 1, csv_header + csv1},
                      FormatCase{cli::Format::Csv, 2, csv_header + csv1 + csv2}, FormatCase{cli::Format::Json, 0, "[]"},
                      FormatCase{cli::Format::Json, 1, "[" + json1 + "]"},
                      FormatCase{cli::Format::Json, 2, "[" + json1 + "," + json2 + "]"},
                      FormatCase{cli::Format::JsonLines, 0, ""}, FormatCase{cli::Format::JsonLines, 1, json1 + "\n"},
                      FormatCase{cli::Format::JsonLines, 2, json1 + "\n" + json2 + "\n"}));

// The host's time of receipt comes first in every format.
INSTANTIATE_TEST_SUITE_P(
    Timestamps, EmitterOutput,
    ::testing::Values(
        FormatCase{cli::Format::Debug, 2, first_time + " " + debug1 + second_time + " " + debug2, Stamped::Yes},
        FormatCase{cli::Format::Csv, 2, "time," + csv_header + first_time + "," + csv1 + second_time + "," + csv2,
                   Stamped::Yes},
        FormatCase{cli::Format::Json, 2, "[" + stamped(json1, first_time) + "," + stamped(json2, second_time) + "]",
                   Stamped::Yes},
        FormatCase{cli::Format::JsonLines, 2, stamped(json1, first_time) + "\n" + stamped(json2, second_time) + "\n",
                   Stamped::Yes},
        FormatCase{cli::Format::Csv, 0, "", Stamped::Yes}, FormatCase{cli::Format::Json, 0, "[]", Stamped::Yes}));

TEST(EmitterStates, EveryStateByName) {
    const char* names[] = {"Stopped", "Armed", "Prefill", "Running", "LowData", "NoData", "Stopping"};
    for (std::uint8_t s = 0; s < 7; ++s) {
        StringOutput out;
        AudioTelemetrySnapshot snapshot = first;
        snapshot.state = static_cast<AudioState>(s);
        {
            CsvEmitter csv(out);
            csv.emit(snapshot);
        }
        EXPECT_NE(out.text.find(std::string("\n") + names[s] + ","), std::string::npos) << names[s];
    }
}

TEST(EmitterFailures, ReaderGoneEndsQuietly) {
    for (const auto format : {cli::Format::Debug, cli::Format::Csv, cli::Format::Json, cli::Format::JsonLines}) {
        StringOutput out;
        out.fail_with = std::make_error_code(std::errc::broken_pipe);
        ::testing::internal::CaptureStderr();
        {
            auto emitter = make_emitter(format, out);
            emitter->emit(first);
            EXPECT_TRUE(emitter->output_closed());
        }
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    }
}

TEST(EmitterFailures, RecordFormatsReportSerializationErrorAndCarryOn) {
    for (const auto format : {cli::Format::Csv, cli::Format::JsonLines}) {
        StringOutput out;
        out.fail_with = std::make_error_code(std::errc::broken_pipe);
        auto emitter = make_emitter(format, out);
        emitter->emit(first);  // the delivery fails and closes the stream
        ::testing::internal::CaptureStderr();
        emitter->emit(second);
        EXPECT_EQ(::testing::internal::GetCapturedStderr().rfind("Serialization error: ", 0), 0u);
    }
}

}  // namespace
}  // namespace vorl::cli
