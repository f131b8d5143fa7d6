#pragma once

// Camera resection: the pose of one camera from matches between known world points and its
// image points.
//
// Two families share one design:
// - full pose (rotation and centre): solveP3P, ransacCameraPose, refineCameraPose,
//   countPoseInliers;
// - rotation only, for a camera whose centre is known (world points given relative to it):
//   solvePoseMinimal, ransacCameraPose2 (optionally estimating the focal length),
//   refineCameraPose2, countPoseInliers2.
//
// Conventions. A pose is 12 doubles, the row-major 3x4 matrix [R | t] with R the world-to-camera
// rotation and t = -R C for the camera centre C: a world point X has camera coordinates R X + t.
// A rotation-only pose is a Matrix3x3 R with camera coordinates R X. Match j pairs world point j
// with image point j (pixels of the calibration's image); n is the smaller of the two array sizes
// and only the first n of each are used. A mask holds n bytes, non-zero meaning inlier. Thresholds
// are pixel distances compared squared and strictly (threshold^2 > |residual|^2). A confidence is
// used for the adaptive RANSAC limit only when 0 < confidence < 1. Residuals are image distances
// through the full camera model, so every projection type of the calibration is handled.
//
// Randomness: samples are drawn from the caller's SampleGenerator (numeric/sample_generator.h);
// the overloads without one seed a fresh generator with kDefaultSampleSeed on every call, so a
// result never depends on what other threads drew.
//
// Nothing here throws except std::bad_alloc for the few arrays allocated per call.
//
// Threads: any number of callers at once; a SampleGenerator passed in is used by its caller's
// thread only.

#include <algorithm>
#include <cmath>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "foundation/matrix.h"
#include "foundation/vector.h"
#include "numeric/levenberg_marquardt.h"
#include "numeric/rotation.h"
#include "numeric/sample_generator.h"

