/*
 * Supplies the default bodies of the three stage interfaces. Apart from the destructors and the
 * empty reserve, each body ignores its unnamed arguments and returns false, so null pointers and
 * zero sizes are harmless here. A derived stage replaces the operations it supports, and the false
 * from the others tells its caller to take another route.
 */
#include "dense/stereo/stereo_stages.h"

namespace orb {

// The destructor is virtual, so a derived stage may be deleted through a StereoCost pointer.
StereoCost::~StereoCost() = default;
bool StereoCost::prepare8u(const std::uint8_t*, const std::uint8_t*, std::int64_t, std::int64_t,
                           std::int32_t) {
    return false;
}
bool StereoCost::prepareFloat(const float*, const float*, std::int64_t, std::int64_t,
                              std::int32_t) {
    return false;
}
bool StereoCost::prepareMirrored() {
    return false;
}
bool StereoCost::compute(std::int64_t, std::int64_t, std::int64_t, std::int64_t, std::int64_t,
                         std::int64_t, std::uint16_t*) {
    return false;
}
bool StereoCost::computeRanged(StereoCostVolume&) {
    return false;
}

StereoAggr::~StereoAggr() = default;
bool StereoAggr::prepare8u(const std::uint8_t*, const std::uint8_t*, std::int64_t, std::int64_t,
                           std::int32_t) {
    return false;
}
bool StereoAggr::prepareFloat(const float*, const float*, std::int64_t, std::int64_t,
                              std::int32_t) {
    return false;
}
bool StereoAggr::aggregate(std::int64_t, std::int64_t, std::int64_t, std::int64_t, std::int64_t,
                           std::int64_t, std::uint16_t*) {
    return false;
}

StereoOpt::~StereoOpt() = default;
bool StereoOpt::prepare8u(const std::uint8_t*, const std::uint8_t*, std::int64_t, std::int64_t,
                          std::int32_t) {
    return false;
}
bool StereoOpt::prepareFloat(const float*, const float*, std::int64_t, std::int64_t, std::int32_t) {
    return false;
}
bool StereoOpt::optimize(std::int64_t, std::int64_t, std::int64_t, std::int64_t, std::int64_t,
                         std::int64_t, const std::uint16_t*, float*, float*) {
    return false;
}
bool StereoOpt::optimizeRanged(StereoCostVolume&, float*, float*) {
    return false;
}
// There is no result to check, so a stage that leaves this alone cannot signal that nothing was
// reserved.
void StereoOpt::reserve(std::size_t) {}

}  // namespace orb
