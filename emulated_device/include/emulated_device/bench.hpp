// A bench of virtual units: up to max_units VORL devices under the same
// vendor/product ID, each with its own flash, restarting and answering on its
// own. Unit 1 is the state directory itself, so that a directory used with
// one unit keeps that unit when more are added; unit k (from 2) keeps its
// flash in the subfolder `unit<k>`. A new unit k gets unit 1's identifier
// with the last byte raised by k - 1: distinct on the bench, and predictable
// from unit 1's (so are the serials derived from them).
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include <emulated_device/model.hpp>
#include <emulated_device/settings.hpp>
#include <emulated_device/state.hpp>

namespace vorl::emulated {

// Where unit `unit` (1-based) keeps its flash.
std::filesystem::path unit_dir(const std::filesystem::path& state_dir, unsigned unit);
// The identifier a new unit `unit` gets on a bench whose unit 1 has `first`.
Uuid unit_uuid(const Uuid& first, unsigned unit);
// The bench's settings as unit `unit` runs them: the fault only where it is aimed.
Settings unit_settings(const Settings& bench, unsigned unit);

// Units 1..settings.units in order; unit 1 is opened first, as the others' identifiers follow from it.
std::expected<std::vector<Device>, std::string> open_bench(const std::filesystem::path& state_dir,
                                                           const Settings& settings);

}  // namespace vorl::emulated
