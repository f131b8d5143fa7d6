/*
 * Turns two cameras and the points they share into a cropped rectified pair with a disparity range
 * to search. setupRectifiedPair drives the work: it refuses pairs with too little baseline or
 * parallax, gives both cameras the same axes with x along the baseline, optionally fits the
 * rectified cameras, and then crops them. In between, estimatePairWindow combines the disparity
 * interval of the points, the rows and columns that each source image covers, and boxes around the
 * projected points. PairScratch carries the buffers that these steps overwrite, so one scratch
 * object must not serve two calls at once. The fit has to precede the window, since spans, boxes
 * and disparities are all measured through the rectified cameras.
 */
#include "dense/depth/disparity_range.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "dense/depth/internal/small_geometry.h"
#include "dense/depth/rectification_warp_fit.h"
#include "document/components/point_cloud.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "foundation/exceptions.h"
#include "foundation/log.h"

namespace orb {

using internal::toDouble;
using internal::unitOrZero;

namespace {

// Squared centre distance below which two cameras stand at one place.
constexpr double kMinBaselineSquared = 1e-20;
// Least parallax, in full-resolution pixels, that a pair must offer.
constexpr double kMinParallaxPixels = 10;
// Quantile ranks of the robust angle and of the disparity interval.
constexpr double kLowRank = 0.02;
constexpr double kHighRank = 0.98;
// Least margin added to each side of the disparity interval, pixels.
constexpr double kMinDisparityMargin = 32;
// Disparity counts are rounded up to a multiple of this, which is also the smallest count.
constexpr std::int32_t kDisparityStep = 32;
// A longer range is cut to this count, losing its low disparities.
constexpr std::int32_t kMaxDisparityCount = 2048;
constexpr int kOutlinePointsPerSide = 10;
// Widest rectified image a pair may ask for: beyond it the calibration is not a camera's (a
// focal length of some 330000 pixels) and the per-row buffers would take the machine's memory.
constexpr double kMaxRectifiedWidth = 1 << 20;

vector3<double> column(const Matrix3x3& m, int c) {
    return {m(0, c), m(1, c), m(2, c)};
}

// Pose with the given axes as columns and its origin at `centre`.
Matrix4x4 poseAt(const vector3<double>& x, const vector3<double>& y, const vector3<double>& z,
                 const vector3<double>& centre) {
    Matrix4x4 m = Matrix4x4::identity();
    for (int r = 0; r < 3; ++r) {
        m(r, 0) = x[r];
        m(r, 1) = y[r];
        m(r, 2) = z[r];
        m(r, 3) = centre[r];
    }
    return m;
}

// Disparity of a chunk point between the two rectified cameras.
double disparityOf(const vector3<double>& P, const Matrix4x4& inverseA, const Matrix4x4& inverseB,
                   const RectifiedCamera& a, const RectifiedCamera& b, vector2<double>* pixelA,
                   vector2<double>* pixelB) {
    // With this sign a match satisfies columnB = columnA - disparity, the relation used for the
    // windows and for the final disparity start.
    const vector2<double> ua = projectRectified(a, toCameraFrame(inverseA, P));
    const vector2<double> ub = projectRectified(b, toCameraFrame(inverseB, P));
    // pixelA alone is tested, so callers pass both pointers or neither.
    if (pixelA != nullptr) {
        *pixelA = ua;
        *pixelB = ub;
    }
    return ua.x - ub.x;
}

// Rectified camera of a pair before any fit: a half turn across the width.
RectifiedCamera initialRectifiedCamera(double f, std::int32_t downscale) {
    RectifiedCamera c;
    // The focal length below is recomputed from the floored width as width / pi, pixels per
    // radian, so that the half turn fits the whole columns exactly. The height of twice the width
    // then covers a full turn. For f = 1000 and downscale 2 the width is 1570, the height 3140 and
    // the new f about 499.7.
    const double width = std::floor(std::numbers::pi * f / downscale);
    c.calibration = Calibration();
    c.calibration.type = Calibration::transverse_spherical;
    c.calibration.hasDistortion = false;
    c.calibration.width = static_cast<std::uint64_t>(width);
    c.calibration.height = static_cast<std::uint64_t>(2 * width);
    c.calibration.f = 2 * width / (2 * std::numbers::pi);
    return c;
}

// Rotation from the source camera's frame into the rectified frame of `pose`.
Matrix3x3 sourceToRectified(const Matrix4x4& cameraTransform, const Matrix4x4& pose) {
    // The product leads from the rectified frame to the source frame. The loop transposes it,
    // which inverts a rotation, to get the opposite direction.
    const Matrix3x3 rectifiedToSource = rotationPart(inverse(cameraTransform) * pose);
    Matrix3x3 t;
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            t(r, c) = rectifiedToSource(c, r);
        }
    }
    return t;
}

