// The report files a soak writes at its end (--junit, --report, --json):
// their folders checked before the run, so that a wrong path fails at once
// and not after hours, and the files written, each whole or not at all.
#pragma once

#include <cli/args.hpp>
#include <hid/device_error.hpp>
#include <soak/judge.hpp>

namespace vorl::cli {

// Fails, naming the option and the file, when a file asked for has no
// folder to be written in, or is a folder, FIFO or device.
DeviceResult<void> check_report_folders(const SoakArgs& args);

// Writes every file asked for, each logged when it fails; the first
// failure is returned once all were tried.
DeviceResult<void> write_reports(const SoakArgs& args, const soak::RunResult& result);

}  // namespace vorl::cli
