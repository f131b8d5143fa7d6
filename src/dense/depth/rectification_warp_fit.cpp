/*
 * Refines a rectified camera pair in two stages: a least-squares fit of a column-angle warp, then
 * a cut of the resolution. The optimizing entry point measures the disparity interval, gathers the
 * points inside it, fits on copies of the cameras and adopts the copies only if the interval
 * shrinks. The reduction then works on whichever cameras were kept, with inliers that match them.
 * Fit points, normal equations and parameters live in the caller's scratch, which each fit sizes
 * and fills anew, so nothing carries over between fits.
 */
#include "dense/depth/rectification_warp_fit.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "dense/depth/disparity_range.h"
#include "dense/depth/internal/small_geometry.h"
#include "numeric/linear_algebra.h"

namespace orb {

using internal::toDouble;

namespace {

// A fitted log scale beyond this is distrusted: the fit is repeated without the scale.
constexpr double kMaxLogScale = 0.33;
// Mean row angle beyond which the cosine term joins the fit: 45 degrees.
constexpr double kCosineTermAngle = 0.7853981633974483;
constexpr int kMaxIterations = 10;
// Step lengths 1, 1/2, 1/4 and 1/8 of the solved step are tried before an iteration gives up.
constexpr int kLineSearchTries = 4;
constexpr double kRelativeCostChange = 1e-6;
// Sampling this much finer than the source images is reduced.
constexpr float kOversampling = 1.1f;

// Fitted parameters in their fixed slots: a0, s, a1, a2.
struct WarpTerms {
    // The order matters: FitLayout::terms fills this struct by position, and the cameras' warp
    // arrays use the same order, with s at index 1 and a2 at index 3.
    double a0 = 0, s = 0, a1 = 0, a2 = 0;
};

// Which terms a fit moves, and where each sits in the parameter vector (-1: not fitted).
struct FitLayout {
    int s = -1, a1 = -1, a2 = 1;
    int count = 2;

