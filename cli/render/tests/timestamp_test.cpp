#include <cli/render/timestamp.hpp>

#include <gtest/gtest.h>

namespace vorl::cli {
namespace {

using namespace std::chrono;

TEST(Rfc3339Utc, DateTimeAndMicroseconds) {
    struct Case {
        ReceiveTime time;
        std::string_view text;
    };
    const auto at = [](sys_days day, nanoseconds since_midnight) { return ReceiveTime(day + since_midnight); };
    const Case cases[] = {
        {ReceiveTime{}, "1970-01-01T00:00:00.000000Z"},
        {at(2026y / 12 / 13, 20h + 16min + 123456us), "2026-12-13T20:16:00.123456Z"},
        // Cut, not rounded: a time never prints later than it is.
        {at(2026y / 12 / 31, 23h + 59min + 59s + 999999999ns), "2026-12-31T23:59:59.999999Z"},
        {at(2024y / 2 / 29, 1ns), "2024-02-29T00:00:00.000000Z"},
        {at(2000y / 1 / 1, 9h + 5min + 7s + 1us), "2000-01-01T09:05:07.000001Z"},
        // Before the epoch the fraction still counts up from the second.
        {ReceiveTime{} - 1us, "1969-12-31T23:59:59.999999Z"},
    };
    for (const auto& [time, text] : cases) {
        std::string out = "x";
        append_rfc3339_utc(out, time);
        EXPECT_EQ(out, "x" + std::string(text));
        EXPECT_EQ(out.size(), 1 + rfc3339_micro_size);
    }
}

}  // namespace
}  // namespace vorl::cli
