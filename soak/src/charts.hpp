// The HTML report's charts of one unit over the run, each a whole <svg>
// element; `t_end` is the run's length in seconds, across every chart.
#pragma once

#include <string>

#include <soak/judge.hpp>

namespace vorl::soak {

// The fill band of the criteria, the minimum to maximum of each bucket.
std::string fill_chart(const RunResult& run, const UnitResult& unit, double t_end);
// Zero, the ppm limits either side, the minimum to maximum of each bucket.
std::string ppm_chart(const RunResult& run, const UnitResult& unit, double t_end);
// Each counter's increase since the start, as a step line.
std::string counter_chart(const UnitResult& unit, double t_end);

}  // namespace vorl::soak