// Bounds of projected points. It starts inverted, so the first finite point sets all four sides,
// and since add() updates both axes together, comparing left with right is enough to detect an
// empty box.
struct PointBox {
    double left = std::numeric_limits<double>::infinity();
    double top = std::numeric_limits<double>::infinity();
    double right = -std::numeric_limits<double>::infinity();
    double bottom = -std::numeric_limits<double>::infinity();

    bool empty() const { return left > right; }
    void add(const vector2<double>& p) {
        if (std::isfinite(p.x) && std::isfinite(p.y)) {
            left = std::min(left, p.x);
            right = std::max(right, p.x);
            top = std::min(top, p.y);
            bottom = std::max(bottom, p.y);
        }
    }
    // Widens each side by a tenth of the extent: 100..200 becomes 90..210, while a box around a
    // single point keeps its zero size.
    void enlarge() {
        if (!empty()) {
            const double dx = (right - left) / 10, dy = (bottom - top) / 10;
            left -= dx;
            right += dx;
            top -= dy;
            bottom += dy;
        }
    }
};

// Window bounds are inclusive on both ends, so a width is x1 - x0 + 1.
void extendWindow(PixelWindow& w, std::int32_t left, std::int32_t right, std::int32_t row) {
    w.x0 = std::min(w.x0, left);
    w.x1 = std::max(w.x1, right);
    w.y0 = std::min(w.y0, row);
    w.y1 = std::max(w.y1, row);
}

// A box bound truncated toward zero, kept within int32.
std::int32_t boxBound(double v) {
    return static_cast<std::int32_t>(std::clamp(v, -2147483647.0, 2147483647.0));
}

// An empty box means that no point constrains the window, which then stays uncut. Otherwise bounds
// only move inward, and the result may end up empty.
void cutWindowToBox(PixelWindow& w, const PointBox& box) {
    if (w.empty() || box.empty()) {
        return;
    }
    w.x0 = std::max(w.x0, boxBound(box.left));
    w.y0 = std::max(w.y0, boxBound(box.top));
    w.x1 = std::min(w.x1, boxBound(box.right));
    w.y1 = std::min(w.y1, boxBound(box.bottom));
}

}  // namespace

// Gathers what pair setup needs from a camera; a null pointer throws null_camera. Centre,
// transform and calibration come from the master plane and serve the baseline, viewing direction
// and focal length. The plane 0 calibration and the stored transform serve to trace the image
// outline in estimatePairWindow.
PairCamera pairCamera(const std::shared_ptr<Camera>& camera) {
    if (!camera) {
        throw null_camera();
    }
    const CameraBase& base = *camera->base();
    PairCamera c;
    c.key = camera->key;
    const int plane = base.masterPlane();
    c.calibration = base.calibration(plane);
    c.plane0Calibration = base.calibration(0);
    c.centre = base.center(plane);
    c.transform = base.transform(plane);
    c.storedTransform = base.storedTransform();
    return c;
}

