// Prints the exposition of every fixture unit, for `promtool check metrics`.
#include <cstdio>

#include "exposition_fixture.hpp"

int main() {
    const auto units = vorl::cli::test::all_fixture_units();
    const vorl::cli::ExporterMetrics exporter{
        .version = "0.3.2", .made_unix_seconds = 1765688400.25, .process = vorl::cli::process_metrics()};
    const auto text = vorl::cli::exposition(units, exporter);
    std::fwrite(text.data(), 1, text.size(), stdout);
    return 0;
}
