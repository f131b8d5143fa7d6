#pragma once

// The records the depth-map stages pass among themselves: the settings of one build, the record
// of one worker, the result of pair selection (per reference camera, the rectified pairs with
// their rectified cameras), the per-thread scratch of pair set-up, and the rectified camera
// model with its projection and unprojection.
//
// Conventions. Geometry is double precision with row-major matrices; a 4x4 pose maps
// rectified-camera coordinates to chunk coordinates. Pixel (column i, row j) has its centre at
// (i + 0.5, j + 0.5). Disparity is a point's column in A's rectified image minus its column in
// B's.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "camera/calibration.h"
#include "dense/stereo/stereo_matcher.h"
#include "foundation/matrix.h"
#include "foundation/region.h"
#include "foundation/vector.h"

namespace orb {

class DepthMapBuilderCache;

// Settings of one depth map build, copied into every worker.
struct DepthMapSettings {
    // Whole factor (at least 1) by which photos are reduced before matching; the rectified images
    // are that much smaller than the photos.
    std::int32_t downscale = 1;
    // Semi-global penalties handed to the stereo matcher (small and large disparity changes).
    std::int32_t p1 = 40;
    std::int32_t p2 = 2000;
    // Non-zero when depth maps are wanted for every camera of the frame rather than a list.
    std::int32_t allCameras = 1;
    // The matcher's filter threshold (0: that filter off).
    float filterThreshold = 0;
    // With a non-zero filterThreshold, also clean each pair's depth of small regions.
    bool pairSpeckleFilter = true;
    // The matcher's hole threshold and the depth and space sigmas of its smoothing.
    float holesThreshold = 0;
    float sigmaDepth = 0;
    float sigmaSpace = 0;
    // Limit of the shared photo cache in MiB; 0: half the physical memory.
    std::int32_t imageCacheSize = 0;
    // Minimum number of shared tie point tracks that makes two cameras a pair.
    std::int32_t pointThreshold = 100;
    // The chunk region; zero size on all three axes means no region.
    Region region;
    // Fit the rectification warp and reduce oversampled rectified resolution.
    bool optimizeRange = false;
    // Have the matcher compare device results with the processor's.
    bool selfCheck = false;
    // Check each pair's disparities against the neighbour's own (a second, mirrored matching on
    // 8 paths: about 1.7 times the matching work): a pixel whose surface the neighbour cannot
    // see, which the matcher's smoothing gives its neighbours' disparity, then gets no depth
    // instead of an invented one.
    bool leftRightCheck = true;
    // Markers seen by both cameras of a pair count as common points.
    bool useMarkers = true;

