// The command line's words for what the doctor says to do about a failed
// check: the commands of vorl-cli to run, the system's log to read.
#pragma once

#include <string>

#include <units/diagnosis.hpp>

namespace vorl::cli {

std::string fix_text(const units::Fix& fix);

// The doctor's findings and fixes in the command line's words.
units::DiagnosisWords doctor_words();

}  // namespace vorl::cli