// Returns the angle, in radians, at which the two centres are seen from the scene. Large angles
// have small cosines, so the low quantile of the cosines picks a near-largest angle while ignoring
// the most extreme points: with 230 points, rank 4 is taken. Markers skip the quantile, and a
// single one can raise the angle. Without points and markers the cosine stays 1 and the angle is
// 0, which setupRectifiedPair refuses for lack of parallax.
double triangulationAngle(PairScratch& scratch, const vector3<double>& centreA,
                          const vector3<double>& centreB, const std::vector<vector3<float>>& points,
                          const std::vector<vector3<float>>& markers) {
    const auto cosine = [&](const vector3<float>& p) {
        const vector3<double> P = toDouble(p);
        return static_cast<float>(unitOrZero(P - centreA).dot(unitOrZero(P - centreB)));
    };
    double x = 1;
    if (!points.empty()) {
        scratch.cosines.resize(points.size());
        for (std::size_t i = 0; i < points.size(); ++i) {
            scratch.cosines[i] = cosine(points[i]);
        }
        const auto n = static_cast<std::int64_t>(points.size());
        x = quickSelect(scratch.cosines.data(), n, static_cast<std::int64_t>(kLowRank * n));
    }
    for (const vector3<float>& m : markers) {
        x = std::min(x, double(cosine(m)));
    }
    // Rounding can push a cosine of two nearly parallel rays past 1, whose acos is NaN.
    return std::acos(std::clamp(x, -1.0, 1.0));
}

// Finds the disparities to search from the points' quantiles, widened to take in each finite
// marker disparity. Returns false, leaving lo and hi untouched, when nothing projects to a finite
// disparity.
bool disparityInterval(PairScratch& scratch, const std::vector<vector3<float>>& points,
                       const std::vector<vector3<float>>& markers, const Matrix4x4& poseA,
                       const Matrix4x4& poseB, const RectifiedCamera& cameraA,
                       const RectifiedCamera& cameraB, double& lo, double& hi) {
    if (points.empty() && markers.empty()) {
        return false;
    }
    const Matrix4x4 inverseA = inverse(poseA), inverseB = inverse(poseB);
    scratch.disparities.clear();
    for (const vector3<float>& p : points) {
        const float d = static_cast<float>(
            disparityOf(toDouble(p), inverseA, inverseB, cameraA, cameraB, nullptr, nullptr));
        // Tested after the conversion to float, so values that overflow it are dropped too. A NaN
        // has no order and would upset the selection below.
        if (std::isfinite(d)) {
            scratch.disparities.push_back(d);
        }
    }
    // Starting inverted lets markers alone define the interval, and low > high afterwards means
    // that nothing was usable.
    double low = std::numeric_limits<float>::max();
    double high = -std::numeric_limits<float>::max();
    if (!scratch.disparities.empty()) {
        float* values = scratch.disparities.data();
        const auto n = static_cast<std::int64_t>(scratch.disparities.size());
        low = quickSelect(values, n, static_cast<std::int64_t>(kLowRank * n));
        // The rank truncates to less than n for each n of at least 1; a single point gives rank 0
        // for both bounds.
        high = quickSelect(values, n, static_cast<std::int64_t>(kHighRank * n));
    }
    for (const vector3<float>& m : markers) {
        const double d =
            disparityOf(toDouble(m), inverseA, inverseB, cameraA, cameraB, nullptr, nullptr);
        if (std::isfinite(d)) {
            low = std::min(low, d);
            high = std::max(high, d);
        }
    }
    if (low > high) {
        return false;
    }
    // A quarter of the interval, but at least 32 pixels: 100..500 becomes 0..600, and 100..140
    // becomes 68..172.
    const double margin = std::max((high - low) / 4, kMinDisparityMargin);
    lo = low - margin;
    hi = high + margin;
    return true;
}

