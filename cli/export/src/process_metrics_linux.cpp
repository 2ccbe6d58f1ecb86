#include <cli/export/process_metrics.hpp>

#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

namespace vorl::cli {

namespace {

// The system's boot time, Unix seconds ("btime" in /proc/stat).
std::optional<double> boot_time() {
    std::ifstream in("/proc/stat");
    std::string word;
    while (in >> word) {
        if (word == "btime") {
            double seconds = 0;
            if (in >> seconds) return seconds;
            return std::nullopt;
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<ProcessMetrics> process_metrics() {
    std::ifstream stat("/proc/self/stat");
    std::string line;
    if (!std::getline(stat, line)) return std::nullopt;
    // The command's name is in parentheses and may hold spaces: the fields
    // are counted from the last ")" (field 2), so utime is field 14.
    const auto name_end = line.rfind(')');
    if (name_end == std::string::npos) return std::nullopt;
    std::istringstream fields(line.substr(name_end + 1));
    std::string field;
    double utime = 0, stime = 0, start_ticks = 0, rss_pages = 0;
    for (int number = 3; fields >> field; ++number) {
        if (number == 14) utime = std::stod(field);
        if (number == 15) stime = std::stod(field);
        if (number == 22) start_ticks = std::stod(field);
        if (number == 24) {
            rss_pages = std::stod(field);
            break;
        }
    }
    const auto ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
    const auto page = static_cast<double>(sysconf(_SC_PAGESIZE));
    const auto boot = boot_time();
    if (ticks <= 0 || page <= 0 || !boot) return std::nullopt;
    return ProcessMetrics{.cpu_seconds = (utime + stime) / ticks,
                          .resident_bytes = rss_pages * page,
                          .start_time_unix_seconds = *boot + start_ticks / ticks};
}

}  // namespace vorl::cli
