#include <cli/render/timestamp.hpp>

namespace vorl::cli {

namespace {

// Fixed-width decimal, most significant digit first; no allocation, as the
// telemetry path calls this once per snapshot.
char* put_digits(char* at, unsigned value, int width) {
    for (int i = width - 1; i >= 0; --i) {
        at[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    return at + width;
}

}  // namespace

void append_rfc3339_utc(std::string& out, ReceiveTime time) {
    using namespace std::chrono;
    // floor, not a cast: before 1970 a cast would round towards the epoch.
    const auto micros = floor<microseconds>(time);
    const auto day = floor<days>(micros);
    const year_month_day date{day};
    const hh_mm_ss clock{micros - day};

    char text[rfc3339_micro_size];
    char* at = put_digits(text, static_cast<unsigned>(static_cast<int>(date.year())), 4);
    *at++ = '-';
    at = put_digits(at, static_cast<unsigned>(date.month()), 2);
    *at++ = '-';
    at = put_digits(at, static_cast<unsigned>(date.day()), 2);
    *at++ = 'T';
    at = put_digits(at, static_cast<unsigned>(clock.hours().count()), 2);
    *at++ = ':';
    at = put_digits(at, static_cast<unsigned>(clock.minutes().count()), 2);
    *at++ = ':';
    at = put_digits(at, static_cast<unsigned>(clock.seconds().count()), 2);
    *at++ = '.';
    at = put_digits(at, static_cast<unsigned>(clock.subseconds().count()), 6);
    *at = 'Z';
    out.append(text, sizeof text);
}

}  // namespace vorl::cli
