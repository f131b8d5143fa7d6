#pragma once

// Test support: the tie points of camera pairs, matched with the matching defaults
// (matchPhotos(MatchingParams(), ...)) once and kept in the test data cache
// (foundation/testing/testdata_cache.h, kind "tie-points"), so that the tests of several programs
// that match the same photos of a rendered scene the same way share one matching in a run. The
// key holds everything matching reads: each camera's key, photo bytes and calibration, the
// pairs, the thread count, and this build's matching code (the archives of alignment_features and
// what it uses, and of this support). The cloud's tracks name cameras by their keys, so a caller's
// cameras must carry the keys of the cameras the cloud was matched with: the same key and the same
// photo, which the key checks.
//
// Fails: what matchPhotos throws, when it matches here. Without a writable cache the photos are
// matched in the process each time.
// Threads: as matchPhotos; processes share an entry through the cache's lock.

#include <memory>
#include <vector>

#include "alignment/features/matching_types.h"

namespace orb {
class Camera;
class PointCloud;
}  // namespace orb

namespace orb::testing {

// A fresh cloud (the caller's to change) with the tracks of `pairs` (positions in `cameras`).
std::shared_ptr<PointCloud> cachedDefaultMatches(
    const std::vector<std::shared_ptr<Camera>>& cameras, const std::vector<ImagePair>& pairs);

}  // namespace orb::testing