    // Slots are handed out in the order a0, s, a1, a2, skipping what is not fitted, so a0 stays in
    // slot 0 and a2 takes the last one. With scale and cosine this gives s = 1, a1 = 2, a2 = 3 and
    // count 4; with the cosine alone a1 = 1, a2 = 2 and count 3; with neither a2 = 1 and count 2.
    FitLayout(bool fitScale, bool cosine) {
        if (fitScale) {
            s = count - 1;
            ++count;
        }
        if (cosine) {
            a1 = count - 1;
            ++count;
        }
        a2 = count - 1;
    }
    // Expands the packed vector to all four terms; a term that is not fitted reads as 0, which
    // leaves it without effect in the warp.
    WarpTerms terms(const double* p) const {
        return {p[0], s >= 0 ? p[s] : 0.0, a1 >= 0 ? p[a1] : 0.0, p[a2]};
    }
};

// Warped angular disparity of one point minus the target. W and V are the tangents of the warped
// column angles in A and B. Without a warp, tA = 0.75 and tB = 0.65 give 0.6435 - 0.5764 = 0.0671,
// so a target of 0.05 leaves about 0.017. With a null row only this value is computed and the
// layout is not read, so it may be null too; with a row, the layout must be given.
double residual(const std::array<double, 4>& point, const WarpTerms& w, double target, double* row,
                const FitLayout* layout) {
    const double phi = (point[0] + point[1]) / 2;
    const double tA = point[2], tB = point[3];
    const double o = w.a0 + w.a1 * std::cos(phi) + w.a2 * std::sin(phi);
    const double es = std::exp(w.s), ens = std::exp(-w.s);
    const double W = es * (tA + o), V = ens * (tB - o);
    if (row != nullptr) {
        // Derivative of the residual with respect to the offset o. Both parts add up because V
        // falls as o grows and atan(V) is subtracted. At W = V = 0 without scale, g is 2: raising
        // o by 0.01 raises the disparity by about 0.02. The a0, a1 and a2 slots follow by the
        // chain rule with factors 1, cos(phi) and sin(phi).
        const double g = es / (1 + W * W) + ens / (1 + V * V);
        row[0] = g;
        if (layout->s >= 0) {
            row[layout->s] = (tA + o) / (1 + W * W) + (tB - o) / (1 + V * V);
        }
        if (layout->a1 >= 0) {
            row[layout->a1] = g * std::cos(phi);
        }
        row[layout->a2] = g * std::sin(phi);
    }
    return std::atan(W) - std::atan(V) - target;
}

// Sum of squared residuals without derivatives, so that line search tries cost less than building
// the normal equations. It must use the same residual and target as normalEquations, since the two
// costs are compared directly.
double warpCost(const PairScratch& scratch, double target, const WarpTerms& w) {
    double cost = 0;
    for (const std::array<double, 4>& point : scratch.fitPoints) {
        const double r = residual(point, w, target, nullptr, nullptr);
        cost += r * r;
    }
    return cost;
}

// The normal equations at the current parameters; returns the cost.
double normalEquations(PairScratch& scratch, const FitLayout& layout, double target) {
    const int n = layout.count;
    const WarpTerms w = layout.terms(scratch.parameters.data());
    // The sums below accumulate, so the matrix and right-hand side must start from zero in every
    // iteration. The matrix is n x n, stored row by row.
    scratch.normal.assign(std::size_t(n * n), 0.0);
    scratch.rightHandSide.assign(std::size_t(n), 0.0);
    scratch.jacobianRow.assign(std::size_t(n), 0.0);
    double cost = 0;
    for (const std::array<double, 4>& point : scratch.fitPoints) {
        double* row = scratch.jacobianRow.data();
        const double r = residual(point, w, target, row, &layout);
        for (int i = 0; i < n; ++i) {
            for (int j = 0; j < n; ++j) {
                scratch.normal[std::size_t(i * n + j)] += row[i] * row[j];
            }
            // The minus sign makes the solution a step to add to the parameters, as the line
            // search does.
            scratch.rightHandSide[std::size_t(i)] -= row[i] * r;
        }
        cost += r * r;
    }
    return cost;
}

// Per point: row angle and t of both cameras (into scratch.fitPoints), the angular disparities;
// returns the largest |mean row angle|.
float prepareFitPoints(PairScratch& scratch, const Matrix4x4& poseA, const Matrix4x4& poseB,
                       const std::vector<vector3<float>>& points) {
    const Matrix4x4 inverseA = inverse(poseA), inverseB = inverse(poseB);
    scratch.fitPoints.resize(points.size());
    scratch.angularDisparities.resize(points.size());
    float maxPhi = 0;
    for (std::size_t i = 0; i < points.size(); ++i) {
        const vector3<double> a = toCameraFrame(inverseA, toDouble(points[i]));
        const vector3<double> b = toCameraFrame(inverseB, toDouble(points[i]));
        const double phiA = std::atan2(a.y, a.z), phiB = std::atan2(b.y, b.z);
        // t is the position along the baseline divided by the distance from the baseline axis, so
        // atan(t) is the unwarped column angle.
        const double tA = a.x / std::sqrt(a.y * a.y + a.z * a.z);
        const double tB = b.x / std::sqrt(b.y * b.y + b.z * b.z);
        scratch.fitPoints[i] = {phiA, phiB, tA, tB};
        scratch.angularDisparities[i] = static_cast<float>(std::atan(tA) - std::atan(tB));
        maxPhi = std::max(maxPhi, static_cast<float>(std::fabs((phiA + phiB) / 2)));
    }
    return maxPhi;
}

}  // namespace

bool fitRectificationWarp(PairScratch& scratch, const Matrix4x4& poseA, const Matrix4x4& poseB,
                          RectifiedCamera& cameraA, RectifiedCamera& cameraB,
                          const std::vector<vector3<float>>& points, bool fitScale) {
    const std::size_t n = points.size();
    if (n == 0) {
        return false;
    }
    const float maxPhi = prepareFitPoints(scratch, poseA, poseB, points);
    // Sorting breaks the index pairing with fitPoints; from here on only the quantile below is
    // read from this array.
    std::sort(scratch.angularDisparities.begin(), scratch.angularDisparities.end());
    // Index n / 20 is 15 for 300 points; below 20 points it is 0, the smallest disparity. The
    // target stays fixed for the whole fit.
    const double target = scratch.angularDisparities[n / 20];
    const FitLayout layout(fitScale, maxPhi > kCosineTermAngle);
    const auto count = std::size_t(layout.count);
    // The fit starts from no warp at all, whatever terms the cameras bring along; those are
    // replaced on success.
    scratch.parameters.assign(count, 0.0);
    scratch.bestParameters.assign(count, 0.0);
    scratch.step.assign(count, 0.0);
    std::vector<double> trial(count);
    for (int iteration = 0; iteration < kMaxIterations; ++iteration) {
        const double cost = normalEquations(scratch, layout, target);
        // A singular system still gives a finite step (zero in the undetermined directions).
        (void)solveLinearSystem(scratch.normal.data(), scratch.rightHandSide.data(),
                                scratch.step.data(), layout.count);
        double lambda = 1, newCost = cost;
        bool accepted = false;
        for (int t = 0; t < kLineSearchTries && !accepted; ++t, lambda /= 2) {
            for (std::size_t i = 0; i < count; ++i) {
                trial[i] = scratch.parameters[i] + lambda * scratch.step[i];
            }
            newCost = warpCost(scratch, target, layout.terms(trial.data()));
            // The strict comparison also rejects a NaN cost, so such a trial is halved like one
            // that does not improve.
            accepted = newCost < cost;
        }
        // No try lowered the cost. In the first iteration there is nothing worth keeping, which
        // includes a cost that is already exactly 0; later on, the parameters accepted last stand
        // as the result.
        if (!accepted) {
            if (iteration == 0) {
                return false;
            }
            break;
        }
        for (std::size_t i = 0; i < count; ++i) {
            // A finite cost does not prove finite parameters: atan maps an infinite argument to a
            // finite angle, so the values are checked themselves before they are stored.
            if (!std::isfinite(trial[i])) {
                return false;
            }
        }
        scratch.parameters = trial;
        scratch.bestParameters = trial;
        // The cost is above 0 here, since a smaller one was just accepted. At a cost of 2 the loop
        // ends once a step saves less than 0.000002.
        if (std::fabs(newCost - cost) < kRelativeCostChange * cost) {
            break;
        }
    }
    const WarpTerms w = layout.terms(scratch.bestParameters.data());
    cameraA.warp = {w.a0, w.s, w.a1, w.a2};
    cameraB.warp = {-w.a0, -w.s, -w.a1, -w.a2};
    return true;
}

// The same formula serves both cameras because B's stored terms are already negated. A scale
// refines the middle and coarsens the sides: with s = ln 2 and no offset, horizontal is 2 at t = 0
// but 2 * 2 / (4 + 1) = 0.8 at t = 1. The vertical factor does not depend on the warp.
void samplingFactors(const Matrix4x4& inversePose, const RectifiedCamera& camera,
                     const vector3<double>& P, float& horizontal, float& vertical) {
    const vector3<double> p = toCameraFrame(inversePose, P);
    const double phi = std::atan2(p.y, p.z);
    const double t = p.x / std::sqrt(p.y * p.y + p.z * p.z);
    const std::array<double, 4>& w = camera.warp;
    vertical = static_cast<float>(1 / std::cos(std::atan(t)));
    const double es = std::exp(w[1]);
    const double T = es * (t + w[0] + w[2] * std::cos(phi) + w[3] * std::sin(phi));
    horizontal = static_cast<float>((t * t + 1) * es / (T * T + 1));
}

namespace {

// Marker points, then the common points whose disparity lies in [lo, hi].
void collectInliers(const std::vector<vector3<float>>& points,
                    const std::vector<vector3<float>>& markers, const Matrix4x4& poseA,
                    const Matrix4x4& poseB, const RectifiedCamera& a, const RectifiedCamera& b,
                    double lo, double hi, std::vector<vector3<float>>& inliers) {
    // Markers enter without the interval test. Assigning discards earlier contents, so the same
    // vector can be refilled after a warp is adopted.
    inliers.assign(markers.begin(), markers.end());
    const Matrix4x4 inverseA = inverse(poseA), inverseB = inverse(poseB);
    for (const vector3<float>& p : points) {
        const vector3<double> P = toDouble(p);
        const float d = static_cast<float>(projectRectified(a, toCameraFrame(inverseA, P)).x -
                                           projectRectified(b, toCameraFrame(inverseB, P)).x);
        // Both ends are inclusive; a NaN disparity fails the test and drops the point.
        if (d >= lo && d <= hi) {
            inliers.push_back(p);
        }
    }
}

// Lowers the rectified resolution where every inlier is sampled more than 10 % finer than in
// its source images.
void reduceOversampling(const Matrix4x4& poseA, const Matrix4x4& poseB, RectifiedCamera& a,
                        RectifiedCamera& b, const std::vector<vector3<float>>& inliers) {
    // Without points both minima would stay infinite, pass the threshold and shrink the images to
    // a single row and column.
    if (inliers.empty()) {
        return;
    }
    const Matrix4x4 inverseA = inverse(poseA), inverseB = inverse(poseB);
    // One minimum over both cameras, since the pair must keep a common size: the coarsest sample
    // of either image limits the reduction.
    float hmin = INFINITY, vmin = INFINITY;
    for (const vector3<float>& p : inliers) {
        float h = 0, v = 0;
        samplingFactors(inverseA, a, toDouble(p), h, v);
        hmin = std::min(hmin, h);
        vmin = std::min(vmin, v);
        samplingFactors(inverseB, b, toDouble(p), h, v);
        hmin = std::min(hmin, h);
        vmin = std::min(vmin, v);
    }
    if (hmin > kOversampling) {
        // A's width sets the size of both cameras. At 3141 columns and a factor of 1.5 the new
        // width is 2094; the floor of 1 keeps the image from becoming empty.
        const double D = std::max(1.0, std::floor(double(a.calibration.width) / hmin));
        for (RectifiedCamera* c : {&a, &b}) {
            c->calibration.width = static_cast<std::uint64_t>(D);
            c->calibration.cx = 0;
            // f + b1 is the number of columns per radian, with the width spanning pi. Only b1
            // changes, because f is the row scale.
            c->calibration.b1 = D / std::numbers::pi - c->calibration.f;
        }
    }
    if (vmin > kOversampling) {
        const double D = std::max(1.0, std::floor(double(a.calibration.height) / vmin));
        const double scale = D / (2 * std::numbers::pi);
        for (RectifiedCamera* c : {&a, &b}) {
            c->calibration.height = static_cast<std::uint64_t>(D);
            c->calibration.cy = 0;
            // Keeps f + b1, and with it the column scale, unchanged while f takes the new row
            // scale. It must run before f is overwritten, because it needs the old value.
            c->calibration.b1 = c->calibration.b1 + c->calibration.f - scale;
            c->calibration.f = scale;
        }
    }
}

}  // namespace

void optimizeRectification(PairScratch& scratch, const Matrix4x4& poseA, const Matrix4x4& poseB,
                           RectifiedCamera& cameraA, RectifiedCamera& cameraB,
                           const std::vector<vector3<float>>& points,
                           const std::vector<vector3<float>>& markers) {
    if (points.empty() && markers.empty()) {
        return;
    }
    double lo = 0, hi = 0;
    // Without an interval the resolution reduction is skipped as well, and the cameras stay as
    // they came.
    if (!disparityInterval(scratch, points, markers, poseA, poseB, cameraA, cameraB, lo, hi)) {
        return;
    }
    std::vector<vector3<float>> inliers;
    collectInliers(points, markers, poseA, poseB, cameraA, cameraB, lo, hi, inliers);

    // The fits work on copies, so a rejected warp never reaches the caller's cameras.
    RectifiedCamera fittedA = cameraA, fittedB = cameraB;
    bool fitted = fitRectificationWarp(scratch, poseA, poseB, fittedA, fittedB, inliers, true);
    // The limit of 0.33 is a stretch of about 1.39 in one camera and its inverse in the other.
    if (!fitted || std::fabs(fittedA.warp[1]) > kMaxLogScale) {
        fittedA = cameraA;
        fittedB = cameraB;
        fitted = fitRectificationWarp(scratch, poseA, poseB, fittedA, fittedB, inliers, false);
    }
    double lo2 = 0, hi2 = 0;
    // The new interval is measured only after a successful fit, over all points rather than just
    // the fitted inliers. An interval of equal width does not count as a gain.
    if (fitted &&
        disparityInterval(scratch, points, markers, poseA, poseB, fittedA, fittedB, lo2, hi2) &&
        hi - lo > hi2 - lo2) {
        cameraA = fittedA;
        cameraB = fittedB;
        // The warp moves every projected column, so the old bounds no longer select the right
        // points; the inliers are gathered again with the new cameras and interval.
        collectInliers(points, markers, poseA, poseB, cameraA, cameraB, lo2, hi2, inliers);
    }
    reduceOversampling(poseA, poseB, cameraA, cameraB, inliers);
}

}  // namespace orb
