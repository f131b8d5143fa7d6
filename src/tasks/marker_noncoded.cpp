/*
 * Finds crosses and filled circles in a grey image and returns their centres in photo coordinates,
 * with size 0 for a cross and the disc radius for a circle. A cross starts as a local maximum of a
 * saddle response; verifyCross then proves it from gradient orientations, refines the centre as
 * the meeting point of two fitted lines and tests the quadrants. A circle starts as a dark blob,
 * is unrolled into a polar image and is accepted when that image splits into dark below and light
 * above the expected edge row. Both paths work in pixel index coordinates and add 0.5 at the end.
 */
#include "tasks/marker_noncoded.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "foundation/parallel_for.h"
#include "image/processing/edges.h"
#include "image/processing/kernels.h"
#include "image/processing/separable_filter.h"
#include "tasks/marker_regions.h"

namespace orb {

namespace {

// Rows of the saddle and gradient passes given to one task of the worker pool.
constexpr size_t kCrossRowChunk = 16;
// Margin of the cross search: the histogram disc (radius 10) and the pattern circle (radius 9)
// around a candidate stay inside the image.
constexpr int kCrossMargin = 11;

// Smooths a float image in place with the Gaussian of sigma (taps chosen from sigma).
void smoothInPlace(std::vector<float>& image, size_t w, size_t h, float sigma) {
    const gaussian_kernel g(0, sigma);
    // The result overwrites the source buffer. A return of 0 is treated as a failed allocation and
    // becomes an exception, so the callers check no status.
    if (separableFilter(image.data(), w, image.data(), w, w, h, 1, g.taps(), g.size(), g.taps(),
                        g.size(), 0) == 0) {
        throw std::bad_alloc();
    }
}

// Folds an orientation into [0, pi].
double foldHalfTurn(double a) {
    // The angles come from atan2, so opposite gradients, such as the two halves of one cross edge
    // with the contrast swapped, fold to one orientation: -pi/4 becomes 3 pi/4. Both 0 and pi can
    // come out although they mean the same orientation, so a caller that bins the result has to
    // wrap.
    while (a < 0) {
        a += std::numbers::pi;
    }
    while (a > std::numbers::pi) {
        a -= std::numbers::pi;
    }
    return a;
}

// Angular distance of two orientations, folded into [0, pi / 2].
double orientationDistance(double a, double b) {
    double d = std::fabs(a - b);
    d = std::fmod(d, std::numbers::pi);
    // Orientations wrap at pi: 0.05 and 3.10 differ by 3.05, which is over pi/2, so their distance
    // is pi - 3.05, about 0.09.
    return d > std::numbers::pi / 2 ? std::numbers::pi - d : d;
}

// The grey value at (x, y) in pixel index coordinates, bilinear, cut to an integer; false when
// the 2 x 2 neighbourhood leaves the image.
bool sampleGrey(const unsigned char* grey, size_t w, size_t h, double x, double y, int& value) {
    const double fx = std::floor(x), fy = std::floor(y);
    // The condition is written as a negation so that NaN coordinates fail it too, before the casts
    // to size_t. A point exactly on the last column or row is refused as well, because its right
    // or lower neighbour would be read.
    if (!(fx >= 0 && fy >= 0 && fx + 1 < static_cast<double>(w) &&
          fy + 1 < static_cast<double>(h))) {
        return false;
    }
    const size_t x0 = static_cast<size_t>(fx), y0 = static_cast<size_t>(fy);
    const double ax = x - fx, ay = y - fy;
    const unsigned char* r0 = grey + y0 * w;
    const unsigned char* r1 = r0 + w;
    const double v = (1 - ay) * ((1 - ax) * r0[x0] + ax * r0[x0 + 1]) +
                     ay * ((1 - ax) * r1[x0] + ax * r1[x0 + 1]);
    value = std::clamp(static_cast<int>(v), 0, 255);
    return true;
}

}  // namespace

// Total least squares: the line nx x + ny y + c = 0 passes through the weighted mean and runs
// along the direction of largest spread, so steep and flat lines are handled alike. The normal has
// unit length. The early returns leave the outputs untouched, while a point set without a
// direction sets them to zero.
bool fitLine(const std::vector<vector2<double>>& points, const std::vector<double>& weights,
             double& nx, double& ny, double& c) {
    if (points.size() < 2 || weights.size() != points.size()) {
        return false;
    }
    double W = 0, mx = 0, my = 0;
    for (size_t i = 0; i < points.size(); ++i) {
        W += weights[i];
        mx += weights[i] * points[i].x;
        my += weights[i] * points[i].y;
    }
    if (W == 0 || !std::isfinite(W)) {
        return false;
    }
    mx /= W;
    my /= W;
    double sxx = 0, syy = 0, sxy = 0;
    for (size_t i = 0; i < points.size(); ++i) {
        // The weight multiplies the deviation before it is squared, so a weight of 2 counts twice
        // in the mean but four times in the spread.
        const double dx = weights[i] * (points[i].x - mx);
        const double dy = weights[i] * (points[i].y - my);
        sxx += dx * dx;
        syy += dy * dy;
        sxy += dx * dy;
    }
    // The larger eigenvalue of the 2 x 2 scatter matrix. Each row of the matrix minus lambda is
    // perpendicular to the main direction, which gives the two candidate normals below.
    const double lambda = (sxx + syy + std::sqrt((sxx - syy) * (sxx - syy) + 4 * sxy * sxy)) / 2;
    // Two forms of the normal (perpendicular to the direction of largest spread): each vanishes
    // for one axis-aligned line, so the longer one is taken; an edge along a pixel row or column
    // is the common case for crosses printed square to the camera.
    double ax = sxx - lambda, ay = sxy;
    const double bx = sxy, by = syy - lambda;
    // For a horizontal line syy and sxy are 0 and lambda equals sxx, so the first form is (0, 0)
    // and the second (0, -sxx) is taken; for a vertical line it is the other way round.
    if (bx * bx + by * by > ax * ax + ay * ay) {
        ax = bx;
        ay = by;
    }
    const double length = std::sqrt(ax * ax + ay * ay);
    // No direction stands out (equal spread every way), or there is no spread at all.
    const double spread = std::sqrt((sxx - syy) * (sxx - syy) + 4 * sxy * sxy);
    // The spread is the difference of the two eigenvalues and is compared with their sum, so the
    // test does not depend on the scale of the weights. With <= it also catches the case where
    // both are zero.
    if (length < 1e-20 || spread <= 1e-12 * (sxx + syy)) {
        nx = ny = c = 0;
        return false;
    }
    nx = ax / length;
    ny = ay / length;
    c = -(nx * mx + ny * my);
    return true;
}

// The tests run from the histogram to the grey samples, and the first failure ends the call. The
// record is written only after the last test, so it keeps its old content when the result is
// false.
bool verifyCross(int x0, int y0, double score, CrossRecord& record, const unsigned char* grey,
                 size_t w, size_t h, const float* magnitude, const float* angle) {
    constexpr int kBins = 36;
    constexpr int kRadius = 10;
    // The disc loops below index the arrays without further checks, so the whole radius has to fit
    // here. The lower bounds are tested first, which keeps the casts to size_t from seeing a
    // negative number.
    if (x0 < kRadius || y0 < kRadius || static_cast<size_t>(x0 + kRadius) >= w ||
        static_cast<size_t>(y0 + kRadius) >= h) {
        return false;
    }
    // 1-2. Orientation histogram of the gradient over a disc, smoothed twice.
    double hist[kBins] = {};
    for (int dy = -kRadius; dy <= kRadius; ++dy) {
        for (int dx = -kRadius; dx <= kRadius; ++dx) {
            if (dx * dx + dy * dy > kRadius * kRadius) {
                continue;
            }
            const size_t i = static_cast<size_t>(y0 + dy) * w + static_cast<size_t>(x0 + dx);
            const double a = foldHalfTurn(angle[i]);
            // Bins are 5 degrees wide and centred on multiples of 5 degrees. An angle of 178
            // degrees gives 35.6 + 0.5, hence bin 36, which wraps to bin 0 because 180 degrees is
            // the same orientation as 0.
            int bin = static_cast<int>(a * kBins / std::numbers::pi + 0.5);
            bin = bin >= kBins ? 0 : bin;
            hist[bin] += magnitude[i];
        }
    }
    for (int pass = 0; pass < 2; ++pass) {
        double smoothed[kBins];
        for (int k = 0; k < kBins; ++k) {
            smoothed[k] =
                0.25 * hist[(k + kBins - 1) % kBins] + 0.5 * hist[k] + 0.25 * hist[(k + 1) % kBins];
        }
        std::copy(smoothed, smoothed + kBins, hist);
    }
    // 3-4. Exactly two peaks of similar strength near a right angle.
    const double highest = *std::max_element(hist, hist + kBins);
    double orientation[2] = {0, 0}, strength[2] = {0, 0};
    int peaks = 0;
    for (int k = 0; k < kBins; ++k) {
        const double l = hist[(k + kBins - 1) % kBins], r = hist[(k + 1) % kBins];
        // Strict comparisons on both sides mean that an empty histogram has no peak, and neither
        // do two equal neighbouring bins at the top.
        if (!(hist[k] > l && hist[k] > r && hist[k] >= 0.2 * highest)) {
            continue;
        }
        if (peaks == 2) {
            return false;
        }
        // Vertex of the parabola through the three bins. With l = 6, r = 8 and a peak of 10 the
        // shift is 0.5 * -2 / -6 = 0.17 bins towards r. The peak exceeds both neighbours, so the
        // divisor is below zero and the shift stays under half a bin.
        double position = k + 0.5 * (l - r) / (l + r - 2 * hist[k]);
        // A peak in bin 0 that leans to the left gets a negative position: -0.2 becomes 35.8.
        position += position < 0 ? kBins : (position >= kBins ? -kBins : 0);
        orientation[peaks] = position * std::numbers::pi / kBins;
        strength[peaks] = hist[k];
        ++peaks;
    }
    if (peaks < 2) {
        return false;
    }
    // The weaker peak needs at least 80 % of the stronger one: 100 and 79 fail, 100 and 80 pass.
    if (0.8 * std::max(strength[0], strength[1]) > std::min(strength[0], strength[1])) {
        return false;
    }
    const double between = orientationDistance(orientation[0], orientation[1]);
    if (std::numbers::pi / 2 - between > kCrossRightAngleTolerance) {
        return false;
    }
    // 5-6. A line through the edge pixels of each orientation; the centre is where they meet.
    std::vector<vector2<double>> points[2];
    std::vector<double> weights[2];
    for (int dy = -kRadius; dy <= kRadius; ++dy) {
        for (int dx = -kRadius; dx <= kRadius; ++dx) {
            if (dx * dx + dy * dy > kRadius * kRadius) {
                continue;
            }
            const size_t i = static_cast<size_t>(y0 + dy) * w + static_cast<size_t>(x0 + dx);
            const double a = foldHalfTurn(angle[i]);
            for (int s = 0; s < 2; ++s) {
                // The peaks are gradient orientations, so the pixels chosen here lie on the edge
                // perpendicular to that orientation. Weighting by magnitude keeps flat pixels,
                // whose angle is mostly noise, from pulling the line.
                if (orientationDistance(a, orientation[s]) <= kCrossEdgeBand) {
                    points[s].push_back(
                        {static_cast<double>(x0 + dx), static_cast<double>(y0 + dy)});
                    weights[s].push_back(magnitude[i]);
                }
            }
        }
    }
    double n0x, n0y, c0, n1x, n1y, c1;
    if (!fitLine(points[0], weights[0], n0x, n0y, c0) ||
        !fitLine(points[1], weights[1], n1x, n1y, c1)) {
        return false;
    }
    // Both normals have unit length, so this is the sine of the angle between the lines; near zero
    // they have no usable intersection.
    const double det = n0x * n1y - n0y * n1x;
    if (std::fabs(det) < 1e-12) {
        return false;
    }
    const double cx = (n0y * c1 - n1y * c0) / det;
    const double cy = (n1x * c0 - n0x * c1) / det;
    // 7-10. Light and dark quadrants alternate around the centre.
    const vector2<double> d0{n0y, -n0x}, d1{n1y, -n1x};
    int samples[5][40];
    long sum = 0;
    for (int r = 5; r <= 9; ++r) {
        for (int m = 0; m < 40; ++m) {
            const double t = 2 * std::numbers::pi * m / 40;
            const double px = cx + r * (std::cos(t) * d0.x + std::sin(t) * d1.x);
            const double py = cy + r * (std::cos(t) * d0.y + std::sin(t) * d1.y);
            // The fitted centre is not held near (x0, y0), so a sample may fall outside the image,
            // and that rejects the candidate.
            if (!sampleGrey(grey, w, h, px, py, samples[r - 5][m])) {
                return false;
            }
            sum += samples[r - 5][m];
        }
    }
    const int mean = static_cast<int>(sum / 200);
    bool light[4];
    for (int q = 0; q < 4; ++q) {
        int count = 0;
        for (int r = 0; r < 5; ++r) {
            // Steps 10 q and 10 q + 9 are left out because they lie on or next to an edge. That
            // leaves 8 steps on 5 rings, 40 samples per quadrant, of which at most 4 may disagree.
            // A sample equal to the mean counts as dark.
            for (int m = 10 * q + 1; m <= 10 * q + 8; ++m) {
                count += samples[r][m] > mean ? 1 : 0;
            }
        }
        if (count > 4 && count < 36) {
            return false;
        }
        light[q] = count >= 36;
    }
    // Three comparisons are enough: if each quadrant differs from the one before it, the fourth
    // also differs from the first.
    if (light[1] == light[0] || light[1] == light[2] || light[2] == light[3]) {
        return false;
    }
    record.score = score;
    record.x = cx + 0.5;
    record.y = cy + 0.5;
    record.d0 = d0;
    record.d1 = d1;
    return true;
}

std::vector<TargetDetection> detectCrossTargets(const typed_image<unsigned char>& grey) {
    std::vector<TargetDetection> out;
    // An image of 22 pixels or fewer in either direction has no position that keeps the margin on
    // both sides.
    if (grey.empty() || grey.width <= 2 * kCrossMargin || grey.height <= 2 * kCrossMargin) {
        return out;
    }
    const size_t w = grey.width, h = grey.height;
    const size_t channels = static_cast<size_t>(std::max(1, grey.channels));
    std::vector<unsigned char> bytes(w * h);
    std::vector<float> F(w * h);
    for (size_t y = 0; y < h; ++y) {
        for (size_t x = 0; x < w; ++x) {
            // Only the first channel is used. The bytes stay unsmoothed for the quadrant test,
            // while the float copy is filtered in place.
            bytes[y * w + x] = grey.row(y)[x * channels];
            F[y * w + x] = bytes[y * w + x];
        }
    }
    smoothInPlace(F, w, h, 1.0f);
    std::vector<float> gx(w * h), gy(w * h);
    sobelDerivativeY(F.data(), w, gy.data(), w, w, h, 1);
    sobelDerivativeX(F.data(), w, gx.data(), w, w, h, 1);
    // This has to follow the Sobel passes: the gradients need the lightly smoothed image, the
    // second differences a smoother one. The two blurs add up to a sigma of about 1.97, the root
    // of 1 + 2.89.
    smoothInPlace(F, w, h, 1.7f);
    // Saddle response: the negated Hessian determinant, large at the centre of a cross.
    std::vector<float> S(w * h, 0.0f), M(w * h), A(w * h);
    const int threads = internal::loopThreads();
    // Each row writes only its own entries of M, A and S and reads images that no longer change,
    // so the rows need no locking.
    internal::parallelFor(h, kCrossRowChunk, threads, [&](size_t y) {
        for (size_t x = 0; x < w; ++x) {
            const size_t i = y * w + x;
            M[i] = std::sqrt(gx[i] * gx[i] + gy[i] * gy[i]);
            A[i] = std::atan2(gy[i], gx[i]);
        }
        // Magnitude and angle are filled for every row, but the second differences need all eight
        // neighbours, so the border of S keeps its zeros.
        if (y == 0 || y + 1 >= h) {
            return;
        }
        for (size_t x = 1; x + 1 < w; ++x) {
            const float* r = F.data() + y * w + x;
            const float ixx = r[1] + r[-1] - 2 * r[0];
            const float iyy = r[w] + r[-static_cast<std::ptrdiff_t>(w)] - 2 * r[0];
            const float ixy = (r[w + 1] - r[w - 1] - r[-static_cast<std::ptrdiff_t>(w) + 1] +
                               r[-static_cast<std::ptrdiff_t>(w) - 1]) /
                              4;
            // At a saddle such as x * y the mixed term is 1 and the others 0, giving 1; a round
            // blob with ixx = iyy = -2 gives -4, which is cut to 0.
            S[y * w + x] = std::max(0.0f, ixy * ixy - ixx * iyy);
        }
    });
    gx = {};
    gy = {};
    F = {};
    float strongest = 0;
    for (size_t y = kCrossMargin; y + kCrossMargin < h; ++y) {
        for (size_t x = kCrossMargin; x + kCrossMargin < w; ++x) {
            strongest = std::max(strongest, S[y * w + x]);
        }
    }
    // The limit is relative to the strongest response inside the margin, so it follows the
    // contrast of the photo. In a flat image it is 0, and the test s <= 0 below does the
    // rejecting.
    const float threshold = 0.1f * strongest;
    std::vector<CrossRecord> crossings;
    // The second pixel of the last block can lie one pixel beyond the margin, at w - 11. The disc
    // of radius 10 then ends at w - 1, still inside the image.
    for (size_t y = kCrossMargin; y + kCrossMargin < h; y += 2) {
        for (size_t x = kCrossMargin; x + kCrossMargin < w; x += 2) {
            // The strongest of the 2 x 2 block, the first on ties.
            size_t bx = x, by = y;
            const size_t offsets[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
            for (const auto& o : offsets) {
                if (S[(y + o[1]) * w + x + o[0]] > S[by * w + bx]) {
                    bx = x + o[0];
                    by = y + o[1];
                }
            }
            const float s = S[by * w + bx];
            if (s < threshold || s <= 0) {
                continue;
            }
            bool peak = true;
            for (int dy = -1; dy <= 1 && peak; ++dy) {
                for (int dx = -1; dx <= 1; ++dx) {
                    // Ties do not disqualify, so a plateau across several blocks can yield more
                    // than one candidate; the merge below joins those that refine to nearly the
                    // same centre.
                    if ((dx != 0 || dy != 0) && S[(by + dy) * w + bx + dx] > s) {
                        peak = false;
                        break;
                    }
                }
            }
            CrossRecord record;
            if (!peak || !verifyCross(static_cast<int>(bx), static_cast<int>(by), s, record,
                                      bytes.data(), w, h, M.data(), A.data())) {
                continue;
            }
            bool merged = false;
            for (CrossRecord& other : crossings) {
                const double dx = other.x - record.x, dy = other.y - record.y;
                // Refined centres less than 5 pixels apart count as one cross. The stronger record
                // takes over the slot, so the order of the list stays that of first discovery.
                if (dx * dx + dy * dy < 25) {
                    if (record.score > other.score) {
                        other = record;
                    }
                    merged = true;
                    break;
                }
            }
            if (!merged) {
                crossings.push_back(record);
            }
        }
    }
    for (const CrossRecord& c : crossings) {
        out.push_back({c.x, c.y, 0});
    }
    return out;
}

// In the polar image the row is the distance from the blob's centre, so a disc shows as a dark
// region in the low rows and a light one beyond edgeRow.
bool checkCircleProfile(const std::vector<unsigned char>& radial, int width, int rows,
                        double edgeRow, int tolerance) {
    if (width <= 0 || rows <= 0 ||
        radial.size() != static_cast<size_t>(width) * static_cast<size_t>(rows)) {
        return false;
    }
    const size_t w = static_cast<size_t>(width), h = static_cast<size_t>(rows);
    std::vector<int> labels(radial.size());
    const int count = labelComponents(radial.data(), w, labels.data(), w, h);
    const std::vector<MarkerRegion> regions =
        regionMoments(radial.data(), w, labels.data(), w, h, count);
    // Allowed wobble of the edge in rows: tolerance 50 gives f = 5 and g = 6, tolerance 0 still
    // leaves g = 1.
    const double f = tolerance * 10 / 100.0;
    const double g = f + 1;
    int inner = -1, outer = -1;
    for (int k = 0; k < count; ++k) {
        const MarkerRegion& r = regions[static_cast<size_t>(k)];
        if (!r.light && r.meanY < edgeRow &&
            (inner < 0 || r.count > regions[static_cast<size_t>(inner)].count)) {
            inner = k;
        }
        if (r.light && r.meanY > edgeRow &&
            (outer < 0 || r.count > regions[static_cast<size_t>(outer)].count)) {
            outer = k;
        }
    }
    if (inner < 0 || outer < 0) {
        return false;
    }
    // The main dark region may reach at most g rows past the edge, and the main light one may
    // start at most g rows before it.
    if (regions[static_cast<size_t>(inner)].maxY > edgeRow + g ||
        regions[static_cast<size_t>(outer)].minY < edgeRow - g) {
        return false;
    }
    for (int k = 0; k < count; ++k) {
        const MarkerRegion& r = regions[static_cast<size_t>(k)];
        if (k == inner || k == outer || r.count < 10) {
            continue;
        }
        // Other regions of 10 pixels or more must stay within the edge band or near the centre. At
        // tolerance 50 one is refused if it passes the edge by more than 6 rows, or if it starts
        // more than 6 rows before the edge and extends beyond row 12.
        if (r.maxY > edgeRow + g || (r.maxY > 7 + f && r.minY < edgeRow - g)) {
            return false;
        }
    }
    return true;
}

std::vector<TargetDetection> detectCircleTargets(const typed_image<unsigned char>& grey,
                                                 int tolerance, bool inverted) {
    std::vector<TargetDetection> out;
    std::vector<unsigned char> binary;
    const std::vector<MarkerRegion> blobs =
        findDarkBlobs(grey, kCircleBlobWindow, inverted, &binary);
    std::vector<unsigned char> radial;
    for (const MarkerRegion& blob : blobs) {
        if (!blob.keep) {
            continue;
        }
        // The profile is taken from the binary image that findDarkBlobs filled, not from the grey
        // values, so this step depends on that call having run first.
        if (!samplePolarImage(binary.data(), grey.width, grey.width, grey.height, blob,
                              kCircleEdgeRow, kCircleRadialColumns, kCircleRadialRows, radial)) {
            continue;
        }
        if (checkCircleProfile(radial, kCircleRadialColumns, kCircleRadialRows, kCircleEdgeRow,
                               tolerance)) {
            // The size is the radius of the disc with the same area: 314 pixels give about 10.
            out.push_back(
                {blob.meanX + 0.5, blob.meanY + 0.5, std::sqrt(blob.count / std::numbers::pi)});
        }
    }
    return out;
}

}  // namespace orb
