#pragma once

// Test support: the alignment parameters the scene tests run with (tight thresholds, sigma
// filtering on, no adaptive fitting) for a given method.

#include <cstdint>

#include "alignment/sfm/alignment_params.h"

namespace orb::testing {

inline AlignmentParams testAlignmentParams(std::int32_t method) {
    AlignmentParams params;
    params.method = method;
    params.filterThreshold = 4;
    params.modelThreshold = 1;
    params.angleThreshold = 2;
    params.sigma = 3;
    params.matchLevel = 10;
    params.confidence = kAlignmentConfidence;
    params.minImages = 2;
    params.filterSigma = true;
    params.adaptiveFitting = false;
    return params;
}

}  // namespace orb::testing
