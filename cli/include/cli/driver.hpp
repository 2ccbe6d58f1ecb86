// The program: set up logging, parse the command line, run the one chosen
// subcommand's flow, and turn its result into the exit status and, on
// failure, one final "Error: " line on standard error.
#pragma once

namespace vorl::cli {

int run(int argc, const char* const* argv);

}  // namespace vorl::cli
