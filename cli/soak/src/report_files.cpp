#include <cli/soak/report_files.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include <files/atomic_write.hpp>
#include <log/log.hpp>
#include <soak/reports.hpp>

namespace vorl::cli {

namespace {

DeviceResult<void> check_folder(const std::optional<std::string>& file, std::string_view option) {
    if (!file) return {};
    const auto folder = std::filesystem::path(*file).parent_path();
    std::error_code ignored;
    if (file->empty() || (!folder.empty() && !std::filesystem::is_directory(folder, ignored))) {
        return std::unexpected(
            DeviceError::message(fmt::format("{} {}: no such folder to write it in", option, *file)));
    }
    if (auto replaceable = files::check_replaceable(*file);
        !replaceable && replaceable.error().kind == files::WriteFailureKind::not_a_regular_file) {
        return std::unexpected(DeviceError::message(fmt::format("{} {}: it is not a regular file", option, *file)));
    }
    return {};
}

}  // namespace

DeviceResult<void> check_report_folders(const SoakArgs& args) {
    for (const auto& [file, option] :
         {std::pair{&args.junit, "--junit"}, {&args.report, "--report"}, {&args.json, "--json"}}) {
        if (auto checked = check_folder(*file, option); !checked) return checked;
    }
    return {};
}

DeviceResult<void> write_reports(const SoakArgs& args, const soak::RunResult& result) {
    std::optional<std::string> failure;
    const auto write = [&](const std::optional<std::string>& file, auto make) {
        if (!file) return;
        if (auto written = soak::write_atomically(*file, make(result)); !written) {
            const std::string why = files::describe(written.error());
            log::error("{}", why);
            if (!failure) failure = why;
        }
    };
    write(args.junit, soak::junit_xml);
    write(args.report, soak::html_report);
    write(args.json, soak::json_report);
    if (failure) return std::unexpected(DeviceError::message(*failure));
    return {};
}

}  // namespace vorl::cli
