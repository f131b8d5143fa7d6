/*
 * Turns the two photos of a rectified pair into a depth image in the rectified camera of the
 * reference photo. computePairDepth drives the work: it warps both photos, matches them with the
 * settings of pairMatcherParams, converts disparities to depths and clears depths that either
 * photo does not cover. A pair that searches beyond its range may get a second matching in a
 * window widened to the right, whose far matches clear wrong near disparities before the
 * conversion. Disparities and depths share the depth image's one buffer, so the order of these
 * steps matters: a value is a disparity, with kNoDisparity for a gap, until the conversion, and
 * from then on a depth, with 0 for a gap.
 */
#include "dense/depth/pair_depth.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>
#include <vector>

#include "dense/building/transform_helpers.h"
#include "dense/depth/rectified_warp.h"
#include "dense/stereo/stereo_matcher.h"
#include "document/components/masks.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/frame.h"
#include "foundation/elapsed.h"
#include "foundation/exceptions.h"
#include "foundation/log.h"
#include "foundation/parallel_for.h"
#include "foundation/progress.h"
#include "image/core/convert.h"

namespace orb {

namespace {

// The largest finite float marks a pixel without a disparity. It is tested by exact equality, so
// it must pass through every step unchanged: arithmetic on it before the test would turn a gap
// into a value.
constexpr float kNoDisparity = 3.4028235e38f;

// Seconds between two clock readings, held at 0 or above so that the logged sums cannot shrink.
double elapsed(double from, double to) {
    return std::max(0.0, to - from);
}

// Runs rowFn(j) over the rows on the worker pool; each row is written by one thread only.
template <class Fn>
void forEachRow(std::uint64_t rows, Fn&& rowFn) {
    // One thread count serves both the chunk size and the loop, so that the chunks fit the threads
    // that run them.
    const int threads = internal::loopThreads();
    internal::parallelFor(static_cast<size_t>(rows), internal::evenChunk(rows, threads), threads,
                          [&](size_t j) { rowFn(j); });
}

// The camera centre is the translation column of a camera-to-world matrix, divided by its
// homogeneous scale; t(3, 3) must not be 0.
vector3<double> centreOf(const Matrix4x4& t) {
    return vector3<double>(t(0, 3), t(1, 3), t(2, 3)) / t(3, 3);
}

// First row of the inverse pinhole matrix; all zero when the matrix is singular.
std::array<double, 3> inverseFirstRow(const Calibration& c) {
    // The matrix is the one pinholeMatrix builds, with rows (fx, b2, px), (0, f, py), (0, 0, 1).
    // The returned row times (x, y, 1) gives the ray's sideways slope X / Z. With f = 100, b1 = b2
    // = 0, width 200 and cx = 0 it is (0.01, 0, -1), and column 150 gives a slope of 0.5.
    const double fx = c.f + c.b1;
    const double det = fx * c.f;
    if (det == 0) {
        return {0, 0, 0};
    }
    const double px = c.width / 2.0 + c.cx;
    const double py = c.height / 2.0 + c.cy;
    return {1 / fx, -c.b2 / det, (c.b2 * py - px * c.f) / det};
}

// Makes the depth image carry the camera its values are measured in. clipDepthToCamera reads the
// calibration, warp terms and pose from there, so both conversions end with this call.
void setRectifiedCamera(DepthImage& depth, const Matrix4x4& pose, const RectifiedCamera& camera) {
    depth.calibration = camera.calibration;
    depth.extraCoefficients = camera.warp;
    depth.transform = pose;
}

// The photo as the matcher takes it: both 8-bit stay, otherwise float (RGB unless already float).
Image matcherInput(const Image& photo, bool bothBytes) {
    // The choice is made for the pair, not for one photo: an 8-bit photo beside a 16-bit one is
    // converted too, so that the matcher gets float values from both.
    if (bothBytes || photo.dataType == ImageDataType::F32) {
        return photo;
    }
    Image converted = convertImage(photo, ChannelLayout(ChannelLayout::kRGB), ImageDataType::F32);
    if (converted.empty()) {
        throw null_image();
    }
    return converted;
}

// Pixels to leave out along the photo's edges: a 200th of the width but at least 5, so 4000
// columns give 20 and 800 columns give 5, not 4. Calibration types above 3 get no border.
std::int32_t clipBorder(const CameraBase& base, int plane) {
    if (base.calibration(plane).type > 3) {
        return 0;
    }
    return std::max<std::int32_t>(5, static_cast<std::int32_t>(base.width(plane) / 200));
}

// Whether the mask pixel under (u, v) exists and is not 0. Without a border a point can project
// onto the image's right or bottom edge itself, one pixel past the mask.
bool maskKeeps(const typed_image<unsigned char>& mask, const vector2<double>& uv) {
    // The casts need finite values that are not negative. clipDepthToCamera tests for both before
    // it calls this, and that order has to stay.
    const auto x = static_cast<size_t>(uv.x);
    const auto y = static_cast<size_t>(uv.y);
    return x < mask.width && y < mask.height && mask.at(x, y, 0) != 0;
}

// A camera without a mask gives an empty image, which clipDepthToCamera takes as nothing masked.
typed_image<unsigned char> maskImage(const std::shared_ptr<Mask>& mask) {
    return mask ? mask->image() : typed_image<unsigned char>();
}

// Both photos warped into the rectified cameras of `pair`.
void warpPair(std::int32_t downscale, const RectifiedPair& pair,
              const std::shared_ptr<Camera> (&cameras)[2], const Image* const (&photos)[2],
              Image (&rectified)[2]) {
    const Matrix4x4* poses[2] = {&pair.poseA, &pair.poseB};
    const RectifiedCamera* calibs[2] = {&pair.calibA, &pair.calibB};
    for (int k = 0; k < 2; ++k) {
        const CameraBase& base = *cameras[k]->base();
        const int plane = cameras[k]->masterPlane();
        // The calibration is fitted to the size of the photo as given, since the photo may be a
        // reduced one while the camera's calibration is for the full size.
        const Calibration scaled = reducedCalibration(base.calibration(plane), downscale,
                                                      photos[k]->width, photos[k]->height);
        rectified[k] =
            warpToRectified(*photos[k], base.transform(plane), *poses[k], scaled, *calibs[k]);
    }
}

// Clears (to `invalid`) the values of `disparity` for which `far` (farMatchesPastWindow over
// its width) holds a far match; returns the count of values cleared.
std::size_t clearWhereMatchedFar(const std::vector<float>& far, float invalid,
                                 typed_image<float>& disparity) {
    // One index serves both arrays, so the rows of `disparity` must follow each other without gaps
    // and be as wide as those of `far`. A pixel that was empty already is not counted.
    std::size_t cleared = 0;
    for (std::size_t k = 0; k < far.size(); ++k) {
        if (far[k] != invalid && disparity.data[k] != invalid) {
            disparity.data[k] = invalid;
            ++cleared;
        }
    }
    return cleared;
}

// The second matching of a pair that searched beyond its range (see kMaxFarWidening); returns
// the seconds its warp took, and in `far` the matches it found beyond the range
// (farMatchesPastWindow; left empty without a second matching). Its progress stays at the end of
// the first matching's, reported still so that a cancellation reaches it.
double clearFarMatchesOf(DepthWorkerContext& worker, const RectifiedPair& pair,
                         const StereoMatcherParams& params,
                         const std::shared_ptr<Camera> (&cameras)[2],
                         const Image* const (&photos)[2], typed_image<float>& disparity,
                         const std::function<void(double)>& progress, std::vector<float>& far) {
    // The first matching sees B only up to the pair's width, so a far surface whose match lies
    // right of that edge cannot win there, and a wrong nearer disparity may take its place. This
    // matching uses the wider window to find such pixels.
    const std::int32_t width = farMatchWidth(pair);
    if (width <= pair.width) {
        return 0;  // B's window already takes in every far match
    }
    const double start = internal::stageClockSeconds();
    const RectifiedPair wide = widenedPair(pair, width);
    Image rectified[2];
    warpPair(worker.settings.downscale, wide, cameras, photos, rectified);
    const double warped = internal::stageClockSeconds();
    // The optimiser's own verdict over the whole search: the check would only lose it pixels.
    StereoMatcherParams widened = params;
    widened.lr_check = false;
    // The range to keep is dropped for this matching because the disparities outside it are the
    // ones wanted. `params` itself stays as it was: the steps below still read the far end of the
    // range from its keep_min.
    widened.keep_min = widened.keep_num = 0;
    widened.sg_paths = kFarMatchPaths;  // the kept chain switches in place
    typed_image<float> matches;
    if (!worker.matcher.computeDisparity(rectified[0], rectified[1], matches, widened,
                                         [&progress](double) { progress(100.0); })) {
        throw std::runtime_error("Can't calculate disparity");
    }
    // The count is for tests.
    (void)clearIslandsAmidFarMatches(params, matches, kNoDisparity, disparity);
    // clearFarMatchesPastWindow, its far matches kept for the merge of the camera's pairs.
    far = farMatchesPastWindow(params, rectified[0], rectified[1], matches, kNoDisparity,
                               disparity.width);
    (void)clearWhereMatchedFar(far, kNoDisparity, disparity);  // the count is for tests
    return elapsed(start, warped);
}

}  // namespace

// Builds the matcher's settings for one pair: the disparity range comes from the pair, the
// penalties, thresholds and checks from the user's settings.
StereoMatcherParams pairMatcherParams(const DepthMapSettings& settings, const RectifiedPair& pair) {
    StereoMatcherParams params;
    params.disp_min = pair.disparityStart;
    params.disp_num = pair.disparityCount;
    params.p1 = settings.p1;
    params.p2 = settings.p2;
    params.sg_paths = 16;
    params.census_width = 7;
    params.census_height = 7;
    params.filter_threshold = settings.filterThreshold;
    params.holes_threshold = settings.holesThreshold;
    params.sigma_depth = settings.sigmaDepth;
    params.sigma_space = settings.sigmaSpace;
    params.self_check = settings.selfCheck;
    params.lr_check = settings.leftRightCheck;
    // The mirrored matching only confirms or refutes the first one's disparities: its 8 straight
    // paths (axes and diagonals) cost half the aggregation of 16, and its less smoothed
    // disparities refute more invented depth.
    params.lr_check_paths = 8;
    // This has to come after disp_min and disp_num are set above, since it replaces them with the
    // wider search.
    if (pair.beyondRegion) {
        searchBeyondRegion(pair, params);
    }
    return params;
}

// Lowest disparity that a point at infinity takes in this pair; smaller disparities are farther
// away. With equal focal lengths and principal columns of 100 in A and 130 in B, a direction seen
// at column x in A falls on x + 30 in B, so the result is -30.
double infinityDisparity(const RectifiedPair& pair) {
    // Both rectified cameras share their axes, so a point at infinity has the same direction
    // from both: its disparity is the column of a direction of A's less its column in B's.
    // Without warp terms it is the same at every pixel; with them it varies smoothly.
    double lowest = std::numeric_limits<double>::infinity();
    // Eight steps give 9 by 9 samples, which include the window's edges and corners.
    constexpr int kSteps = 8;
    for (int j = 0; j <= kSteps; ++j) {
        for (int i = 0; i <= kSteps; ++i) {
            const vector2<double> pixel(pair.width * double(i) / kSteps,
                                        pair.height * double(j) / kSteps);
            const vector3<double> direction = unprojectRectified(pair.calibA, pixel);
            const double column = projectRectified(pair.calibB, direction).x;
            // Directions that B's camera cannot project are left out. If none can be projected the
            // result stays infinite, which the callers test for before they use it.
            if (std::isfinite(column)) {
                lowest = std::min(lowest, pixel.x - column);
            }
        }
    }
    return lowest;
}

// Widens the search to the far side as far as infinity and to the near side by kBeyondProbe, and
// notes the pair's own range in keep_min and keep_num. A surface outside the range can then win
// its pixels instead of being forced onto a wrong disparity inside it.
void searchBeyondRegion(const RectifiedPair& pair, StereoMatcherParams& params) {
    const std::int64_t keepMin = pair.disparityStart;
    const std::int64_t keepEnd = keepMin + pair.disparityCount;
    std::int64_t lo = keepMin;
    const double infinity = infinityDisparity(pair);
    // Infinity can only lower the start: when it already lies inside the range, the pair's own
    // first disparity stays the start.
    if (std::isfinite(infinity)) {
        lo = std::min<std::int64_t>(
            lo, static_cast<std::int64_t>(std::floor(infinity)) - kInfinityMargin);
    }
    // Whole multiples of the pairs' own step; what rounding adds goes to the near side.
    std::int64_t count = keepEnd + kBeyondProbe - lo;
    // Integer division after adding the step less one rounds up. With a step of 16, for example,
    // 130 becomes 145 / 16 = 9 steps, or 144.
    count = (count + kSearchStep - 1) / kSearchStep * kSearchStep;
    if (count > kMaxBeyondSearch) {
        // Too far to search: the pixels' own evidence just past the range judges instead.
        params.probe_num = kBeyondProbe;
        // The search range and keep_num stay as they came, so the pair is matched over its own
        // range.
        return;
    }
    params.keep_min = pair.disparityStart;
    params.keep_num = pair.disparityCount;
    // The 64-bit sums are narrowed only here, after the limit on `count` has also bounded how far
    // `lo` can lie below the range.
    params.disp_min = static_cast<std::int32_t>(lo);
    params.disp_num = static_cast<std::int32_t>(count);
}

// Width of the window B needs to hold the match of a point at infinity for every column of A. A
// pixel at column x with disparity d matches column x - d, so with a width of 1000 and infinity at
// -30.4 the window needs 1000 + 31 columns plus the margin. The pair's own width comes back when
// it is enough, when infinity is unknown, or when the window would grow past kMaxFarWidening
// times.
std::int32_t farMatchWidth(const RectifiedPair& pair) {
    const double infinity = infinityDisparity(pair);
    if (!std::isfinite(infinity) || pair.width <= 0) {
        return pair.width;
    }
    const double wide = double(pair.width) - std::floor(infinity) + kInfinityMargin;
    if (!(wide > pair.width) || wide > double(kMaxFarWidening) * pair.width) {
        return pair.width;
    }
    return static_cast<std::int32_t>(wide);
}

// Widest window in which the pair is matched. The test on keep_num is the one by which
// computePairDepth decides on the second matching, so the two must change together.
std::int32_t matchedWidth(const RectifiedPair& pair, const StereoMatcherParams& params) {
    return params.keep_num > 0 ? farMatchWidth(pair) : pair.width;
}

// Copy of the pair with a wider window in both cameras, in which each old pixel keeps its column.
// This lets the results of the widened matching be compared with the first ones index by index.
RectifiedPair widenedPair(const RectifiedPair& pair, std::int32_t width) {
    RectifiedPair wide = pair;
    if (width <= pair.width) {
        return wide;
    }
    // The principal point keeps its pixel: the window grows on its right side only.
    for (RectifiedCamera* camera : {&wide.calibA, &wide.calibB}) {
        // cx counts from the middle of the image, so it has to give back half of the growth. From
        // 1000 to 1200 columns the middle moves from 500 to 600 and cx drops by 100, which leaves
        // the principal column where it was.
        camera->calibration.cx -= (double(width) - double(pair.width)) / 2;
        camera->calibration.width = static_cast<std::uint64_t>(width);
    }
    wide.width = width;
    return wide;
}

// Clears small patches of disparity that stand among far matches. A patch grows over the four
// direct neighbours while the disparity changes by at most kFarIslandStep from pixel to pixel, so
// a slanted surface stays one patch. It goes when it has fewer than kFarIslandPixels members and
// at least half of its outline matched far in `wide`.
std::size_t clearIslandsAmidFarMatches(const StereoMatcherParams& params,
                                       const typed_image<float>& wide, float invalid,
                                       typed_image<float>& disparity) {
    if (wide.width < disparity.width || wide.height != disparity.height) {
        throw std::runtime_error("Wrong warp size");
    }
    if (params.keep_num <= 0) {
        return 0;
    }
    // Half a disparity of tolerance at the far end: with keep_min = 40 a match at 40.4 still
    // counts as far, one at 40.5 does not.
    const double farEnd = double(params.keep_min) + 0.5;
    const std::size_t w = disparity.width, h = disparity.height;
    const auto matchedFar = [&](std::size_t x, std::size_t y) {
        const float v = wide.at(x, y, 0);
        return v != invalid && double(v) < farEnd;
    };
    // Each patch is labelled by its first pixel's index; an outline pixel by the last patch that
    // counted it.
    constexpr std::size_t kNone = ~std::size_t{0};
    std::vector<std::size_t> patch(w * h, kNone), outline(w * h, kNone), members, stack;
    std::vector<std::size_t> cleared;
    for (std::size_t first = 0; first < w * h; ++first) {
        // A pixel that already has a label belongs to a patch measured before, so each patch is
        // grown once, from its first pixel in row order.
        if (patch[first] != kNone || disparity.data[first] == invalid) {
            continue;
        }
        members.clear();
        stack.assign(1, first);
        // Pixels are labelled when they are put on the stack, not when they are taken off, so none
        // is put there twice.
        patch[first] = first;
        std::size_t around = 0, far = 0;
        while (!stack.empty()) {
            const std::size_t at = stack.back();
            stack.pop_back();
            members.push_back(at);
            const std::size_t x = at % w, y = at / w;
            const std::size_t next[4] = {x > 0 ? at - 1 : kNone, x + 1 < w ? at + 1 : kNone,
                                         y > 0 ? at - w : kNone, y + 1 < h ? at + w : kNone};
            // Neighbours past the image's edge are kNone and do not count as outline, so a patch
            // at the border is judged by its inner sides alone.
            for (const std::size_t n : next) {
                if (n == kNone) {
                    continue;
                }
                const float v = disparity.data[n];
                if (v != invalid && std::abs(v - disparity.data[at]) <= kFarIslandStep) {
                    if (patch[n] == kNone) {
                        patch[n] = first;
                        stack.push_back(n);
                    }
                } else if (outline[n] != first) {
                    // The stamp keeps an outline pixel that touches several members from being
                    // counted more than once. As each patch has its own label, the array needs no
                    // reset between patches.
                    outline[n] = first;
                    ++around;
                    far += matchedFar(n % w, n / w) ? 1 : 0;
                }
            }
        }
        // With 10 outline pixels, 5 far ones are enough and 4 are not. A patch that fills the
        // whole image has no outline, and without the test on `around` 0 >= 0 would clear it.
        if (members.size() < kFarIslandPixels && around > 0 && 2 * far >= around) {
            cleared.insert(cleared.end(), members.begin(), members.end());
        }
    }
    // Clearing waits until all patches are measured, so the disparities stay as matched while the
    // patches grow.
    for (const std::size_t at : cleared) {
        disparity.data[at] = invalid;
    }
    return cleared.size();
}

// Returns, in rows of `width` values, the disparities of pixels whose best match lies beyond the
// far end and is borne out by their own window costs; the others hold `invalid`. Without a range
// to keep, the result has full size and holds `invalid` throughout.
std::vector<float> farMatchesPastWindow(const StereoMatcherParams& params, const Image& left,
                                        const Image& right, const typed_image<float>& wide,
                                        float invalid, std::size_t width) {
    if (wide.width < width || left.width != wide.width || left.height != wide.height ||
        right.width != wide.width || right.height != wide.height) {
        throw std::runtime_error("Wrong warp size");
    }
    std::vector<float> out(width * wide.height, invalid);
    if (params.keep_num <= 0) {
        return out;
    }
    // The widened pixels matched beyond the far end, judged by their own window costs; the
    // bound is keepDisparityRange's.
    const double farEnd = double(params.keep_min) + 0.5;
    std::vector<float> far(wide.width * wide.height, invalid);
    for (std::size_t j = 0; j < wide.height; ++j) {
        for (std::size_t i = 0; i < wide.width; ++i) {
            const float v = wide.at(i, j, 0);
            if (v != invalid && double(v) < farEnd) {
                far[j * wide.width + i] = v;
            }
        }
    }
    // The judge clears the values whose costs speak for a surface beyond the range. It works on a
    // copy because the disparities it clears are the ones to return, and `far` still has them.
    std::vector<float> judged = far;
    StereoMatcherParams judge = params;
    judge.probe_num = 0;
    rejectSurfacesBeyondRange(left, right, judged.data(), judge, width);  // the columns read
    for (std::size_t j = 0; j < wide.height; ++j) {
        for (std::size_t i = 0; i < width; ++i) {
            const std::size_t at = j * wide.width + i;
            // Both tests are needed: `judged` is also `invalid` where there was no far match to
            // begin with.
            if (far[at] != invalid && judged[at] == invalid) {
                out[j * width + i] = far[at];
            }
        }
    }
    return out;
}

// Finds the far matches and clears the disparities under them in one call, for callers that need
// only the count. clearFarMatchesOf takes the two steps itself because it hands the matches on.
std::size_t clearFarMatchesPastWindow(const StereoMatcherParams& params, const Image& left,
                                      const Image& right, const typed_image<float>& wide,
                                      float invalid, typed_image<float>& disparity) {
    if (wide.width < disparity.width || wide.height != disparity.height) {
        throw std::runtime_error("Wrong warp size");
    }
    return clearWhereMatchedFar(
        farMatchesPastWindow(params, left, right, wide, invalid, disparity.width), invalid,
        disparity);
}

// cx and cy are offsets from the middle of the image, so a width of 200 with cx = 3 puts the
// principal column at 103.
Matrix3x3 pinholeMatrix(const Calibration& c) {
    Matrix3x3 k;
    k(0, 0) = c.f + c.b1;
    k(0, 1) = c.b2;
    k(0, 2) = c.width / 2.0 + c.cx;
    k(1, 1) = c.f;
    k(1, 2) = c.height / 2.0 + c.cy;
    k(2, 2) = 1;
    return k;
}

// Direction of the ray through a pixel, in the camera's own frame. Only the transverse spherical
// type uses the warp terms here; other types above transverse_cylindrical have no direction and
// give a default vector.
vector3<double> pixelDirection(const Calibration& calibration, const std::array<double, 4>& warp,
                               const vector2<double>& pixel) {
    if (calibration.type == Calibration::transverse_spherical) {
        return unprojectRectified(RectifiedCamera{calibration, warp}, pixel);
    }
    if (calibration.type > Calibration::transverse_cylindrical) {
        return {};
    }
    return calibration.unproject(pixel);
}

// Does the work of pixelDirection for a whole row: what depends on the row alone is computed once
// here, and at() adds the column. The cases by calibration type in both must stay alike.
RowDirections::RowDirections(const Calibration& calibration, const std::array<double, 4>& warp,
                             double v)
    : calibration_(calibration), row_(rectifiedRow(calibration, warp, v)) {}

vector3<double> RowDirections::at(double u) const {
    if (calibration_.type == Calibration::transverse_spherical) {
        return unprojectRectified(calibration_, row_, u);
    }
    if (calibration_.type > Calibration::transverse_cylindrical) {
        return {};
    }
    return calibration_.unproject({u, row_.v});
}

// World-to-camera matrix of three rows by four, stored row by row: the transposed rotation, then
// minus that rotation applied to the centre. Without rotation and with the centre at (1, 2, 3) the
// last column is (-1, -2, -3).
std::array<double, 12> depthImageExtrinsics(const DepthImage& depth) {
    const Matrix3x3 r = rotationPart(depth.transform);
    const vector3<double> c = centreOf(depth.transform);
    std::array<double, 12> e{};
    for (int row = 0; row < 3; ++row) {
        // Row `row` of R^T is column `row` of R.
        const vector3<double> axis(r(0, row), r(1, row), r(2, row));
        e[4 * row + 0] = axis.x;
        e[4 * row + 1] = axis.y;
        e[4 * row + 2] = axis.z;
        e[4 * row + 3] = -axis.dot(c);
    }
    return e;
}

// Replaces disparities by depths along the camera's axis. The two cameras share their axes and lie
// apart along the rows, so the sideways slopes of the two rays differ by baseline / z. With f =
// 100 and equal principal points, a disparity of 10 is a slope difference of 0.1, and a baseline
// of 0.5 gives z = 5.
void disparityToDepthPinhole(DepthImage& depth, const Matrix4x4& poseA, const Matrix4x4& poseB,
                             const RectifiedCamera& calibA, const RectifiedCamera& calibB) {
    if (calibA.calibration.type > 3 || calibB.calibration.type > 3) {
        throw std::runtime_error("Unsupported calibration type");
    }
    const double baseline = (centreOf(poseA) - centreOf(poseB)).norm();
    const std::array<double, 3> ka = inverseFirstRow(calibA.calibration);
    const std::array<double, 3> kb = inverseFirstRow(calibB.calibration);
    forEachRow(depth.height, [&](size_t j) {
        const double y = j + 0.5;
        for (std::uint64_t i = 0; i < depth.width; ++i) {
            float& value = depth.at(i, j);
            if (value == kNoDisparity) {
                value = 0;
                continue;
            }
            const double x = i + 0.5;
            const double xb = x - value;
            const double z =
                baseline / ((ka[0] * x + ka[1] * y + ka[2]) - (kb[0] * xb + kb[1] * y + kb[2]));
            // A point behind the cameras has no usable depth and becomes a gap.
            value = z <= 0 ? 0.0f : static_cast<float>(z);
        }
    });
    setRectifiedCamera(depth, poseA, calibA);
}

void disparityToDepthGeneral(DepthImage& depth, const Matrix4x4& poseA, const Matrix4x4& poseB,
                             const RectifiedCamera& calibA, const RectifiedCamera& calibB) {
    const vector3<double> b = centreOf(poseB) - centreOf(poseA);
    const Matrix3x3 ra = rotationPart(poseA);
    const Matrix3x3 rb = rotationPart(poseB);
    forEachRow(depth.height, [&](size_t j) {
        const double y = j + 0.5;
        const RowDirections rowA(calibA.calibration, calibA.warp, y);
        const RowDirections rowB(calibB.calibration, calibB.warp, y);
        for (std::uint64_t i = 0; i < depth.width; ++i) {
            float& value = depth.at(i, j);
            if (value == kNoDisparity) {
                value = 0;
                continue;
            }
            const vector3<double> a = ra * rowA.at(i + 0.5);
            const vector3<double> r = rb * rowB.at(i + 0.5 - value);
            const double g = a.dot(r);
            const double z = (a.dot(b) - r.dot(b) * g) / (1 - g * g);
            value = z <= 0 ? 0.0f : static_cast<float>(z);
        }
    });
    setRectifiedCamera(depth, poseA, calibA);
}

// Puts each depth back into space, projects it into the camera's own photo and clears it when it
// lands within `border` pixels of the edge, outside the photo or on a masked pixel. It reads the
// camera stored in `depth`, so the conversion from disparities must come first.
void clipDepthToCamera(DepthImage& depth, const Camera& camera,
                       const typed_image<unsigned char>& mask, std::int32_t border) {
    const CameraBase& base = *camera.base();
    const int plane = camera.masterPlane();
    const Calibration cal = base.calibration(plane);
    const Matrix4x4 toCamera = inverse(base.transform(plane));
    const double w = static_cast<double>(base.width(plane));
    const double h = static_cast<double>(base.height(plane));
    // A mask of another size than the photo is left unused, since its pixels would not match the
    // projected positions.
    const bool useMask =
        !mask.empty() && mask.width == base.width(plane) && mask.height == base.height(plane);
    // Depth pixel (i, j, z) into the clipped camera's frame.
    Matrix4x4 m;
    const bool frameBranch = depth.calibration.type == Calibration::frame;
    // For a pinhole camera, p takes a world point to (z * u, z * v, z). Its inverse, joined with
    // the way into the camera, lets one matrix take a depth pixel straight into the camera's
    // frame.
    if (frameBranch) {
        const Matrix3x3 k = pinholeMatrix(depth.calibration);
        const std::array<double, 12> e = depthImageExtrinsics(depth);
        Matrix4x4 p;
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 4; ++c) {
                p(r, c) = k(r, 0) * e[c] + k(r, 1) * e[4 + c] + k(r, 2) * e[8 + c];
            }
        }
        // The added fourth row (0, 0, 0, 1) makes the projection square, so that it can be
        // inverted.
        p(3, 3) = 1;
        m = toCamera * inverse(p);
    } else {
        // Other types have no such matrix: the pixel's direction is scaled by its depth first, and
        // m then only changes the frame.
        m = toCamera * depth.transform;
    }
    forEachRow(depth.height, [&](size_t j) {
        const RowDirections row(depth.calibration, depth.extraCoefficients, j + 0.5);
        for (std::uint64_t i = 0; i < depth.width; ++i) {
            float& z = depth.at(i, j);
            if (z == 0) {
                continue;
            }
            vector3<double> x;
            if (frameBranch) {
                x = transformPoint(m, vector3<double>(z * (i + 0.5), z * (j + 0.5), z));
            } else {
                const vector3<double> d = row.at(i + 0.5);
                const vector3<double> p(d.x * z, d.y * z, d.z * z);
                const double s = m(3, 0) * p.x + m(3, 1) * p.y + m(3, 2) * p.z + m(3, 3);
                x = transformPoint(m, p) / s;
            }
            const vector2<double> uv = cal.project(x);
            // Finiteness is tested first because comparisons with NaN are false and would let such
            // a point through. With 4000 columns and a border of 20, columns from 20 to 3980 stay.
            const bool outside = !std::isfinite(uv.x) || !std::isfinite(uv.y) || uv.x < border ||
                                 uv.y < border || uv.x > w - border || uv.y > h - border;
            if (outside || (useMask && !maskKeeps(mask, uv))) {
                z = 0;
            }
        }
    });
}

