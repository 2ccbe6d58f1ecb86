/*
 * Spreads a run of unknown length over a limited number of equal time buckets. Looking up a time
 * grows the list, or, when the time lies past capacity, merges neighbours in pairs and doubles the
 * width until it fits. Merging adds counts and keeps extremes.
 */
#include <soak/timeline.hpp>

#include <algorithm>

namespace vorl::soak {

void Bucket::merge(const Bucket& other) {
    if (other.reports > 0) {
        // With no reports yet, the stored extremes mean nothing and must not enter the comparison.
        fill_min = reports == 0 ? other.fill_min : std::min(fill_min, other.fill_min);
        fill_max = reports == 0 ? other.fill_max : std::max(fill_max, other.fill_max);
        reports += other.reports;
    }
    if (other.ppm_reports > 0) {
        ppm_min = ppm_reports == 0 ? other.ppm_min : std::min(ppm_min, other.ppm_min);
        ppm_max = ppm_reports == 0 ? other.ppm_max : std::max(ppm_max, other.ppm_max);
        ppm_reports += other.ppm_reports;
    }
    for (std::size_t i = 0; i < increases.size(); ++i) increases[i] += other.increases[i];
    violations |= other.violations;
    gone = gone || other.gone;
}

std::size_t Timeline::index_for(RunTime time) {
    if (time < RunTime::zero()) time = RunTime::zero();
    auto index = static_cast<std::size_t>(time / width_);
    while (index >= capacity) {
        halve();
        index = static_cast<std::size_t>(time / width_);
    }
    if (buckets_.size() <= index) buckets_.resize(index + 1);
    return index;
}

// The reference holds only until the next call, which may reallocate or replace the vector.
Bucket& Timeline::at(RunTime time) { return buckets_[index_for(time)]; }

// Bucket i takes in bucket 2i and 2i + 1 of before.
void Timeline::halve() {
    std::vector<Bucket> merged((buckets_.size() + 1) / 2);
    for (std::size_t i = 0; i < buckets_.size(); ++i) merged[i / 2].merge(buckets_[i]);
    buckets_ = std::move(merged);
    width_ *= 2;
}

}  // namespace vorl::soak