    // True unless the region has zero size on all three axes.
    bool hasRegion() const;
    // Empty when usable, else what is wrong: a downscale below 1, negative penalties, thresholds
    // or sigmas, a negative cache size or point threshold, a non-finite or negative region.
    std::string check() const;
};

// A rectified camera: type 5 (transverse spherical) with four warp terms of the column angle,
// {a0, s, a1, a2} (offset, log scale, cosine and sine terms), all 0 unless fitted. For a point
// p of the camera's frame: phi = atan2(p.y, p.z), rho = sqrt(p.y^2 + p.z^2),
// alpha = atan(e^s (p.x / rho + a0 + a1 cos phi + a2 sin phi)); column
// u = (f + b1) alpha + b2 phi + cx + width / 2, row v = f phi + cy + height / 2. Rows are angles
// around the baseline (one per epipolar plane), columns angles along it. A calibration of any
// other type ignores the warp terms and projects as `Calibration::project`.
struct RectifiedCamera {
    Calibration calibration;
    std::array<double, 4> warp = {};  // a0, s, a1, a2
};

// Pixel of a point in the rectified camera's frame (see RectifiedCamera). A point on the
// baseline (rho = 0) gives a non-finite column.
vector2<double> projectRectified(const RectifiedCamera& camera, const vector3<double>& p);

// A chunk point in the frame of a rectified camera: inversePose x (P, 1), divided by its fourth
// coordinate.
vector3<double> toCameraFrame(const Matrix4x4& inversePose, const vector3<double>& P);

// Viewing direction through a pixel, the inverse of projectRectified: for type 5
// phi = (v - height/2 - cy) / f, alpha = (u - width/2 - cx - b2 phi) / (f + b1),
// q = e^-s tan(alpha) - (a0 + a1 cos phi + a2 sin phi), the unit vector along
// (q, sin phi, cos phi), or the zero vector when that is shorter than 1e-20; other types
// `Calibration::unproject`.
vector3<double> unprojectRectified(const RectifiedCamera& camera, const vector2<double>& pixel);

// The terms of unprojectRectified that depend on the row alone (phi, its sine and cosine, the
// warp offset, e^-s), computed once for all the pixels of one row: a row of a warp or of a
// disparity image shares them, and the per-pixel camera maths is then one tangent and one norm.
struct RectifiedRow {
    double v = 0;  // the row coordinate
    double phi = 0, sinPhi = 0, cosPhi = 0;
    double offset = 0;  // a0 + a1 cos phi + a2 sin phi
    double scale = 0;   // e^-s
};

RectifiedRow rectifiedRow(const Calibration& calibration, const std::array<double, 4>& warp,
                          double v);
// unprojectRectified of {u, row.v}, bit for bit, for the camera `row` was made from.
vector3<double> unprojectRectified(const Calibration& calibration, const RectifiedRow& row,
                                   double u);

// The term of unprojectRectified that depends on the column alone, tan(alpha), of the columns
// u = first + k (k < count), for a type 5 calibration whose alpha does not take the row (b2 = 0):
// a warp's rows then share one tangent a column. Empty for other calibrations.
std::vector<double> rectifiedColumnTangents(const Calibration& calibration, double first,
                                            std::size_t count);
// unprojectRectified of {u, row.v}, bit for bit, from u's tangent of rectifiedColumnTangents
// (rows whose phi is not finite take the row form).
vector3<double> unprojectRectified(const Calibration& calibration, const RectifiedRow& row,
                                   double u, double tangent);

// One accepted camera pair with its rectified geometry.
struct RectifiedPair {
    std::int32_t referenceKey = 0;  // camera A
    std::int32_t neighbourKey = 0;  // camera B
    Matrix4x4 poseA;                // rectified frame of A: origin at A's centre
    Matrix4x4 poseB;                // the same axes, origin at B's centre
    RectifiedCamera calibA;         // cropped to the pair window
    RectifiedCamera calibB;         // its warp terms are A's negated
    std::int32_t width = 0;         // pair window, pixels, the same for both cameras
    std::int32_t height = 0;
    std::int32_t disparityStart = 0;  // smallest disparity searched
    std::int32_t disparityCount = 0;  // a multiple of 32 from 32 to 2048
    double angle = 0;                 // robust triangulation angle, radians
    // Both cameras share tie points outside the region, which the range leaves out: surfaces
    // there may show beyond it, and the matcher looks for them (pair_depth.h).
    bool beyondRegion = false;
};

// The pairs of one reference camera; never empty in pair selection's output.
struct CameraPairs {
    std::int32_t cameraKey = 0;
    std::vector<RectifiedPair> pairs;
};

// Columns of one rectified row that a camera sees, bounds included; empty as {INT_MAX, -INT_MAX}.
struct RowSpan {
    std::int32_t left = 2147483647;
    std::int32_t right = -2147483647;
    bool empty() const { return left > right; }
};

// Rectangle of rectified pixels, bounds included; empty as {INT_MAX, INT_MAX, -INT_MAX, -INT_MAX}.
struct PixelWindow {
    std::int32_t x0 = 2147483647;
    std::int32_t y0 = 2147483647;
    std::int32_t x1 = -2147483647;
    std::int32_t y1 = -2147483647;
    bool empty() const { return x0 > x1 || y0 > y1; }
};

// Per-thread buffers of pair set-up, reused from pair to pair so that estimating a pair does not
// allocate per point. Contents mean nothing between calls.
struct PairScratch {
    std::vector<float> cosines;
    std::vector<float> disparities;
    std::vector<vector2<double>> outline;  // the 40 border samples
    std::vector<RowSpan> spansA;
    std::vector<RowSpan> spansB;
    // Warp fit: per point the row and column angle terms of both cameras, the angular
    // disparities, the parameters, the best so far, the step, the normal equations and one
    // Jacobian row, and the sampling factors.
    std::vector<std::array<double, 4>> fitPoints;  // phiA, phiB, tA, tB
    std::vector<float> angularDisparities;
    std::vector<double> parameters;
    std::vector<double> bestParameters;
    std::vector<double> step;
    std::vector<double> normal;
    std::vector<double> rightHandSide;
    std::vector<double> jacobianRow;
    std::vector<float> horizontalFactors;
    std::vector<float> verticalFactors;
};

// The record of one depth-map worker.
// Owns: its stereo matcher (with the matcher's OpenCL side when a device was opened) and a
// reference to the run's photo cache (shared).
// Threads: used by its own worker thread only.
struct DepthWorkerContext {
    DepthMapSettings settings;
    // Matches every pair of this worker; on its device when initOpenCL succeeded, else on the CPU.
    StereoMatcher matcher;
    // Matcher samples (pixel x disparity evaluations) and disparity seconds over every pair this
    // worker matched.
    std::int64_t totalSamples = 0;
    double totalDisparitySeconds = 0;
    // Called on the worker's thread before each pair is matched and before the merge, when set:
    // the processor worker's lanes take their share of the threads there.
    std::function<void()> beforeStep;

    // Opens the device for the matcher; false (the matcher stays on the CPU) when it cannot.
    [[nodiscard]] bool initOpenCL(cl_platform_id platform, cl_device_id device) {
        return matcher.initOpenCL(platform, device);
    }

    void setCache(std::shared_ptr<DepthMapBuilderCache> cache) { cache_ = std::move(cache); }
    const std::shared_ptr<DepthMapBuilderCache>& cache() const { return cache_; }
    // totalSamples / totalDisparitySeconds; 0 when the seconds are exactly 0.
    float samplesPerSecond() const;

  private:
    std::shared_ptr<DepthMapBuilderCache> cache_;
};

}  // namespace orb
