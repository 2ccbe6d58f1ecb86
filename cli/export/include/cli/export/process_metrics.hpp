// What the operating system tells of the exporter's own process, for the
// metrics Prometheus' client libraries give every exporter
// (process_cpu_seconds_total, process_resident_memory_bytes,
// process_start_time_seconds). One file per platform.
#pragma once

#include <optional>

namespace vorl::cli {

struct ProcessMetrics {
    double cpu_seconds = 0;     // user and system time
    double resident_bytes = 0;  // the resident set (Windows: the working set)
    double start_time_unix_seconds = 0;
};

// Nothing when the system does not tell.
std::optional<ProcessMetrics> process_metrics();

}  // namespace vorl::cli
