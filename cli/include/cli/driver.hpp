// The program: set up logging, parse the command line, run the one chosen
// subcommand's flow, and turn its result into the exit status and, on
// failure, one final "Error: " line on standard error.
#pragma once

namespace vorl {

int run(int argc, const char* const* argv);

// Puts /dev/null in place of a standard stream (0, 1 or 2) that is not open.
// Otherwise the next file the tool opens, a hidraw node among them, would take
// that number, and output meant for the console would be written to the device.
void occupy_closed_standard_streams();

}  // namespace vorl
