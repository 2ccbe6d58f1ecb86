#include <csignal>

#include <cli/driver.hpp>

int main(int argc, char** argv) {
    vorl::occupy_closed_standard_streams();
    // A closed standard output shows as EPIPE on write, which ends a running
    // `monitor` quietly, instead of a signal that would kill the process.
    std::signal(SIGPIPE, SIG_IGN);
    return vorl::run(argc, argv);
}
