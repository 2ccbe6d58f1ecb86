// Prints the exposition of every fixture unit, for `promtool check metrics`.
#include <cstdio>

#include "exposition_fixture.hpp"

int main() {
    const auto units = vorl::cli::test::all_fixture_units();
    const auto text = vorl::cli::exposition(units);
    std::fwrite(text.data(), 1, text.size(), stdout);
    return 0;
}