// Samples the border of the source image and projects it into the rectified image. The points run
// along the top to the right, down the right side, back along the bottom and up the left side;
// walkOutlineEdge depends on this direction to tell left bounds from right ones. Each side starts
// at its corner and stops one step before the next, so no corner is doubled: for w = 101 the top
// gives 0.5, 10.5, up to 90.5, and the right side begins at 100.5.
void imageOutline(const RectifiedCamera& rectified, const Calibration& source, const Matrix3x3& R,
                  std::vector<vector2<double>>& outline) {
    const double w = double(source.width), h = double(source.height);
    const double n = kOutlinePointsPerSide;
    outline.resize(4 * kOutlinePointsPerSide);
    for (int k = 0; k < 4 * kOutlinePointsPerSide; ++k) {
        const int i = k % kOutlinePointsPerSide;
        vector2<double> pixel;
        switch (k / kOutlinePointsPerSide) {
            case 0:
                pixel = {i * (w - 1) / n + 0.5, 0.5};
                break;
            case 1:
                pixel = {w - 0.5, i * (h - 1) / n + 0.5};
                break;
            case 2:
                pixel = {w - 0.5 - i * (w - 1) / n, h - 0.5};
                break;
            default:
                pixel = {0.5, h - 0.5 - i * (h - 1) / n};
                break;
        }
        outline[k] = projectRectified(rectified, R * source.unproject(pixel));
    }
}

namespace {

// Marks the rows that the outline edge P -> Q crosses (rows total H).
void walkOutlineEdge(vector2<double> P, vector2<double> Q, std::int64_t H,
                     std::vector<RowSpan>& spans) {
    // An edge with an unprojectable end marks no rows. A row left with one bound for that reason
    // is completed in rowSpans.
    if (!std::isfinite(P.x) || !std::isfinite(P.y) || !std::isfinite(Q.x) || !std::isfinite(Q.y)) {
        return;
    }
    const double h = double(H);
    bool down;
    // Rows wrap around after H, so an edge spanning more than half the height is taken the short
    // way through the seam. With H = 100, going from row position 5 to 95 becomes 105 to 95,
    // upward, and marks rows 95..99 and 0..4.
    if (Q.y > P.y && Q.y - P.y > P.y + h - Q.y) {
        P.y += h;  // across the seam going up
        down = false;
    } else if (P.y > Q.y && P.y - Q.y > Q.y + h - P.y) {
        Q.y += h;  // across the seam going down
        down = true;
    } else {
        down = Q.y > P.y;
    }
    const double low = std::min(P.y, Q.y), high = std::max(P.y, Q.y);
    // Rows whose centre j + 0.5 lies in (low, high].
    const std::int64_t first = static_cast<std::int64_t>(std::floor(low - 0.5)) + 1;
    const std::int64_t last = static_cast<std::int64_t>(std::floor(high - 0.5));
    for (std::int64_t j = first; j <= last; ++j) {
        const double t = std::clamp((double(j) + 0.5 - P.y) / (Q.y - P.y), 0.0, 1.0);
        const double x = (1 - t) * P.x + t * Q.x + 0.5;
        const std::int32_t column = boxBound(x);
        // The remainder of a negative row is negative in C++, hence the second addition: with H =
        // 100, row -1 lands on 99 and row 104 on 4.
        RowSpan& span = spans[static_cast<std::size_t>(((j % H) + H) % H)];
        // Given the outline's direction, descending edges bound the image on the right and
        // ascending ones on the left. Where several edges cross a row, the widest extent is kept.
        if (down) {
            span.right = std::max(span.right, column);
        } else {
            span.left = std::min(span.left, column);
        }
    }
}

}  // namespace

