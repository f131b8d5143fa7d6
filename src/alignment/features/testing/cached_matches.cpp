/*
 * Supplies tests with the tie points of a default matchPhotos run and keeps them on disk, so that
 * equal inputs need not be matched again. cachedDefaultMatches writes the inputs into a CacheKey,
 * then returns the cloud just made, the stored one, or a direct match when neither can be had.
 */
#include "alignment/features/testing/cached_matches.h"

#include <omp.h>

#include <stdexcept>
#include <string>

#include "alignment/features/match_photos.h"
#include "camera/calibration.h"
#include "document/components/point_cloud.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/photo.h"
#include "document/model/sensor.h"
#include "foundation/progress.h"
#include "foundation/testing/log_capture.h"
#include "foundation/testing/testdata_cache.h"

namespace orb::testing {

namespace {

// A calibration value that affects matching but is left out here would let a changed camera
// receive tie points made with the old value, so extend the lists together with Calibration.
void addCalibration(CacheKey& key, const Calibration& c) {
    key.add(static_cast<std::int64_t>(c.type))
        .add(static_cast<std::int64_t>(c.width))
        .add(static_cast<std::int64_t>(c.height))
        .add(static_cast<std::int64_t>(c.hasDistortion))
        .add(static_cast<std::int64_t>(c.hasResidualCorrection));
    for (const double v :
         {c.f,  c.cx, c.cy, c.b1, c.b2, c.k1,          c.k2,           c.k3,  c.k4, c.p1,
          c.p2, c.p3, c.p4, c.s1, c.s2, c.radiusLimit, c.residualBase, c.a1,  c.a2, c.a3,
          c.a4, c.a5, c.a6, c.a7, c.a8, c.a9,          c.a10,          c.a11, c.a12}) {
        // Hexadecimal floating point loses no bits, so values that differ only in the last place
        // get different keys. The longest finite double takes 24 characters and the terminator,
        // which fits in 32.
        char text[32];
        std::snprintf(text, sizeof text, "%a", v);  // exact
        key.add(text);
    }
}

std::shared_ptr<PointCloud> match(const std::vector<std::shared_ptr<Camera>>& cameras,
                                  const std::vector<ImagePair>& pairs) {
    auto cloud = std::make_shared<PointCloud>();
    // Needs a name: an unnamed temporary would be destroyed before matching starts.
    const LogCapture quiet;
    // Its report lists unreadable photos; the key holds the photos' bytes, so they are readable.
    (void)matchPhotos(MatchingParams(), cameras, pairs, *cloud, ProgressCallback());
    return cloud;
}

}  // namespace

std::shared_ptr<PointCloud> cachedDefaultMatches(
    const std::vector<std::shared_ptr<Camera>>& cameras, const std::vector<ImagePair>& pairs) {
    CacheKey key;
    // Matching gives the same tie points on any number of threads (matching_threads_test); the
    // count is in the key all the same, as it is for everything the tests share.
    key.add("matchPhotos with MatchingParams()")
        .addLibrary("alignment_features_testing")
        .add(omp_get_max_threads())
        .add(static_cast<std::int64_t>(cameras.size()));
    // Cameras enter in list order, because the pairs refer to positions in that list.
    for (const auto& camera : cameras) {
        const auto base = camera->base();
        const auto photo = camera->photo(0);
        key.add(base->key);
        if (photo == nullptr) {
            // A marker of its own, so a camera without a photo still leaves a trace in the key.
            key.add("no photo");
        } else {
            key.addFile(photo->path());
        }
        addCalibration(key, base->calibration(0));
        key.add(static_cast<std::int64_t>(base->sensor() != nullptr && base->sensor()->isFixed(0)));
    }
    // Pairs enter in the order given, so the same pairs in another order count as a different
    // input.
    for (const ImagePair& p : pairs) {
        key.add(p.first).add(p.second);
    }
    // Set only when the lambda below runs; it stays null when a stored entry serves, which is how
    // the two cases are told apart.
    std::shared_ptr<PointCloud> made;
    const std::string entry = cachedEntry("tie-points", key, [&](const std::string& folder) {
        made = match(cameras, pairs);
        // A failed save is reported to cachedEntry as false, but `made` already holds the cloud,
        // so the caller still gets its tie points.
        return made->saveCloud(folder + "/tie_points.zip") != nullptr;
    });
    if (made) {
        return made;
    }
    if (!entry.empty()) {
        auto kept = std::make_shared<PointCloud>(entry + "/tie_points.zip");
        if (kept->load(ProgressCallback())) {
            return kept->copyCloud();
        }
    }
    // Reached when there is no entry or its file does not load: a failing cache costs time, not
    // the result.
    return match(cameras, pairs);
}

}  // namespace orb::testing
