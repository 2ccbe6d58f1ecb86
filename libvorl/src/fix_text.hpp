// The library's words for what to do about a failed check of the doctor:
// plain steps, naming no program's commands.
#pragma once

#include <string>

#include <units/diagnosis.hpp>

namespace vorl::c_api {

std::string fix_sentence(const units::Fix& fix);

}  // namespace vorl::c_api
