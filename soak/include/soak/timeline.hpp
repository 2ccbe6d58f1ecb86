// A unit's telemetry over a whole run at a bounded resolution, for charts:
// a fixed number of equal time buckets from the run's start, each holding
// the minimum and maximum of what arrived in it. When the run outgrows the
// buckets, neighbours merge pairwise and each bucket covers twice the time,
// so memory stays the same over an 8-hour run as over a minute.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include <soak/criteria.hpp>

namespace vorl::soak {

struct Bucket {
    std::uint32_t reports = 0;
    std::uint16_t fill_min = 0;
    std::uint16_t fill_max = 0;
    std::uint32_t ppm_reports = 0;  // reports with a rate to deviate from
    float ppm_min = 0;
    float ppm_max = 0;
    // How much each counter went up within the bucket (dac underflow, usb
    // underflow, dac overflow).
    std::array<std::uint32_t, 3> increases{};
    // Criteria violated within the bucket, one bit per Criterion.
    std::uint16_t violations = 0;
    bool gone = false;  // the unit was away at some time within it

    void merge(const Bucket& other);
};

class Timeline {
public:
    static constexpr std::size_t capacity = 256;
    static constexpr RunTime first_width = std::chrono::milliseconds(100);

    // The bucket that `time` falls in, after merging as often as needed for
    // it to fit. Times before the start count as the start.
    Bucket& at(RunTime time);
    // Merges until `time` fits, so that timelines that end at the same time
    // have the same width.
    void extend_to(RunTime time) { (void)index_for(time); }

    RunTime width() const { return width_; }
    // Buckets from the start to the last one used (the rest are empty).
    const std::vector<Bucket>& buckets() const { return buckets_; }

private:
    std::size_t index_for(RunTime time);
    void halve();

    RunTime width_ = first_width;
    std::vector<Bucket> buckets_;
};

}  // namespace vorl::soak