namespace orb {

// What the resection needs of a camera calibration record. The camera model's `Calibration`
// provides it as public members:
// - `f`, `b1`, `b2`: doubles (focal length and affinity terms, pixels), assignable; the focal
//   estimation of ransacCameraPose2 multiplies all three by a common factor;
// - `vector3<double> unproject(const vector2<double>& pixel) const`: a non-zero camera-space
//   direction along the pixel's ray (only its direction is used, except by the caller of
//   solvePoseMinimal);
// - `vector2<double> projectBounded(const vector3<double>& Xc, const vector2<double>& observed)
//   const`: projected position of the camera-space point minus the observed pixel, through the
//   full model with the distortion radius clamped; never fails;
// - `void projectDerivatives(double* out, const vector3<double>& Xc,
//   const vector2<double>& observed) const`: writes the six derivatives of the projected position
//   by the camera-space coordinates as (dx/dX, dy/dX, dx/dY, dy/dY, dx/dZ, dy/dZ); the observed
//   pixel is not used.
// The record is copied by value (the refinement context and the focal estimation keep copies).
template <class Cal>
concept ResectionCalibration =
    std::copyable<Cal> && requires(Cal c, const Cal& cc, const vector2<double>& pixel,
                                   const vector3<double>& point, double* out) {
        c.f *= 1.0;
        c.b1 *= 1.0;
        c.b2 *= 1.0;
        { cc.unproject(pixel) } -> std::convertible_to<vector3<double>>;
        { cc.projectBounded(point, pixel) } -> std::convertible_to<vector2<double>>;
        cc.projectDerivatives(out, point, pixel);
    };

// Number of doubles of a full pose [R | t].
constexpr std::size_t kPoseSize = 12;
// Most poses that solveP3P returns.
constexpr int kMaxP3PPoses = 4;
// Draws per sample slot without a new index after which the iteration is given up.
constexpr int kRansacMaxDraws = kSampleSlotMaxDraws;

// Up to four poses from three matches. X: three world points; b: three camera-space directions
// of the matching image points (any non-zero length). poses: room for kMaxP3PPoses x kPoseSize
// doubles, filled in order. Returns the number of poses (0 to 4); 0 for world points closer than
// 1e-4 to each other or two rays with cosine above 0.99999999.
[[nodiscard]] int solveP3P(double* poses, const vector3<double>* X, const vector3<double>* b);

// The rotation R and centre C that carry the three world points X onto the three camera-space
// points Y (Y_i ~ R (X_i - C)), by the SVD of the cross-covariance; a reflection is turned into the
// nearest rotation. Always true.
bool absoluteOrientationThreePoints(const vector3<double>* X, const vector3<double>* Y,
                                    Matrix3x3& R, vector3<double>& C);

// The rotation that carries the pair of world directions (A[0], A[1]) onto the pair of camera
// directions (B[0], B[1]): the frames (normal, bisector, their cross product) of both pairs are
// matched. Parallel or opposite inputs give a degenerate, non-orthogonal R. Always true.
bool solvePoseMinimal(Matrix3x3& R, const vector3<double>* A, const vector3<double>* B);

// Context of the refinements' LMProblem: a copy of the calibration and the selected world points.
template <class Cal>
struct PoseRefinementContext {
    Cal calibration;
    const vector3<double>* worldPoints = nullptr;
};

namespace internal {

// Camera coordinates R X + t of a world point under a 12-double pose.
inline vector3<double> poseTransform(const double* pose, const vector3<double>& X) {
    return {pose[0] * X.x + pose[1] * X.y + pose[2] * X.z + pose[3],
            pose[4] * X.x + pose[5] * X.y + pose[6] * X.z + pose[7],
            pose[8] * X.x + pose[9] * X.y + pose[10] * X.z + pose[11]};
}

// Draws `count` distinct indices below n into out from rng; false when a slot drew
// kRansacMaxDraws times without a new index.
[[nodiscard]] inline bool drawSample(std::size_t n, int count, std::size_t* out,
                                     SampleGenerator& rng) {
    return drawDistinct(out, count, n, rng);
}

// Lowers the adaptive iteration limit for k inliers of n with sample size s.
inline void lowerLimit(std::int64_t& limit, double confidence, std::uint64_t k, std::size_t n,
                       int s) {
    if (!(confidence > 0.0 && confidence < 1.0)) {
        return;
    }
    const double ratio = static_cast<double>(k) / static_cast<double>(n);
    const double N = std::log(1.0 - confidence) / std::log(1.0 - std::pow(ratio, s));
    if (static_cast<double>(limit) > N) {
        limit = static_cast<std::int64_t>(N);
    }
}

// Squared image distance of a camera-space point from its observation.
template <class Cal>
double squaredResidual(const Cal& calibration, const vector3<double>& Xc,
                       const vector2<double>& observed) {
    return vector2<double>(calibration.projectBounded(Xc, observed)).norm2();
}

// Number of matches with threshold2 > squared residual under the pose.
template <class Cal>
std::uint64_t countPose(const double* pose, const Cal& calibration,
                        std::span<const vector3<double>> world,
                        std::span<const vector2<double>> image, std::size_t n, double threshold2) {
    std::uint64_t k = 0;
    for (std::size_t j = 0; j < n; ++j) {
        if (threshold2 > squaredResidual(calibration, poseTransform(pose, world[j]), image[j])) {
            ++k;
        }
    }
    return k;
}

template <class Cal>
std::uint64_t countRotation(const Matrix3x3& R, const Cal& calibration,
                            std::span<const vector3<double>> world,
                            std::span<const vector2<double>> image, std::size_t n,
                            double threshold2) {
    std::uint64_t k = 0;
    for (std::size_t j = 0; j < n; ++j) {
        if (threshold2 > squaredResidual(calibration, R * world[j], image[j])) {
            ++k;
        }
    }
    return k;
}

// Rewrites the mask from a per-match inlier test; returns the number of entries whose inlier
// state changed (a non-zero entry that stays an inlier is rewritten to 1 without counting).
template <class Inlier>
std::uint64_t remark(std::uint8_t* mask, std::size_t n, Inlier inlier) {
    std::uint64_t changed = 0;
    for (std::size_t j = 0; j < n; ++j) {
        const bool now = inlier(j);
        if (now != (mask[j] != 0)) {
            ++changed;
        }
        mask[j] = now ? 1 : 0;
    }
    return changed;
}

// Copies the selected matches (mask null = all) into world and observation arrays.
inline void selectMatches(std::span<const vector3<double>> world,
                          std::span<const vector2<double>> image, std::size_t n,
                          const std::uint8_t* mask, std::vector<vector3<double>>& selectedWorld,
                          std::vector<double>& observations) {
    for (std::size_t j = 0; j < n; ++j) {
        if (!mask || mask[j]) {
            selectedWorld.push_back(world[j]);
            observations.push_back(image[j].x);
            observations.push_back(image[j].y);
        }
    }
}

inline std::size_t countSelected(const std::uint8_t* mask, std::size_t n) {
    if (!mask) {
        return n;
    }
    std::size_t m = 0;
    for (std::size_t j = 0; j < n; ++j) {
        m += mask[j] != 0;
    }
    return m;
}

// Runs the driver on the m selected matches (mask null = all) with the analytic Jacobian by rows;
// false when it fails. parameters holds parameterCount start values in, the solution out.
template <class Cal>
[[nodiscard]] bool refineSelected(double* parameters, std::size_t parameterCount,
                                  LMResidualsFn residuals, LMJacobianFn jacobian,
                                  const Cal& calibration,
                                  std::span<const vector3<double>> worldPoints,
                                  std::span<const vector2<double>> imagePoints, std::size_t n,
                                  std::size_t m, const std::uint8_t* mask, int maxIterations,
                                  double threshold) {
    std::vector<vector3<double>> selectedWorld;
    std::vector<double> observations;
    selectedWorld.reserve(m);
    observations.reserve(2 * m);
    selectMatches(worldPoints, imagePoints, n, mask, selectedWorld, observations);
    PoseRefinementContext<Cal> context{calibration, selectedWorld.data()};

    LMProblem problem{};
    problem.parameterCount = parameterCount;
    problem.residualCount = 2 * m;
    problem.jacobianByRows = 1;
    problem.parameters = parameters;
    problem.observations = observations.data();
    problem.residuals = residuals;
    problem.jacobian = jacobian;
    problem.context = &context;
    problem.verbosity = 0;
    problem.threshold = threshold;
    problem.maxIterations = maxIterations;
    return levenbergMarquardt(problem) == 0;
}

// Stores derivative `value` of model value `row` by parameter `col` in either Jacobian layout.
inline void storeJacobian(double* out, int byRows, std::size_t rows, std::size_t cols,
                          std::size_t row, std::size_t col, double value) {
    if (byRows) {
        out[row * cols + col] = value;
    } else {
        out[col * rows + row] = value;
    }
}

}  // namespace internal

// LMProblem residuals of the full-pose refinement. Parameters: rotation vector r then centre C
// (6 values). For each of residualCount / 2 points j of the context, with Xc = R(r) (X_j - C),
// writes the projected position (the bounded residual against observation j plus observation j)
// as values 2j and 2j + 1. Returns 0.
template <ResectionCalibration Cal>
int cameraPoseResiduals(const LMProblem& problem, const double* parameters, double* out) {
    const auto& ctx = *static_cast<const PoseRefinementContext<Cal>*>(problem.context);
    Matrix3x3 R;
    rodriguesToMatrix({parameters[0], parameters[1], parameters[2]}, R);
    const vector3<double> C(parameters[3], parameters[4], parameters[5]);
    const std::size_t count = problem.residualCount / 2;
    for (std::size_t j = 0; j < count; ++j) {
        const vector2<double> obs(problem.observations[2 * j], problem.observations[2 * j + 1]);
        const vector2<double> p =
            vector2<double>(ctx.calibration.projectBounded(R * (ctx.worldPoints[j] - C), obs)) +
            obs;
        out[2 * j] = p.x;
        out[2 * j + 1] = p.y;
    }
    return 0;
}

// LMProblem Jacobian of the full-pose refinement, in the layout the driver asks for: per point
// the row of x then the row of y; by r_k the derivative is D (dR/dr_k (X_j - C)), by C_k it is
// -D (column k of R), D the 2x3 projection derivatives at Xc. Returns 0.
template <ResectionCalibration Cal>
int cameraPoseJacobian(const LMProblem& problem, const double* parameters, double* out,
                       int jacobianByRows) {
    const auto& ctx = *static_cast<const PoseRefinementContext<Cal>*>(problem.context);
    Matrix3x3 R;
    double dR[27];
    rodriguesToMatrix({parameters[0], parameters[1], parameters[2]}, R, dR);
    const vector3<double> C(parameters[3], parameters[4], parameters[5]);
    const std::size_t rows = problem.residualCount;
    const std::size_t count = rows / 2;
    constexpr std::size_t cols = 6;
    for (std::size_t j = 0; j < count; ++j) {
        const vector2<double> obs(problem.observations[2 * j], problem.observations[2 * j + 1]);
        const vector3<double> d = ctx.worldPoints[j] - C;
        double D[6] = {};
        ctx.calibration.projectDerivatives(D, R * d, obs);
        for (int axis = 0; axis < 2; ++axis) {
            const vector3<double> Da(D[axis], D[2 + axis], D[4 + axis]);
            const std::size_t row = 2 * j + axis;
            for (int k = 0; k < 3; ++k) {
                const double* Rk = dR + 9 * k;
                const vector3<double> dXc(Rk[0] * d.x + Rk[1] * d.y + Rk[2] * d.z,
                                          Rk[3] * d.x + Rk[4] * d.y + Rk[5] * d.z,
                                          Rk[6] * d.x + Rk[7] * d.y + Rk[8] * d.z);
                internal::storeJacobian(out, jacobianByRows, rows, cols, row, k, Da.dot(dXc));
                const vector3<double> column(R(0, k), R(1, k), R(2, k));
                internal::storeJacobian(out, jacobianByRows, rows, cols, row, 3 + k,
                                        -Da.dot(column));
            }
        }
    }
    return 0;
}

// LMProblem residuals of the rotation-only refinement: parameters r (3 values), Xc = R(r) X_j.
template <ResectionCalibration Cal>
int cameraRotationResiduals(const LMProblem& problem, const double* parameters, double* out) {
    const auto& ctx = *static_cast<const PoseRefinementContext<Cal>*>(problem.context);
    Matrix3x3 R;
    rodriguesToMatrix({parameters[0], parameters[1], parameters[2]}, R);
    const std::size_t count = problem.residualCount / 2;
    for (std::size_t j = 0; j < count; ++j) {
        const vector2<double> obs(problem.observations[2 * j], problem.observations[2 * j + 1]);
        const vector2<double> p =
            vector2<double>(ctx.calibration.projectBounded(R * ctx.worldPoints[j], obs)) + obs;
        out[2 * j] = p.x;
        out[2 * j + 1] = p.y;
    }
    return 0;
}

// LMProblem Jacobian of the rotation-only refinement: two rows of 3 per point,
// D (dR/dr_k X_j). Returns 0.
template <ResectionCalibration Cal>
int cameraRotationJacobian(const LMProblem& problem, const double* parameters, double* out,
                           int jacobianByRows) {
    const auto& ctx = *static_cast<const PoseRefinementContext<Cal>*>(problem.context);
    Matrix3x3 R;
    double dR[27];
    rodriguesToMatrix({parameters[0], parameters[1], parameters[2]}, R, dR);
    const std::size_t rows = problem.residualCount;
    const std::size_t count = rows / 2;
    constexpr std::size_t cols = 3;
    for (std::size_t j = 0; j < count; ++j) {
        const vector2<double> obs(problem.observations[2 * j], problem.observations[2 * j + 1]);
        const vector3<double>& X = ctx.worldPoints[j];
        double D[6] = {};
        ctx.calibration.projectDerivatives(D, R * X, obs);
        for (int axis = 0; axis < 2; ++axis) {
            const vector3<double> Da(D[axis], D[2 + axis], D[4 + axis]);
            for (int k = 0; k < 3; ++k) {
                const double* Rk = dR + 9 * k;
                const vector3<double> dXc(Rk[0] * X.x + Rk[1] * X.y + Rk[2] * X.z,
                                          Rk[3] * X.x + Rk[4] * X.y + Rk[5] * X.z,
                                          Rk[6] * X.x + Rk[7] * X.y + Rk[8] * X.z);
                internal::storeJacobian(out, jacobianByRows, rows, cols, 2 * j + axis, k,
                                        Da.dot(dXc));
            }
        }
    }
    return 0;
}

// RANSAC over solveP3P. Unprojects every image point once, then draws samples of three matches
// (at most 500 iterations, lowered adaptively by the confidence); a hypothesis becomes the best
// only with strictly more inliers, and one that explains every match ends the search at once. On
// return with a non-zero count the pose holds the best hypothesis and the mask (when given) 1 for
// its inliers and 0 elsewhere. Returns the best inlier count; 0 (pose and mask untouched) for n <=
// 2 or when no hypothesis had an inlier. Samples are drawn from rng.
template <ResectionCalibration Cal>
[[nodiscard]] std::uint64_t ransacCameraPose(double* pose, const Cal& calibration,
                                             std::span<const vector3<double>> worldPoints,
                                             std::span<const vector2<double>> imagePoints,
                                             std::uint8_t* mask, double threshold,
                                             double confidence, SampleGenerator& rng) {
    namespace rd = internal;
    const std::size_t n = std::min(worldPoints.size(), imagePoints.size());
    if (n <= 2) {
        return 0;
    }
    const double threshold2 = threshold * threshold;
    std::vector<vector3<double>> directions(n);
    for (std::size_t j = 0; j < n; ++j) {
        directions[j] = calibration.unproject(imagePoints[j]);
    }
    std::int64_t limit = kRansacMaxIterations;
    std::uint64_t best = 0;
    bool done = false;
    for (std::int64_t iteration = 0; !done && iteration < limit;) {
        std::size_t sample[3];
        if (rd::drawSample(n, 3, sample, rng)) {
            const vector3<double> X[3] = {worldPoints[sample[0]], worldPoints[sample[1]],
                                          worldPoints[sample[2]]};
            const vector3<double> b[3] = {directions[sample[0]], directions[sample[1]],
                                          directions[sample[2]]};
            double poses[kMaxP3PPoses * kPoseSize];
            const int count = solveP3P(poses, X, b);
            for (int p = 0; p < count; ++p) {
                const double* candidate = poses + p * kPoseSize;
                const std::uint64_t k =
                    rd::countPose(candidate, calibration, worldPoints, imagePoints, n, threshold2);
                if (k > best) {
                    std::copy(candidate, candidate + kPoseSize, pose);
                    if (k == n) {
                        best = k;
                        done = true;
                        break;
                    }
                    rd::lowerLimit(limit, confidence, k, n, 3);
                    best = k;
                }
            }
        }
        ++iteration;
    }
    if (best > 0 && mask) {
        for (std::size_t j = 0; j < n; ++j) {
            mask[j] = threshold2 > rd::squaredResidual(calibration,
                                                       rd::poseTransform(pose, worldPoints[j]),
                                                       imagePoints[j])
                          ? 1
                          : 0;
        }
    }
    return best;
}

// The same with a generator seeded with kDefaultSampleSeed.
template <ResectionCalibration Cal>
[[nodiscard]] std::uint64_t ransacCameraPose(double* pose, const Cal& calibration,
                                             std::span<const vector3<double>> worldPoints,
                                             std::span<const vector2<double>> imagePoints,
                                             std::uint8_t* mask, double threshold,
                                             double confidence) {
    SampleGenerator rng(kDefaultSampleSeed);
    return ransacCameraPose(pose, calibration, worldPoints, imagePoints, mask, threshold,
                            confidence, rng);
}

// Polishes a full pose by Levenberg-Marquardt (analytic Jacobian, parameters rotation vector and
// centre) over the matches the mask selects (null = all). maxIterations and threshold are the
// driver's attempt limit and relative-change threshold. Returns false, pose untouched, with fewer
// than 3 selected matches or when the driver fails; reaching the iteration limit is success.
template <ResectionCalibration Cal>
[[nodiscard]] bool refineCameraPose(double* pose, const Cal& calibration,
                                    std::span<const vector3<double>> worldPoints,
                                    std::span<const vector2<double>> imagePoints,
                                    const std::uint8_t* mask, int maxIterations, double threshold) {
    namespace rd = internal;
    const std::size_t n = std::min(worldPoints.size(), imagePoints.size());
    const std::size_t m = rd::countSelected(mask, n);
    if (m < 3) {
        return false;
    }
    Matrix3x3 R;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            R(i, j) = pose[4 * i + j];
        }
    }
    const vector3<double> t(pose[3], pose[7], pose[11]);
    const vector3<double> C(-(R(0, 0) * t.x + R(1, 0) * t.y + R(2, 0) * t.z),
                            -(R(0, 1) * t.x + R(1, 1) * t.y + R(2, 1) * t.z),
                            -(R(0, 2) * t.x + R(1, 2) * t.y + R(2, 2) * t.z));
    vector3<double> r;
    matrixToRodrigues(R, r);
    double parameters[6] = {r.x, r.y, r.z, C.x, C.y, C.z};

    if (!rd::refineSelected(parameters, 6, &cameraPoseResiduals<Cal>, &cameraPoseJacobian<Cal>,
                            calibration, worldPoints, imagePoints, n, m, mask, maxIterations,
                            threshold)) {
        return false;
    }
    rodriguesToMatrix({parameters[0], parameters[1], parameters[2]}, R);
    const vector3<double> center(parameters[3], parameters[4], parameters[5]);
    const vector3<double> RC = R * center;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            pose[4 * i + j] = R(i, j);
        }
        pose[4 * i + 3] = -RC[i];
    }
    return true;
}