// Finds, for each rectified row, the inclusive range of columns that the source image covers; rows
// it does not reach keep an empty span.
void rowSpans(PairScratch& scratch, const RectifiedCamera& rectified, const Calibration& source,
              const Matrix3x3& R, std::vector<RowSpan>& spans) {
    const auto H = static_cast<std::int64_t>(rectified.calibration.height);
    const auto lastColumn = static_cast<std::int32_t>(rectified.calibration.width) - 1;
    spans.assign(static_cast<std::size_t>(H), RowSpan{});
    // Rows are reduced modulo H further down, so a zero height must leave here.
    if (H == 0) {
        return;
    }
    // For these types no border is traced and each row is taken as covered over its full width.
    if (source.type >= Calibration::spherical) {
        std::fill(spans.begin(), spans.end(), RowSpan{0, lastColumn});
        return;
    }
    imageOutline(rectified, source, R, scratch.outline);
    const std::size_t n = scratch.outline.size();
    for (std::size_t k = 0; k < n; ++k) {
        walkOutlineEdge(scratch.outline[k], scratch.outline[(k + 1) % n], H, spans);
    }
    // The default span serves as the marker for a bound that was not set. A row with one bound is
    // extended to the image edge on the other side: right = 900 alone becomes 0..900.
    const RowSpan none;
    for (RowSpan& span : spans) {
        if (span.left == none.left && span.right != none.right) {
            span.left = 0;
        } else if (span.right == none.right && span.left != none.left) {
            span.right = lastColumn;
        }
        // A border point at the far end of the half turn rounds to column width: spans stay on
        // the image, so that a window never reaches past it.
        if (!span.empty()) {
            span.left = std::max(span.left, 0);
            span.right = std::min(span.right, lastColumn);
            if (span.empty()) {
                span = none;
            }
        }
    }
}

void disparitySearch(double lo, double hi, std::int32_t& start, std::int32_t& count) {
    // Disparities beyond a billion pixels are no image's; the clamp keeps the integers defined.
    const auto L = static_cast<std::int64_t>(std::clamp(lo, -1e9, 1e9));
    const auto U = static_cast<std::int64_t>(std::clamp(hi, -1e9, 1e9));
    // The length is rounded up to whole steps and the range is anchored at its upper end. lo = 68,
    // hi = 172 needs 104 disparities, gets 128 and starts at 44. For 0..3000 the count is capped
    // at 2048 and the start is 952, so the low disparities below it are given up.
    const std::int64_t rounded = (U - L + kDisparityStep - 1) / kDisparityStep * kDisparityStep;
    count = static_cast<std::int32_t>(
        std::clamp<std::int64_t>(rounded, kDisparityStep, kMaxDisparityCount));
    start = static_cast<std::int32_t>(U - count);
}

