// The units present as `list` prints them: a table for people, or JSON or
// CSV for scripts.
#pragma once

#include <optional>
#include <span>

#include <bench/bench_file.hpp>
#include <cli/render/formats.hpp>
#include <cli/render/output.hpp>
#include <hid/usb_vid_pid.hpp>
#include <units/selection.hpp>

namespace vorl::cli {

// `device` is the ID the units outside of are marked "other ID". With a
// bench, each unit shows the bench's name for it, the bench's units that are
// missing follow those present, and a unit the bench does not name says so.
// `holders` (one per unit, or none) says who holds each unit's lock: a
// column when any does (always with a bench).
void print_units(Output& out, std::span<const units::Unit> units, UsbVidPid device, ListFormat format,
                 const bench::Bench* bench = nullptr, std::span<const std::optional<units::LockHolder>> holders = {});

}  // namespace vorl::cli