// Fills `depth` for one pair. The photos are taken by value because they may be replaced by
// converted ones. `beyond`, when given, receives the depths of the far matches the second matching
// found; unlike `depth`, it is not clipped to the photos. Missing cameras, empty photos, wrong
// sizes and failed matching end in exceptions.
void computePairDepth(DepthWorkerContext& worker, const Frame& frame, const RectifiedPair& pair,
                      Image photoA, Image photoB, DepthImage& depth,
                      const ProgressCallback& progress, DepthImage* beyond) {
    const std::shared_ptr<Camera> a = frame.cameraByKey(pair.referenceKey);
    const std::shared_ptr<Camera> b = frame.cameraByKey(pair.neighbourKey);
    if (!a || !b) {
        throw null_camera();
    }
    const Calibration& ca = pair.calibA.calibration;
    const Calibration& cb = pair.calibB.calibration;
    // The depth image takes its size from A's calibration and the far matches take theirs from the
    // pair, and both are addressed by the same index, so the sizes must agree.
    if (ca.width != static_cast<std::uint64_t>(pair.width) ||
        ca.height != static_cast<std::uint64_t>(pair.height) || cb.width != ca.width ||
        cb.height != ca.height) {
        throw std::runtime_error("Wrong warp size");
    }
    if (photoA.empty() || photoB.empty()) {
        throw null_image();
    }
    const bool bothBytes =
        photoA.dataType == ImageDataType::U8 && photoB.dataType == ImageDataType::U8;
    photoA = matcherInput(photoA, bothBytes);
    photoB = matcherInput(photoB, bothBytes);

    const double t0 = internal::stageClockSeconds();
    const std::shared_ptr<Camera> cameras[2] = {a, b};
    const Image* photos[2] = {&photoA, &photoB};
    Image rectified[2];
    warpPair(worker.settings.downscale, pair, cameras, photos, rectified);
    const double t1 = internal::stageClockSeconds();

    // The size is set before the matching because `disparity` below borrows this buffer. Resizing
    // `depth` after that would leave the matcher's result behind.
    depth.resize(ca.width, ca.height);
    const StereoMatcherParams params = pairMatcherParams(worker.settings, pair);
    worker.matcher.resetTimings();

    const ProgressAdaptor matcherProgress(progress, 10, 100, false);
    const std::function<void(double)> reportMatcher = matcherProgress.asFunction();
    typed_image<float> disparity;
    disparity.width = depth.width;
    disparity.height = depth.height;
    disparity.channels = 1;
    disparity.stride = depth.width;
    disparity.data = depth.data;
    if (!worker.matcher.computeDisparity(rectified[0], rectified[1], disparity, params,
                                         reportMatcher)) {
        throw std::runtime_error("Can't calculate disparity");
    }
    std::vector<float> far;
    const double widenedWarp = params.keep_num > 0
                                   ? clearFarMatchesOf(worker, pair, params, cameras, photos,
                                                       disparity, reportMatcher, far)
                                   : 0.0;
    const double t2 = internal::stageClockSeconds();
    const auto toDepth = [&](DepthImage& image) {
        // One camera of a type above 3 is enough for the general way, since the pinhole formula
        // needs a matrix for both.
        if (ca.type > 3 || cb.type > 3) {
            disparityToDepthGeneral(image, pair.poseA, pair.poseB, pair.calibA, pair.calibB);
        } else {
            disparityToDepthPinhole(image, pair.poseA, pair.poseB, pair.calibA, pair.calibB);
        }
    };
    toDepth(depth);
    if (beyond != nullptr) {
        // With no second matching `beyond` is set to size 0, so that no values from an earlier
        // pair stay in it.
        beyond->resize(far.empty() ? 0 : depth.width, far.empty() ? 0 : depth.height);
        if (!far.empty()) {
            std::copy(far.begin(), far.end(), beyond->data);
            toDepth(*beyond);
        }
    }
    const double t3 = internal::stageClockSeconds();
    const std::shared_ptr<Mask> masks[2] = {a->mask(a->masterPlane()), b->mask(b->masterPlane())};
    const double t4 = internal::stageClockSeconds();
    // A depth has to pass both cameras: what A's pass clears is 0 and is skipped in B's.
    for (int k = 0; k < 2; ++k) {
        const CameraBase& base = *cameras[k]->base();
        clipDepthToCamera(depth, *cameras[k], maskImage(masks[k]),
                          clipBorder(base, cameras[k]->masterPlane()));
    }
    const double t5 = internal::stageClockSeconds();

    const StereoTimings timings = worker.matcher.timings();
    worker.totalSamples += timings.samples;
    worker.totalDisparitySeconds += timings.disparity;
    // The conversion to depths is logged under the filter and the clipping under the borders. The
    // time to fetch the masks, from t3 to t4, is in none of the figures.
    logOut() << "timings:"
             << " rectify: " << elapsed(t0, t1) + widenedWarp << " disparity: " << timings.disparity
             << " borders: " << timings.borders + elapsed(t4, t5)
             << " filter: " << timings.filter + elapsed(t2, t3) << " fill: " << timings.fill
             << std::endl;
}

}  // namespace orb
