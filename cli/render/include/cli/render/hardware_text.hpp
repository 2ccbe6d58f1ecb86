// Hardware information as `hardware` prints it.
#pragma once

#include <shared/hardware.hpp>

#include <cli/render/output.hpp>

namespace vorl::cli {

// "UUID: 0011...EEFF", "DAC: ...", "Firmware: ..." lines.
void print_hardware(Output& out, const shared::hardware::HardwareInfo& info);
// One JSON object and a line feed: {"uuid":"0011...EEFF","dac":"VDAC-2",
// "firmware":"0.3.2-virtual"}; the identifier in the upper-case hex of the
// text form, which is also the serial number derived from it.
void print_hardware_json(Output& out, const shared::hardware::HardwareInfo& info);

}  // namespace vorl::cli