// Computes the disparity range and the windows of A and B worth matching. It returns false only
// when no disparity interval results; a true result can still come with empty windows, which the
// caller has to check.
bool estimatePairWindow(PairScratch& scratch, const PairCamera& a, const PairCamera& b,
                        const Matrix4x4& poseA, const Matrix4x4& poseB,
                        const RectifiedCamera& cameraA, const RectifiedCamera& cameraB,
                        const std::vector<vector3<float>>& points,
                        const std::vector<vector3<float>>& markers, PixelWindow& windowA,
                        PixelWindow& windowB, std::int32_t& start, std::int32_t& count) {
    double lo = 0, hi = 0;
    if (!disparityInterval(scratch, points, markers, poseA, poseB, cameraA, cameraB, lo, hi)) {
        logOut() << "skipping pair: unable to estimate disparity range" << std::endl;
        return false;
    }
    disparitySearch(lo, hi, start, count);
    const std::int32_t upper = start + count;

    rowSpans(scratch, cameraA, a.plane0Calibration, sourceToRectified(a.storedTransform, poseA),
             scratch.spansA);
    rowSpans(scratch, cameraB, b.plane0Calibration, sourceToRectified(b.storedTransform, poseB),
             scratch.spansB);
    windowA = PixelWindow{};
    windowB = PixelWindow{};
    // Both poses share their axes, so row i of A and row i of B belong together and can be
    // compared span by span.
    const std::size_t rows = std::min(scratch.spansA.size(), scratch.spansB.size());
    for (std::size_t i = 0; i < rows; ++i) {
        const RowSpan& sa = scratch.spansA[i];
        const RowSpan& sb = scratch.spansB[i];
        if (sa.empty() || sb.empty()) {
            continue;
        }
        // Columns of A whose match in B lies in B's span within the disparity range, and the
        // columns of B they can match.
        const std::int64_t qa = std::min<std::int64_t>(sa.right, std::int64_t(sb.right) + upper);
        const std::int64_t pa = std::max<std::int64_t>(sa.left, std::int64_t(sb.left) + start);
        if (qa < pa) {
            continue;
        }
        const std::int64_t bLeft = std::max<std::int64_t>(pa - upper, sb.left);
        const std::int64_t bRight = std::min<std::int64_t>(sb.right, qa - start);
        if (bLeft <= bRight) {
            const auto row = static_cast<std::int32_t>(i);
            extendWindow(windowA, std::int32_t(pa), std::int32_t(qa), row);
            extendWindow(windowB, std::int32_t(bLeft), std::int32_t(bRight), row);
        }
    }

    // The windows are also cut to where points were seen. Only points within the disparity
    // interval count, so that outliers do not stretch the boxes, and a NaN disparity fails both
    // comparisons. Markers count regardless of the interval.
    PointBox boxA, boxB;
    const Matrix4x4 inverseA = inverse(poseA), inverseB = inverse(poseB);
    for (const vector3<float>& p : points) {
        vector2<double> ua, ub;
        const float d = static_cast<float>(
            disparityOf(toDouble(p), inverseA, inverseB, cameraA, cameraB, &ua, &ub));
        if (d >= lo && d <= hi) {
            boxA.add(ua);
            boxB.add(ub);
        }
    }
    for (const vector3<float>& m : markers) {
        vector2<double> ua, ub;
        (void)disparityOf(toDouble(m), inverseA, inverseB, cameraA, cameraB, &ua, &ub);
        boxA.add(ua);
        boxB.add(ub);
    }
    boxA.enlarge();
    boxB.enlarge();
    cutWindowToBox(windowA, boxA);
    cutWindowToBox(windowB, boxB);
    // Matching runs along common rows, so both windows take the intersection of their row ranges;
    // setupRectifiedPair relies on this when it crops both cameras with A's top row and height.
    windowA.y0 = windowB.y0 = std::max(windowA.y0, windowB.y0);
    windowA.y1 = windowB.y1 = std::min(windowA.y1, windowB.y1);
    return true;
}

namespace {

// Crops a rectified camera to the window of width W and height H that starts at column `start`
// and row `top`: the principal point moves with the window.
void crop(RectifiedCamera& camera, std::int32_t start, std::int32_t top, std::int32_t W,
          std::int32_t H) {
    // cx and cy are offsets from the image centre, so they are recomputed while the old width and
    // height are still in place. With width 1570, cx = 0, start 100 and W = 800 the new cx is 785
    // - 100 - 400 = 285.
    Calibration& c = camera.calibration;
    c.cx = (double(c.width) / 2 + c.cx) - start - double(W) / 2;
    c.cy = (double(c.height) / 2 + c.cy) - top - double(H) / 2;
    c.width = static_cast<std::uint64_t>(W);
    c.height = static_cast<std::uint64_t>(H);
}

}  // namespace

