#pragma once

// Test support: the alignment parameters the scene tests run with (tight thresholds, sigma
// filtering on, no adaptive fitting) for a given method, and the settings the block tests run
// the block operations with.

#include "alignment/sfm/alignment_params.h"

namespace orb::testing {

inline AlignmentParams testAlignmentParams(AlignmentMethod method) {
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

// Block settings of a synthetic block's incremental alignment: thresholds of 3 pixels, sigma
// filtering, only f fitted, nothing printed.
inline AlignmentSettings testBlockSettings() {
    AlignmentSettings s;
    s.filterThreshold = 3;
    s.modelThreshold = 3;
    s.angleThreshold = 2 * kSfmPi / 180;
    s.sigma = 3;
    s.confidence = kAlignmentConfidence;
    s.matchLevel = 10;
    s.filterSigma = true;
    s.adaptiveFitting = false;
    s.minImages = 2;
    s.verbose = 0;
    return s;
}

}  // namespace orb::testing
