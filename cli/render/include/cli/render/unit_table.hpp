// The units present as `list` prints them: a table for people, or JSON or
// CSV for scripts.
#pragma once

#include <span>

#include <cli/render/formats.hpp>
#include <cli/render/output.hpp>
#include <hid/usb_vid_pid.hpp>
#include <units/selection.hpp>

namespace vorl::cli {

// `device` is the ID the units outside of are marked "other ID".
void print_units(Output& out, std::span<const units::Unit> units, UsbVidPid device, ListFormat format);

}  // namespace vorl::cli
