#include <cstdio>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include <cli/driver.hpp>
#include <console/console.hpp>
#include <hid/device_error.hpp>

namespace {

// What no flow could turn into a failure of its own (memory ran out, a
// library threw) still ends the run as every failure does: an Error: line
// and status 1, never an abort.
int failed(const std::string& what) {
    std::fputs(("Error: " + vorl::DeviceError::message(what).debug() + "\n").c_str(), stderr);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        vorl::console::prepare_standard_streams();
        const std::vector<std::string> arguments = vorl::console::command_line(argc, argv);
        std::vector<const char*> pointers;
        for (const auto& argument : arguments) pointers.push_back(argument.c_str());
        pointers.push_back(nullptr);
        return vorl::cli::run(static_cast<int>(arguments.size()), pointers.data());
    } catch (const std::bad_alloc&) {
        return failed("out of memory");
    } catch (const std::exception& error) {
        return failed(std::string("unexpected failure: ") + error.what());
    } catch (...) {
        return failed("unexpected failure");
    }
}
