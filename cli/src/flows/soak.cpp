#include <cli/flows/soak.hpp>

#include <optional>
#include <string>

#include <fmt/format.h>

#include <cli/flows/stop_flag.hpp>
#include <cli/render/terminal_text.hpp>
#include <cli/soak/report_files.hpp>
#include <cli/soak/run.hpp>
#include <console/console.hpp>
#include <log/log.hpp>
#include <soak/judge.hpp>
#include <soak/reports.hpp>
#include <vorl/version.hpp>

namespace vorl::cli {

namespace {

std::string selection_text(const units::UnitSelector& selector) {
    return fmt::format("{}{}", selector.id, units::choice_text(selector.unit));
}

// One line per unit on standard output: its verdict and, when it failed,
// the first failure.
std::string verdict_lines(const Output& out, const soak::RunResult& result) {
    std::string text;
    for (const soak::UnitResult& unit : result.units) {
        const std::string serial =
            device_text(out, unit.identity.serial.empty() ? unit.identity.key : unit.identity.serial);
        if (const soak::CriterionResult* first = unit.first_failure()) {
            text += fmt::format("FAIL {} {}: {} (limit {})\n", serial, soak::name(first->criterion),
                                soak::violation_text(result, *first->first),
                                soak::limit_text(result.criteria, first->criterion));
        } else {
            text += fmt::format("PASS {} {} reports, {} lost\n", serial, unit.summary.reports, unit.summary.lost);
        }
    }
    return text;
}

}  // namespace

DeviceResult<void> soak_units(Context& ctx, const units::UnitSelector& selector, const SoakArgs& args) {
    if (auto checked = check_report_folders(args); !checked) return checked;
    const soak::Criteria& criteria = args.criteria;
    const bool replay = ctx.replayed.has_value();
    log::info("soak test of {} for {}{}", selection_text(selector), soak::duration_text(criteria.duration),
              replay ? " (the recording's time)" : "");

    const std::string host = console::host_name();
    const auto stop = stop_on_signals();
    SoakRun run = run_soak(ctx.hid, selector, criteria, replay, *stop);
    const soak::RunResult result{.criteria = criteria,
                                 .selection = selection_text(selector),
                                 .command_line = args.command_line,
                                 .version = std::string(vorl::version),
                                 .host = host,
                                 .suite = args.junit_suite.value_or(host.empty() ? "vorl-cli soak" : host),
                                 .replay = replay,
                                 .started = run.started,
                                 .elapsed = run.elapsed,
                                 .ending = run.ending,
                                 .units = std::move(run.units)};
    if (result.ending == soak::Ending::Recording && result.elapsed < criteria.duration) {
        log::warn("the recording ended after {}, before the {} asked for: judged on what it holds",
                  soak::duration_text(result.elapsed), soak::duration_text(criteria.duration));
    }

    (void)ctx.out.write(verdict_lines(ctx.out, result));
    (void)ctx.out.flush();
    auto written = write_reports(args, result);
    if (!result.passed()) return std::unexpected(DeviceError::message(soak::failure_text(result)));
    if (!written) return written;
    log::info("soak passed: {} for {}", soak::units_text(result.units.size()), soak::duration_text(result.elapsed));
    return {};
}

}  // namespace vorl::cli