// Re-marks every mask entry from the pose (1 inlier, 0 outlier) and returns how many entries
// changed inlier state. A null mask changes nothing and returns 0.
template <ResectionCalibration Cal>
std::uint64_t countPoseInliers(const double* pose, const Cal& calibration,
                               std::span<const vector3<double>> worldPoints,
                               std::span<const vector2<double>> imagePoints, std::uint8_t* mask,
                               double threshold) {
    namespace rd = internal;
    if (!mask) {
        return 0;
    }
    const std::size_t n = std::min(worldPoints.size(), imagePoints.size());
    const double threshold2 = threshold * threshold;
    return rd::remark(mask, n, [&](std::size_t j) {
        return threshold2 > rd::squaredResidual(calibration,
                                                rd::poseTransform(pose, worldPoints[j]),
                                                imagePoints[j]);
    });
}

// RANSAC over solvePoseMinimal for a camera whose centre is known. With estimateFocal each sample
// runs five passes that rescale f, b1 and b2 of a fresh copy of the calibration by the ratio of
// the observed to the projected distance of the two sample points. On a non-zero result R holds the
// best rotation, the caller's calibration the calibration of that hypothesis, and the mask (when
// given) its inliers. Returns the best inlier count; 0 (R, calibration and mask untouched) for
// n <= 1 or when no hypothesis had an inlier. A focal pass whose ratio is not a finite positive
// number (the two sample points project onto one pixel) ends that sample's passes, keeping the
// calibration of the last good pass. Samples are drawn from rng.
template <ResectionCalibration Cal>
[[nodiscard]] std::uint64_t ransacCameraPose2(Matrix3x3& R, Cal& calibration,
                                              std::span<const vector3<double>> worldPoints,
                                              std::span<const vector2<double>> imagePoints,
                                              std::uint8_t* mask, bool estimateFocal,
                                              double threshold, double confidence,
                                              SampleGenerator& rng) {
    namespace rd = internal;
    constexpr int kFocalPasses = 5;
    const std::size_t n = std::min(worldPoints.size(), imagePoints.size());
    if (n <= 1) {
        return 0;
    }
    const Cal start = calibration;
    const double threshold2 = threshold * threshold;
    std::int64_t limit = kRansacMaxIterations;
    std::uint64_t best = 0;
    bool done = false;
    for (std::int64_t iteration = 0; !done && iteration < limit;) {
        std::size_t sample[2];
        if (rd::drawSample(n, 2, sample, rng)) {
            Cal c = start;
            const vector3<double> A[2] = {worldPoints[sample[0]], worldPoints[sample[1]]};
            Matrix3x3 hypothesis;
            const int passes = estimateFocal ? kFocalPasses : 1;
            for (int pass = 0; pass < passes; ++pass) {
                const vector3<double> B[2] = {c.unproject(imagePoints[sample[0]]),
                                              c.unproject(imagePoints[sample[1]])};
                solvePoseMinimal(hypothesis, A, B);
                if (estimateFocal) {
                    vector2<double> p[2];
                    for (int s = 0; s < 2; ++s) {
                        const vector2<double>& obs = imagePoints[sample[s]];
                        p[s] = vector2<double>(c.projectBounded(hypothesis * A[s], obs)) + obs;
                    }
                    const double projected = (p[0] - p[1]).norm();
                    const double ratio =
                        (imagePoints[sample[0]] - imagePoints[sample[1]]).norm() / projected;
                    // A zero or non-finite ratio would turn the focal length into 0, infinity or
                    // NaN, and with it every later projection.
                    if (!(projected > 0) || !std::isfinite(ratio) || !(ratio > 0)) {
                        break;
                    }
                    c.f *= ratio;
                    c.b1 *= ratio;
                    c.b2 *= ratio;
                }
            }
            const std::uint64_t k =
                rd::countRotation(hypothesis, c, worldPoints, imagePoints, n, threshold2);
            if (k > best) {
                R = hypothesis;
                calibration = c;
                if (k == n) {
                    best = k;
                    done = true;
                } else {
                    rd::lowerLimit(limit, confidence, k, n, 2);
                    best = k;
                }
            }
        }
        ++iteration;
    }
    if (best > 0 && mask) {
        for (std::size_t j = 0; j < n; ++j) {
            mask[j] =
                threshold2 > rd::squaredResidual(calibration, R * worldPoints[j], imagePoints[j])
                    ? 1
                    : 0;
        }
    }
    return best;
}

