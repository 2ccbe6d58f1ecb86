#include <cstdio>
#include <string>
#include <vector>

#include <cli/driver.hpp>
#include <console/console.hpp>

#include "last_resort.hpp"

int main(int argc, char** argv) {
    return vorl::cli::without_escape(
        [&] {
            vorl::console::prepare_standard_streams();
            const std::vector<std::string> arguments = vorl::console::command_line(argc, argv);
            std::vector<const char*> pointers;
            for (const auto& argument : arguments) pointers.push_back(argument.c_str());
            pointers.push_back(nullptr);
            return vorl::cli::run(static_cast<int>(arguments.size()), pointers.data());
        },
        stderr);
}