// Builds the rectified pair, or returns false if the two cameras cannot be matched usefully. The
// pair is written only after the last check, so a refused call leaves it as it was.
bool setupRectifiedPair(const DepthMapSettings& settings, const PairCamera& a, const PairCamera& b,
                        const std::vector<vector3<float>>& points,
                        const std::vector<vector3<float>>& markers, RectifiedPair& pair,
                        PairScratch& scratch) {
    const vector3<double> baseline = b.centre - a.centre;
    // Written as a negated comparison so that a NaN is refused too; the parallax and width checks
    // below follow the same pattern.
    if (!(baseline.norm2() >= kMinBaselineSquared)) {
        return false;
    }
    const double f = (a.calibration.f + b.calibration.f) / 2;
    const double angle = triangulationAngle(scratch, a.centre, b.centre, points, markers);
    // For small angles, angle times focal length approximates the parallax in pixels: at f = 3500
    // an angle of 0.002 gives 7 and is refused, 0.003 gives 10.5 and passes.
    if (!(angle * f >= kMinParallaxPixels)) {
        return false;
    }
    const vector3<double> x = unitOrZero(baseline);
    // Sum of the two optical axes. Crossing it with x and then x with y leaves z as the part of
    // the common viewing direction that is perpendicular to the baseline.
    const vector3<double> views =
        column(rotationPart(a.transform), 2) + column(rotationPart(b.transform), 2);
    const vector3<double> y = unitOrZero(views.cross(x));
    if (y.norm2() == 0) {
        return false;  // both cameras look along the baseline: no epipolar rows
    }
    const vector3<double> z = x.cross(y);
    const Matrix4x4 poseA = poseAt(x, y, z, a.centre);
    const Matrix4x4 poseB = poseAt(x, y, z, b.centre);
    // Repeats the width formula of initialRectifiedCamera so that the size is checked before it is
    // converted to an integer and before buffers of that size are allocated.
    const double fullWidth = std::floor(std::numbers::pi * f / std::max(1, settings.downscale));
    if (!(fullWidth >= 1 && fullWidth <= kMaxRectifiedWidth)) {
        return false;
    }
    RectifiedCamera cameraA = initialRectifiedCamera(f, std::max(1, settings.downscale));
    RectifiedCamera cameraB = cameraA;
    if (settings.optimizeRange) {
        optimizeRectification(scratch, poseA, poseB, cameraA, cameraB, points, markers);
    }
    PixelWindow wa, wb;
    std::int32_t start = 0, count = 0;
    if (!estimatePairWindow(scratch, a, b, poseA, poseB, cameraA, cameraB, points, markers, wa, wb,
                            start, count)) {
        return false;
    }
    // Bounds are inclusive, so the strict comparisons ask for at least two columns and two rows in
    // each window.
    if (!(wa.x0 < wa.x1 && wa.y0 < wa.y1 && wb.x0 < wb.x1 && wb.y0 < wb.y1) || count <= 0) {
        return false;
    }
    // Both crops get the width of the wider window, so the narrower one takes in extra columns.
    const std::int32_t W = std::max(wa.x1 - wa.x0 + 1, wb.x1 - wb.x0 + 1);
    const std::int32_t H = wa.y1 - wa.y0 + 1;
    const auto width = static_cast<std::int32_t>(cameraA.calibration.width);
    // Moves a window left if the common width would run past the right edge: with width 1570, W =
    // 800 and x0 = 1000 the crop starts at 770. The spans lie within the image, so W does not
    // exceed the width and the start is not negative.
    const std::int32_t startA = std::min(wa.x0, width - W);
    const std::int32_t startB = std::min(wb.x0, width - W);
    crop(cameraA, startA, wa.y0, W, H);
    crop(cameraB, startB, wa.y0, W, H);

    pair.referenceKey = a.key;
    pair.neighbourKey = b.key;
    pair.poseA = poseA;
    pair.poseB = poseB;
    pair.calibA = cameraA;
    pair.calibB = cameraB;
    pair.width = W;
    pair.height = H;
    // Cropping shifts A's columns by startA and B's by startB, so disparities change by startB -
    // startA. With start 44, startA 100 and startB 50 the cropped range starts at -6: columns 300
    // and 256 become 200 and 206.
    pair.disparityStart = start + startB - startA;
    pair.disparityCount = count;
    pair.angle = angle;
    return true;
}

}  // namespace orb
