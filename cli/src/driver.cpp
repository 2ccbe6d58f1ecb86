#include <cli/driver.hpp>
#include <cli/failure_words.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>

#include <fmt/format.h>

#include <cli/args.hpp>
#include <cli/flows/config.hpp>
#include <cli/flows/doctor.hpp>
#include <cli/flows/export.hpp>
#include <cli/flows/hardware.hpp>
#include <cli/flows/list.hpp>
#include <cli/flows/record.hpp>
#include <cli/flows/reset.hpp>
#include <cli/flows/show.hpp>
#include <cli/flows/soak.hpp>
#include <cli/flows/telemetry.hpp>
#include <cli/flows/watch.hpp>
#include <console/console.hpp>
#include <log/log.hpp>
#include <units/device_source.hpp>
#include <units/selection.hpp>
#include <units/unit_lock.hpp>

#include "bench_args.hpp"

namespace vorl::cli {

namespace {

// A virtual device's paths name its folder in the generic form; the folder
// may be given as the platform spells it (with backslashes on Windows, as
// the line naming the virtual device shows it).
std::string as_listed(const std::string& path) {
    constexpr std::string_view prefix = "virtual:";
    const auto usage_colon = path.rfind(':');
    if (!path.starts_with(prefix) || usage_colon < prefix.size()) return path;
    const std::string folder = path.substr(prefix.size(), usage_colon - prefix.size());
    return std::string(prefix) + std::filesystem::path(folder).generic_string() + path.substr(usage_colon);
}

// The soak reports' record of how they were made: the program's own name
// (the same on every platform), then the arguments, quoted for a shell
// where they need it.
std::string soak_command_line(int argc, const char* const* argv) {
    std::string line = "vorl-cli";
    for (int i = 1; i < argc; ++i) {
        const std::string_view word(argv[i]);
        const bool plain = !word.empty() && word.find_first_not_of(
                                                "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                                "0123456789-_.:/=+,@%") == std::string_view::npos;
        line += ' ';
        if (plain) {
            line += word;
            continue;
        }
        line += '\'';
        for (const char c : word) line += c == '\'' ? std::string_view("'\\''") : std::string_view(&c, 1);
        line += '\'';
    }
    return line;
}

DeviceError write_error(std::error_code failure) { return DeviceError::message("write error: " + failure.message()); }

// The parser lets at most one of --serial, --path, --location and --unit
// through; --unit is chosen on the bench (bench_args.hpp).
units::UnitSelector selector_of(const cli::Args& args) {
    if (args.serial) return {args.device, units::UnitWithSerial{*args.serial}};
    if (args.path) return {args.device, units::UnitAtPath{as_listed(*args.path)}};
    if (args.location) return {args.device, units::UnitAtLocation{*args.location}};
    return {args.device, units::AnyUnit{}};
}

// What changes or restarts a unit holds its lock meanwhile, so that
// another job never drives it at the same time.
template <class Operate>
DeviceResult<void> holding_lock(Context& ctx, const units::UnitSelector& selector, std::chrono::milliseconds timeout,
                                Operate operate) {
    auto lock = units::lock_chosen_unit(ctx.hid, selector, timeout, "vorl-cli");
    if (!lock) return failed(lock.error());
    if (lock->waited().count() > 0) log::info("waited {} ms for the unit's lock", lock->waited().count());
    return operate();
}

struct Dispatch {
    Context& ctx;
    const units::UnitSelector& selector;
    std::chrono::milliseconds lock_timeout;

    DeviceResult<void> operator()(const cli::MonitorArgs& args) const { return monitor(ctx, selector, args); }
    DeviceResult<void> operator()(const cli::StatusArgs& args) const { return status(ctx, selector, args); }
    DeviceResult<void> operator()(const ResetArgs& args) const {
        return holding_lock(ctx, selector, lock_timeout, [&] { return reset(ctx, selector, args); });
    }
    DeviceResult<void> operator()(const ConfigArgs& args) const {
        log::info("updating configuration");
        return holding_lock(ctx, selector, lock_timeout, [&] { return apply_config(ctx, selector, args); });
    }
    DeviceResult<void> operator()(const cli::ShowArgs& args) const {
        log::info("reading configuration");
        return show_config(ctx, selector, args.format);
    }
    DeviceResult<void> operator()(const cli::HardwareArgs& args) const {
        log::info("reading hardware info");
        return show_hardware(ctx, selector, args.format);
    }
    DeviceResult<void> operator()(const ExportArgs& args) const {
        log::info("exporting metrics");
        return export_metrics(ctx, selector, args);
    }
    DeviceResult<void> operator()(const ListArgs& args) const {
        log::info("listing devices");
        return list_units(ctx, selector, args);
    }
    DeviceResult<void> operator()(const WatchArgs& args) const { return watch_units(ctx, selector, args); }
    DeviceResult<void> operator()(const DoctorArgs& args) const {
        log::info("checking the units");
        return doctor(ctx, selector, args.format);
    }
    DeviceResult<void> operator()(const SoakArgs& args) const { return soak_units(ctx, selector, args); }
    DeviceResult<void> operator()(const RecordArgs& args) const {
        log::info("recording the device");
        return record(ctx, selector, args);
    }
};

DeviceResult<void> run_command(const cli::Args& args) {
    const units::DeviceSource source = units::source_from_environment();
    auto hid = units::open_source(source);
    if (!hid) return failed(hid.error());
    FdOutput out(1);
    Context ctx{**hid, out};
    if (const auto* replay = std::get_if<units::Replay>(&source)) ctx.replayed = replay->recording;
    const auto bench = bench_of(args);
    if (!bench) return std::unexpected(bench.error());
    if (*bench) ctx.bench = &**bench;
    units::UnitSelector selector = selector_of(args);
    if (args.unit) {
        auto choice = unit_choice_of(*bench, *args.unit);
        if (!choice) return std::unexpected(choice.error());
        selector.unit = *std::move(choice);
    }
    // A day at most: longer is no wait but a hang.
    const auto lock_timeout =
        args.lock_timeout
            ? std::chrono::milliseconds(std::chrono::seconds(std::min<std::size_t>(*args.lock_timeout, 86400)))
            : units::default_lock_timeout;
    auto result = std::visit(Dispatch{ctx, selector, lock_timeout}, *args.command);
    if (!result) return result;
    // Results that did not reach standard output are a failed command; a
    // reader that went away is not, it simply wanted no more.
    (void)out.flush();
    if (const auto failure = out.failure()) {
        return std::unexpected(write_error(*failure));
    }
    return {};
}

}  // namespace

int run(int argc, const char* const* argv) {
    log::init(log::Environment::from_process());
    word_notices();
    auto parsed = cli::parse_args(argc, argv);
    if (auto* exit = std::get_if<cli::ParseExit>(&parsed)) {
        // Help and version are results like any other: lost, they fail the run.
        FdOutput out(1);
        (void)out.write(exit->out);
        (void)out.flush();
        std::fputs(exit->err.c_str(), stderr);
        if (const auto failure = out.failure()) {
            std::fputs(("Error: " + write_error(*failure).debug() + "\n").c_str(), stderr);
            return 1;
        }
        return exit->status;
    }
    auto& args = std::get<cli::Args>(parsed);
    if (!args.command) return 0;
    if (auto* soak = std::get_if<SoakArgs>(&*args.command)) soak->command_line = soak_command_line(argc, argv);
    if (std::holds_alternative<WatchArgs>(*args.command) && !console::is_terminal(1)) {
        std::fputs(fmt::format("{}\nRun with --help for more information.\n", watch_needs_terminal).c_str(), stderr);
        return 2;
    }
    auto result = run_command(args);
    if (!result) {
        std::fputs(("Error: " + result.error().debug() + "\n").c_str(), stderr);
        return 1;
    }
    return 0;
}

}  // namespace vorl::cli
