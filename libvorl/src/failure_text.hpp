// The library's own sentence for a failure of an operation: what went
// wrong, with the unit and the operation, in plain words; the names it uses
// for a configuration's fields are those of vorl_config_change.
#pragma once

#include <string>
#include <string_view>

#include <shared/config/tag.hpp>
#include <units/failure.hpp>

namespace vorl::c_api {

std::string sentence(const units::Failure& failure);

// "serial", "vendor_id", ...: the field of vorl_config_change that sets the tag.
std::string_view field_name(shared::config::ConfigTag tag);

}  // namespace vorl::c_api
