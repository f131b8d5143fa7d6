/*
 * Decides for each image pair which descriptor matches agree with a single relative camera pose,
 * and complements the indices of the rest. filterMatches hands the pair records to worker threads;
 * a record is resolved to its cameras and keypoint positions, then verified twice, first at the
 * pair's pixel threshold and then at a looser one. Verification fits an essential matrix to
 * bearing rays and, for two frame cameras, refines the pose and decides the inliers again in
 * pixels. The threads write to one shared match array without a lock, so the ranges of the pair
 * records must not overlap.
 */
#include "alignment/features/match_filter.h"

#include <algorithm>
#include <mutex>
#include <ostream>

#include "camera/calibration.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/frame.h"
#include "foundation/elapsed.h"
#include "foundation/exceptions.h"
#include "foundation/log.h"
#include "foundation/parallel_for.h"
#include "numeric/projection_matrix.h"
#include "numeric/ransac_essential.h"
#include "numeric/relative_pose.h"

namespace orb {

namespace {

constexpr std::size_t kMinMatches = 8;
constexpr std::size_t kMinInliers = 8;
constexpr float kThresholdFactor = 0.002f;
constexpr float kThresholdMean = 0.25f;
constexpr double kLoosePass = 5.0;
constexpr float kConfidence = 0.99f;
constexpr double kRefineTolerance = 1e-6;
constexpr int kRefineIterations = 100;

// Complementing is its own inverse: 5 becomes -6, and a second pass would turn -6 back into 5. The
// validity check therefore keeps an already rejected match from being revived.
void rejectAll(KeypointMatches& matches, const ImagePairMatches& record) {
    for (std::size_t i = record.offset; i < record.offset + record.count; ++i) {
        KeypointMatch& m = matches.matches[i];
        if (isValidMatch(m)) {
            m.first = ~m.first;
            m.second = ~m.second;
        }
    }
}

// Keypoint position of a match side; false when the index does not name a keypoint.
bool keypointAt(const ColorKeypoints& set, std::int32_t index, vector2<double>& out) {
    // The sign is tested before the cast, since a negative index would wrap to a huge unsigned
    // value. A complemented index is negative and so fails here too.
    if (index < 0 || static_cast<std::size_t>(index) >= set.keypoints.size()) {
        return false;
    }
    out = {set.keypoints[static_cast<std::size_t>(index)].x,
           set.keypoints[static_cast<std::size_t>(index)].y};
    return true;
}

// Settles one pair record in place, touching only matches from offset to offset + count. Whenever
// the pair can't be tested, all its matches are rejected rather than left unverified. Records
// should arrive with no match rejected yet, because one complemented index makes the position
// lookup fail and costs the pair all its matches.
void filterPairMatches(const std::shared_ptr<Frame>& frame,
                       const std::vector<std::shared_ptr<ColorKeypoints>>& images,
                       KeypointMatches& matches, const ImagePairMatches& record) {
    if (record.count == 0) {
        return;
    }
    if (record.count < kMinMatches) {
        rejectAll(matches, record);
        return;
    }
    const auto a = static_cast<std::size_t>(record.firstImage);
    const auto b = static_cast<std::size_t>(record.secondImage);
    // An image index past the end gives a null set, which skips the camera lookup and ends in the
    // rejection below.
    const ColorKeypoints* setA = a < images.size() ? images[a].get() : nullptr;
    const ColorKeypoints* setB = b < images.size() ? images[b].get() : nullptr;
    const auto cameraA =
        frame && setA ? frame->cameraByKey(static_cast<EntityKey>(setA->cameraKey)) : nullptr;
    const auto cameraB =
        frame && setB ? frame->cameraByKey(static_cast<EntityKey>(setB->cameraKey)) : nullptr;
    if (!cameraA || !cameraB) {
        rejectAll(matches, record);  // nothing to test against: keep no unverified match
        return;
    }
    const int planeA = static_cast<int>(setA->plane);
    const int planeB = static_cast<int>(setB->plane);
    std::vector<vector2<double>> pointsA(record.count);
    std::vector<vector2<double>> pointsB(record.count);
    for (std::size_t k = 0; k < record.count; ++k) {
        const KeypointMatch& m = matches.matches[record.offset + k];
        if (!keypointAt(*setA, m.first, pointsA[k]) || !keypointAt(*setB, m.second, pointsB[k])) {
            rejectAll(matches, record);  // a match naming no keypoint: the pair is not usable
            return;
        }
    }
    // Sizes and calibrations are taken for the plane the keypoints were found on, which may differ
    // between the two images.
    const CameraBase& baseA = *cameraA->base();
    const CameraBase& baseB = *cameraB->base();
    const float threshold = pairPixelThreshold(baseA.width(planeA), baseA.height(planeA),
                                               baseB.width(planeB), baseB.height(planeB));
    const Calibration calibrationA = baseA.calibration(planeA);
    const Calibration calibrationB = baseB.calibration(planeB);
    std::vector<unsigned char> mask;
    // The strict pass only decides whether the pair has a believable geometry at all. If it does,
    // a fresh estimate at five times the threshold supplies the final flags: for two 2000 x 1500
    // images, 3.5 pixels to accept the pair and 17.5 to keep a match.
    std::size_t inliers =
        verifyPairGeometry(pointsA, pointsB, calibrationA, calibrationB, mask, threshold);
    if (inliers != 0) {
        inliers = verifyPairGeometry(pointsA, pointsB, calibrationA, calibrationB, mask,
                                     kLoosePass * threshold);
    }
    // A zero result can leave flags from the failed estimate in the mask, so they are cleared to
    // make the loop below reject the whole pair.
    if (inliers == 0) {
        std::fill(mask.begin(), mask.end(), 0);
    }
    mask.resize(record.count, 0);
    for (std::size_t k = 0; k < record.count; ++k) {
        KeypointMatch& m = matches.matches[record.offset + k];
        if (mask[k] == 0 && isValidMatch(m)) {
            m.first = ~m.first;
            m.second = ~m.second;
        }
    }
}

}  // namespace

// The first factor averages the four side lengths and the second takes a fraction of that mean:
// two 2000 x 1500 images sum to 7000, average 1750 and give 3.5 pixels.
float pairPixelThreshold(std::uint64_t widthA, std::uint64_t heightA, std::uint64_t widthB,
                         std::uint64_t heightB) {
    const auto sum = static_cast<float>(widthA + heightA + widthB + heightB);
    return sum * kThresholdMean * kThresholdFactor;
}

Matrix3x3 calibrationMatrix(const Calibration& c) {
    Matrix3x3 K = Matrix3x3::identity();
    // The comparison relies on the order of the calibration types: those up to equisolid_fisheye
    // have a matrix, later ones keep the identity.
    if (c.type <= Calibration::equisolid_fisheye) {
        K(0, 0) = c.f + c.b1;
        K(0, 1) = c.b2;
        // The cast comes before the halving so that an odd size keeps its half pixel: width 1501
        // gives 750.5. The offset cx is measured from the image centre, so width 2000 with cx 10
        // gives 1010.
        K(0, 2) = static_cast<double>(c.width) / 2 + c.cx;
        K(1, 1) = c.f;
        K(1, 2) = static_cast<double>(c.height) / 2 + c.cy;
    }
    return K;
}

std::size_t verifyPairGeometry(const std::vector<vector2<double>>& pointsA,
                               const std::vector<vector2<double>>& pointsB,
                               const Calibration& calibrationA, const Calibration& calibrationB,
                               std::vector<unsigned char>& mask, double threshold) {
    const std::size_t n = pointsA.size();
    // Returns before the mask is touched, so on this path it keeps whatever size and flags the
    // caller passed in.
    if (n != pointsB.size() || n == 0) {
        return 0;
    }
    std::vector<vector3<double>> raysA(n);
    std::vector<vector3<double>> raysB(n);
    for (std::size_t i = 0; i < n; ++i) {
        // Working on rays removes lens distortion and lets different projection types share one
        // epipolar test.
        raysA[i] = calibrationA.unproject(pointsA[i]);
        raysB[i] = calibrationB.unproject(pointsB[i]);
    }
    mask.assign(n, 0);
    Matrix3x3 E;
    // The pixel threshold is scaled by each camera's own angular resolution, because the residuals
    // are measured between rays. Two cameras of different resolution thus get different tolerances
    // from the same pixel value.
    std::size_t inliers = ransacEssential(
        E, raysA.data(), raysB.data(), n, mask.data(), threshold * calibrationA.angularResolution(),
        threshold * calibrationB.angularResolution(), static_cast<double>(kConfidence));
    if (inliers < kMinInliers) {
        // The mask may still hold the few flags RANSAC set, so callers must go by the returned 0
        // and not by the flags.
        return 0;
    }
    double P1[12];
    double P2[12];
    (void)decomposeEssential(E, P1, P2, raysA.data(), raysB.data(), n, mask.data());  // always true
    // Only the rotation and centre of the second camera are carried on; they start the refinement
    // below.
    Matrix3x3 K;
    Matrix3x3 R;
    vector3<double> centre;
    (void)decomposeProjection(P2, K, R, centre);  // always true
    // Both cameras must be exactly of the frame type. Fisheye cameras have a calibration matrix
    // too, but such pairs, like mixed and panoramic ones, keep the RANSAC result.
    if (calibrationA.type == Calibration::frame && calibrationB.type == Calibration::frame) {
        const Matrix3x3 KA = calibrationMatrix(calibrationA);
        const Matrix3x3 KB = calibrationMatrix(calibrationB);
        std::vector<vector2<double>> uA(n);
        std::vector<vector2<double>> uB(n);
        for (std::size_t i = 0; i < n; ++i) {
            // The matrix is applied to the undistorted ray, so the products are pixels without
            // lens distortion. Its last row is (0, 0, 1) and nothing divides by z, so x and y are
            // pixels only for rays with z = 1.
            const vector3<double> a = KA * raysA[i];
            const vector3<double> b = KB * raysB[i];
            uA[i] = {a.x, a.y};
            uB[i] = {b.x, b.y};
        }
        double PA[12];
        double PB[12];
        // The first camera is the reference, with identity rotation, and the second is placed
        // relative to it.
        composeProjection(PA, KA, Matrix3x3::identity(), vector3<double>());
        composeProjection(PB, KB, R, centre);
        (void)refineRelativePose(PA, PB, uA.data(), uB.data(), n, mask.data(), kRefineTolerance,
                                 kRefineIterations);  // always true
        (void)countEpipolarInliersFromCameras(PA, PB, uA.data(), uB.data(), n, mask.data(),
                                              threshold);  // the flags are what counts
        // The flags were decided anew with the refined cameras and the plain pixel threshold, so
        // the RANSAC count is stale. The minimum applies again: 9 inliers that shrink to 7 reject
        // the pair.
        inliers = static_cast<std::size_t>(std::count(mask.begin(), mask.end(), 1));
        if (inliers < kMinInliers) {
            return 0;
        }
    }
    return inliers;
}

void filterMatches(const MatchingParams&, const std::shared_ptr<Frame>& frame,
                   const std::vector<std::shared_ptr<ColorKeypoints>>& images,
                   KeypointMatches& matches, const ProgressCallback& progress) {
    const auto start = internal::StageClock::now();
    // An exception must not escape a worker thread, so it is stored here and rethrown on the
    // calling thread once the loop has ended.
    ExceptionHolder holder;
    std::size_t done = 0;
    std::mutex reporting;
    const std::size_t total = matches.pairs.size();
    internal::parallelFor(total, 10, internal::loopThreads(), [&](std::size_t i) {
        {
            // The lock covers the counter and the callback, so progress is reported by one thread
            // at a time and never goes backwards. The filtering itself runs outside it, in
            // parallel.
            const std::lock_guard<std::mutex> lock(reporting);
            runCapturing(holder, [&] {
                // Reported before the increment: with 4 pairs the loop gives 0, 25, 50 and 75.
                // With no pairs the body never runs, so the division by zero can't arise.
                progress.setProgress(100.0 * static_cast<double>(done) /
                                     static_cast<double>(total));
            });
            ++done;
        }
        runCapturing(holder, [&] { filterPairMatches(frame, images, matches, matches.pairs[i]); });
    });
    // Comes before the log line and the final 100, so a cancelled or failed run reports neither.
    rethrowCaptured(holder);
    logOut() << "matches filtered in " << internal::secondsSince(start) << " sec" << std::endl;
    progress.setProgress(100);
}

}  // namespace orb