// The same with a generator seeded with kDefaultSampleSeed.
template <ResectionCalibration Cal>
[[nodiscard]] std::uint64_t ransacCameraPose2(Matrix3x3& R, Cal& calibration,
                                              std::span<const vector3<double>> worldPoints,
                                              std::span<const vector2<double>> imagePoints,
                                              std::uint8_t* mask, bool estimateFocal,
                                              double threshold, double confidence) {
    SampleGenerator rng(kDefaultSampleSeed);
    return ransacCameraPose2(R, calibration, worldPoints, imagePoints, mask, estimateFocal,
                             threshold, confidence, rng);
}

// Polishes a rotation by Levenberg-Marquardt over the selected matches (null mask = all), as
// refineCameraPose with the rotation vector as the only parameters. Returns false, R untouched,
// with fewer than 2 selected matches or when the driver fails.
template <ResectionCalibration Cal>
[[nodiscard]] bool refineCameraPose2(Matrix3x3& R, const Cal& calibration,
                                     std::span<const vector3<double>> worldPoints,
                                     std::span<const vector2<double>> imagePoints,
                                     const std::uint8_t* mask, int maxIterations,
                                     double threshold) {
    namespace rd = internal;
    const std::size_t n = std::min(worldPoints.size(), imagePoints.size());
    const std::size_t m = rd::countSelected(mask, n);
    if (m < 2) {
        return false;
    }
    vector3<double> r;
    matrixToRodrigues(R, r);
    double parameters[3] = {r.x, r.y, r.z};

    if (!rd::refineSelected(parameters, 3, &cameraRotationResiduals<Cal>,
                            &cameraRotationJacobian<Cal>, calibration, worldPoints, imagePoints, n,
                            m, mask, maxIterations, threshold)) {
        return false;
    }
    rodriguesToMatrix({parameters[0], parameters[1], parameters[2]}, R);
    return true;
}

// Re-marks every mask entry from the rotation and returns how many entries changed inlier state.
// A null mask changes nothing and returns 0.
template <ResectionCalibration Cal>
std::uint64_t countPoseInliers2(const Matrix3x3& R, const Cal& calibration,
                                std::span<const vector3<double>> worldPoints,
                                std::span<const vector2<double>> imagePoints, std::uint8_t* mask,
                                double threshold) {
    namespace rd = internal;
    if (!mask) {
        return 0;
    }
    const std::size_t n = std::min(worldPoints.size(), imagePoints.size());
    const double threshold2 = threshold * threshold;
    return rd::remark(mask, n, [&](std::size_t j) {
        return threshold2 > rd::squaredResidual(calibration, R * worldPoints[j], imagePoints[j]);
    });
}

}  // namespace orb
