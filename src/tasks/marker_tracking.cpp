/*
 * Follows points from one image to another by repeated least-squares steps, starting on the
 * smallest level of an image pyramid and refining on each larger one. Control runs from the marker
 * step, which spreads a 5 x 5 grid around each projection, through the pyramid search to the
 * per-point, per-level refinement, and back through a weighted mean that gives one position per
 * marker. Between levels the running estimate is held in the units of the level last searched, so
 * the levels must be visited strictly from coarse to fine. Pyramids and kernels are only read
 * during the search, while each worker slot has its own scratch buffers.
 */
#include "tasks/marker_tracking.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <stdexcept>
#include <string>

#include "foundation/parallel_for.h"
#include "image/processing/kernels.h"
#include "image/processing/pyramid_steps.h"

namespace orb {

TrackingPyramid buildTrackingPyramid(const typed_image<unsigned char>& image, int levels) {
    TrackingPyramid pyramid;
    if (image.empty() || levels <= 0) {
        return pyramid;
    }
    // Level 0 shares pixels with the caller's image, so a later write to that image changes level
    // 0 but not the reduced levels.
    pyramid.push_back(image);
    for (int k = 1; k < levels; ++k) {
        // This reference is good only until the push_back below, which may reallocate the vector;
        // every use of it has to come before that call.
        const typed_image<unsigned char>& prev = pyramid.back();
        // Rounding up keeps a side from reaching zero: a width of 5 gives 3, 2, 1 and then stays
        // at 1.
        typed_image<unsigned char> next((prev.width + 1) / 2, (prev.height + 1) / 2, prev.channels);
        if (!pyramidReduceU8(prev.data, prev.stride, prev.width, prev.height, next.data,
                             next.stride, next.width, next.height, prev.channels)) {
            throw std::invalid_argument("Cannot reduce a tracking pyramid level");
        }
        pyramid.push_back(std::move(next));
    }
    return pyramid;
}

void TrackingParams::check() const {
    if (halfWindowX < 0 || halfWindowX > kMaxTrackingHalfWindow || halfWindowY < 0 ||
        halfWindowY > kMaxTrackingHalfWindow) {
        throw std::invalid_argument("Tracking half window must lie within 0 to " +
                                    std::to_string(kMaxTrackingHalfWindow));
    }
    // The negated comparison also refuses NaN, for which sigma > 0 is false; infinity is left to
    // the isfinite test.
    if (!(sigma > 0) || !std::isfinite(sigma)) {
        throw std::invalid_argument("Tracking sigma must be positive and finite");
    }
}

TrackingParams markerTrackingParams() {
    return TrackingParams{};
}

namespace {

// The kept part [x0, x1) x [y0, y1) of a window around position p on an image.
struct WindowSpan {
    // Bounds count from the window's own first column and row, not the image's, so spans from two
    // images can be intersected directly.
    int x0 = 0, x1 = 0, y0 = 0, y1 = 0;
    bool empty() const { return x1 - x0 < 1 || y1 - y0 < 1; }
    bool operator==(const WindowSpan&) const = default;
};

// Finds which window cells fall on the image. With hx = 10 and width 100, p.x = 3.7 keeps columns
// 7 to 20, since cell 7 lands on image column 0; p.x = 95 keeps columns 0 to 14, the last landing
// on image column 99. A window wholly outside gives an end at or before its start, which empty()
// reports.
WindowSpan clipTrackWindow(int hx, int hy, size_t width, size_t height, const vector2<double>& p) {
    // Truncation toward zero, as the window's pixel columns are counted.
    const long ix = static_cast<long>(std::clamp(p.x, -1e9, 1e9));
    // The clamp keeps the casts here and below in range for far-off positions. It does not remove
    // NaN, so callers must pass finite coordinates.
    const long iy = static_cast<long>(std::clamp(p.y, -1e9, 1e9));
    WindowSpan s;
    s.x0 = static_cast<int>(std::max(0L, hx - ix));
    s.x1 = static_cast<int>(std::min<long>(2L * hx + 1, hx - ix + static_cast<long>(width)));
    s.y0 = static_cast<int>(std::max(0L, hy - iy));
    s.y1 = static_cast<int>(std::min<long>(2L * hy + 1, hy - iy + static_cast<long>(height)));
    return s;
}

// Samples a d x e patch (all channels, interleaved, row stride d * channels floats) whose
// top-left sample lies at (left, top) in pixel index coordinates. Fractions below 0.0001 across
// are raised to it; rows above the image extrapolate from its first two; samples wholly outside
// take the nearest edge column or row.
void samplePatchBilinear(const typed_image<unsigned char>& image, float* out, int d, int e,
                         double left, double top) {
    const int channels = image.channels;
    const long w = static_cast<long>(image.width), h = static_cast<long>(image.height);
    for (int r = 0; r < e; ++r) {
        // The cast below truncates toward zero, so v = -0.5 gives j0 = 0 and fy = -0.5, weighting
        // row 0 by 1.5 and row 1 by -0.5. At v = -1.5 both row indices clamp to 0 and the fraction
        // no longer matters.
        const double v = top + r;
        const long j0 = static_cast<long>(v);
        const double fy = v - static_cast<double>(j0);
        const unsigned char* rowA = image.row(static_cast<size_t>(std::clamp(j0, 0L, h - 1)));
        const unsigned char* rowB = image.row(static_cast<size_t>(std::clamp(j0 + 1, 0L, h - 1)));
        float* o = out + static_cast<size_t>(r) * static_cast<size_t>(d * channels);
        for (int c = 0; c < d; ++c) {
            const double u = left + c;
            const long i0 = static_cast<long>(u);
            // The lower bound also absorbs negative fractions: u = -0.5 gives i0 = 0 and fx =
            // 0.0001, so unlike the rows, columns are not extrapolated.
            const double fx = std::max(0.0001, u - static_cast<double>(i0));
            const size_t a = static_cast<size_t>(std::clamp(i0, 0L, w - 1)) * channels;
            const size_t b = static_cast<size_t>(std::clamp(i0 + 1, 0L, w - 1)) * channels;
            for (int ch = 0; ch < channels; ++ch) {
                const double top0 = (1 - fx) * rowA[a + ch] + fx * rowA[b + ch];
                const double bottom = (1 - fx) * rowB[a + ch] + fx * rowB[b + ch];
                o[c * channels + ch] = static_cast<float>((1 - fy) * top0 + fy * bottom);
            }
        }
    }
}

// Derivatives over the kw x kh window from its patch with a one-pixel border, per channel: the
// 3-10-3 smoothed central differences.
void patchGradients(const float* patch, int kw, int kh, int channels, float* ix, float* iy) {
    const int stride = (kw + 2) * channels;
    auto P = [&](int c, int r, int ch) { return patch[r * stride + c * channels + ch]; };
    // The weights are 3/32 and 10/32, and one side sums to 0.5. As the two sides lie two pixels
    // apart, the difference is a slope per pixel: a ramp rising by 4 per column yields exactly 4.
    constexpr float kSide = 0.09375f, kMiddle = 0.3125f;
    for (int r = 1; r <= kh; ++r) {
        for (int c = 1; c <= kw; ++c) {
            for (int ch = 0; ch < channels; ++ch) {
                const float right = kSide * P(c + 1, r - 1, ch) + kMiddle * P(c + 1, r, ch) +
                                    kSide * P(c + 1, r + 1, ch);
                const float left = kSide * P(c - 1, r - 1, ch) + kMiddle * P(c - 1, r, ch) +
                                   kSide * P(c - 1, r + 1, ch);
                const float down = kSide * P(c - 1, r + 1, ch) + kMiddle * P(c, r + 1, ch) +
                                   kSide * P(c + 1, r + 1, ch);
                const float up = kSide * P(c - 1, r - 1, ch) + kMiddle * P(c, r - 1, ch) +
                                 kSide * P(c + 1, r - 1, ch);
                // The output has no border, so patch cell (1, 1) is stored as element 0 and rows
                // are kw pixels apart instead of kw + 2.
                const size_t o = static_cast<size_t>(((r - 1) * kw + (c - 1)) * channels + ch);
                ix[o] = right - left;
                iy[o] = down - up;
            }
        }
    }
}

// Working buffers of one worker slot, sized once for the full window. A clipped window packs its
// samples at the front with a shorter row stride, so whatever lies beyond them is left over from
// earlier points and must not be read.
struct TrackScratch {
    std::vector<float> templ, ix, iy, patch;
};

// One point on one level: refines result.position (in level units on entry and exit).
void trackPointLevel(const TrackingParams& params, const gaussian_kernel& kx,
                     const gaussian_kernel& ky, const typed_image<unsigned char>& A,
                     const typed_image<unsigned char>& B, const vector2<double>& p,
                     vector2<double>& q, bool& tracked, TrackScratch& s) {
    const int hx = params.halfWindowX, hy = params.halfWindowY;
    const int channels = A.channels;
    // Checked before any clipping, because casting NaN to an integer is undefined.
    if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(q.x) || !std::isfinite(q.y)) {
        tracked = false;
        return;
    }
    // The template window depends only on p, so it is clipped, sampled and differentiated once,
    // before the iterations.
    const WindowSpan t = clipTrackWindow(hx, hy, A.width, A.height, p);
    if (t.empty()) {
        tracked = false;
        return;
    }
    const int tw = t.x1 - t.x0, th = t.y1 - t.y0;
    // The kept template window plus a one-pixel border.
    samplePatchBilinear(A, s.templ.data(), tw + 2, th + 2, p.x - hx - 0.5 + (t.x0 - 1),
                        p.y - hy - 0.5 + (t.y0 - 1));
    patchGradients(s.templ.data(), tw, th, channels, s.ix.data(), s.iy.data());
    const int tstride = (tw + 2) * channels;
    // The span for which the gradient sums below were last computed.
    WindowSpan previous;
    double gxx = 0, gxy = 0, gyy = 0, det = 0;
    float pdx = 0, pdy = 0;
    // The counter advances only at the end of the body. Running out of iterations is not a loss:
    // the point stays tracked with its latest estimate.
    for (int j = 0; j < params.maxIterations;) {
        WindowSpan b = clipTrackWindow(hx, hy, B.width, B.height, q);
        // Only cells present in both images can be compared, and gradients exist only inside the
        // template's span.
        b.x0 = std::max(b.x0, t.x0);
        b.y0 = std::max(b.y0, t.y0);
        b.x1 = std::min(b.x1, t.x1);
        b.y1 = std::min(b.y1, t.y1);
        if (b.empty()) {
            tracked = false;
            return;
        }
        const int bw = b.x1 - b.x0, bh = b.y1 - b.y0;
        samplePatchBilinear(B, s.patch.data(), bw, bh, q.x - hx - 0.5 + b.x0,
                            q.y - hy - 0.5 + b.y0);
        // The sums use template gradients and weights alone, so they change only when the shared
        // span does. A window that stays fully inside both images needs them once per level.
        if (j == 0 || !(b == previous)) {
            gxx = gxy = gyy = 0;
            for (int r = b.y0; r < b.y1; ++r) {
                for (int c = b.x0; c < b.x1; ++c) {
                    // The taps count from the first kept column and row.
                    const double wgt = static_cast<double>(kx[c - b.x0]) * ky[r - b.y0];
                    const size_t g = static_cast<size_t>(((r - t.y0) * tw + (c - t.x0)) * channels);
                    for (int ch = 0; ch < channels; ++ch) {
                        const double dx = s.ix[g + ch], dy = s.iy[g + ch];
                        gxx += wgt * dx * dx;
                        gxy += wgt * dx * dy;
                        gyy += wgt * dy * dy;
                    }
                }
            }
            det = gxx * gyy - gxy * gxy;
            previous = b;
        }
        // The determinant is zero on flat content and also where all gradients point one way: with
        // no vertical gradient, gyy and gxy are 0 and the step cannot be solved. The negated form
        // also catches NaN.
        if (!(det >= DBL_EPSILON)) {
            tracked = false;
            return;
        }
        double bx = 0, by = 0;
        for (int r = b.y0; r < b.y1; ++r) {
            for (int c = b.x0; c < b.x1; ++c) {
                const double wgt = static_cast<double>(kx[c - b.x0]) * ky[r - b.y0];
                const size_t g = static_cast<size_t>(((r - t.y0) * tw + (c - t.x0)) * channels);
                // The added 1 in each direction steps over the template's border, which the
                // gradients and the second image's patch do not have.
                const float* ta =
                    s.templ.data() + (r - t.y0 + 1) * tstride + (c - t.x0 + 1) * channels;
                const float* tb = s.patch.data() + ((r - b.y0) * bw + (c - b.x0)) * channels;
                for (int ch = 0; ch < channels; ++ch) {
                    const double diff = static_cast<double>(ta[ch]) - tb[ch];
                    bx += wgt * s.ix[g + ch] * diff;
                    by += wgt * s.iy[g + ch] * diff;
                }
            }
        }
        // Solves the symmetric 2 x 2 system by Cramer's rule. With gxx = gyy = 16, gxy = 0, bx =
        // 16 and by = 0, det is 256 and the step is (1, 0).
        const float dx = static_cast<float>((gyy * bx - gxy * by) / det);
        const float dy = static_cast<float>((gxx * by - gxy * bx) / det);
        if (!std::isfinite(dx) || !std::isfinite(dy)) {
            tracked = false;
            return;
        }
        q.x += dx;
        q.y += dy;
        // The comparison is strict, so with epsilon 0 even a zero step does not stop here; the
        // test below or the iteration limit ends the loop.
        if (dx * dx + dy * dy < params.epsilon) {
            return;
        }
        // A step that undoes the previous one: the estimate oscillates about the answer.
        if (j > 0 && std::fabs(dx + pdx) < 0.01f && std::fabs(dy + pdy) < 0.01f) {
            // Going back half the step lands midway between the last two estimates: after steps of
            // 0.30 and -0.295 the offset 0.005 becomes 0.1525. Two tiny steps in a row pass the
            // same test, so it also ends a converged search.
            q.x -= dx / 2;
            q.y -= dy / 2;
            return;
        }
        ++j;
        pdx = dx;
        pdy = dy;
    }
}

}  // namespace

// Checks all inputs before searching, then runs one parallel loop per level. Results keep the
// order of the points, and a lost point is marked in its entry instead of raising an error.
std::vector<TrackedPosition> trackPointsPyramid(const TrackingParams& params,
                                                const TrackingPyramid& a, const TrackingPyramid& b,
                                                const std::vector<vector2<double>>& points,
                                                const std::vector<vector2<double>>& guesses) {
    if (a.empty() || b.empty()) {
        throw std::runtime_error("Empty pyramid");
    }
    params.check();
    if (points.size() != guesses.size()) {
        throw std::invalid_argument("Tracking needs one guess per point");
    }
    // Both pyramids are indexed by the same level number; extra levels in the second are left
    // unused.
    if (b.size() < a.size()) {
        throw std::invalid_argument("The second tracking pyramid has fewer levels than the first");
    }
    if (a[0].channels != b[0].channels || a[0].channels < 1) {
        throw std::invalid_argument("Tracking pyramids differ in their channel counts");
    }
    for (size_t k = 0; k < a.size(); ++k) {
        if (a[k].empty() || b[k].empty()) {
            throw std::runtime_error("Empty pyramid");
        }
    }
    std::vector<TrackedPosition> result(points.size());
    for (size_t i = 0; i < points.size(); ++i) {
        result[i] = {guesses[i], true};
    }
    const int levels = static_cast<int>(a.size());
    // The tap counts are odd by construction, which the kernel requires for a centre tap.
    const gaussian_kernel kx(2 * params.halfWindowX + 1, static_cast<float>(params.sigma));
    const gaussian_kernel ky(2 * params.halfWindowY + 1, static_cast<float>(params.sigma));
    const int threads = internal::loopThreads();
    const size_t n = static_cast<size_t>(a[0].channels);
    // The template carries a one-pixel border on each side, hence + 3 where the plain window has +
    // 1; a half window of 10 gives 23 x 23 samples against 21 x 21.
    const size_t bordered = static_cast<size_t>(2 * params.halfWindowX + 3) *
                            static_cast<size_t>(2 * params.halfWindowY + 3) * n;
    const size_t window = static_cast<size_t>(2 * params.halfWindowX + 1) *
                          static_cast<size_t>(2 * params.halfWindowY + 1) * n;
    std::vector<TrackScratch> scratch(static_cast<size_t>(std::max(1, threads)));
    for (TrackScratch& s : scratch) {
        s.templ.resize(bordered);
        s.ix.resize(window);
        s.iy.resize(window);
        s.patch.resize(window);
    }
    // The level each lost point was lost on, to bring its estimate back to level 0.
    std::vector<int> lostOn(points.size(), 0);
    for (int k = levels - 1; k >= 0; --k) {
        const double scale = std::ldexp(1.0, -k);
        // Each call writes only its own point's entries and its slot's scratch, so the points need
        // no locking and their results do not depend on how they are shared out.
        internal::parallelForSlots(points.size(), 1, threads, [&](size_t i, int slot) {
            TrackedPosition& r = result[i];
            // A lost point skips the finer levels, which leaves its position in the units of the
            // level that lost it.
            if (!r.tracked) {
                return;
            }
            // The guess is scaled down once, for the coarsest level; afterwards the previous
            // level's result is doubled. With five levels, a guess of x = 160 starts at 10, and if
            // it is refined to 10.5 the next level starts at 21.
            vector2<double> q = k == levels - 1
                                    ? vector2<double>{static_cast<float>(r.position.x * scale),
                                                      static_cast<float>(r.position.y * scale)}
                                    : r.position * 2.0;
            // The template position is derived from level 0 each time, so errors in the estimate
            // never move the template.
            const vector2<double> p{static_cast<float>(points[i].x * scale),
                                    static_cast<float>(points[i].y * scale)};
            bool tracked = true;
            trackPointLevel(params, kx, ky, a[static_cast<size_t>(k)], b[static_cast<size_t>(k)], p,
                            q, tracked, scratch[static_cast<size_t>(slot)]);
            r.position = q;
            if (!tracked) {
                r.tracked = false;
                lostOn[i] = k;
            }
        });
    }
    for (size_t i = 0; i < result.size(); ++i) {
        // Tracked points finished on level 0 and need no scaling. One lost on level 3 at x = 5 is
        // reported at x = 40.
        if (!result[i].tracked) {
            result[i].position = result[i].position * std::ldexp(1.0, lostOn[i]);
        }
    }
    return result;
}

// Dividing by the sum of the weights actually used renormalises the mean. With all 25 points the
// sum is 256, the centre counting 36 and a corner 1; losing one corner leaves 255.
std::optional<vector2<double>> trackedGridPosition(const std::vector<TrackedPosition>& grid,
                                                   double width, double height) {
    constexpr int kSide = kMarkerGridSide;
    constexpr double kWeights[kSide] = {1, 4, 6, 4, 1};
    if (grid.size() != static_cast<size_t>(kSide * kSide)) {
        throw std::invalid_argument("A marker's tracking grid holds 25 points");
    }
    double sum = 0, x = 0, y = 0;
    for (int a = 0; a < kSide; ++a) {
        for (int b = 0; b < kSide; ++b) {
            const TrackedPosition& t = grid[static_cast<size_t>(a * kSide + b)];
            // A lost point's estimate is no position: it would drag the mean away.
            if (!t.tracked) {
                continue;
            }
            const double w = kWeights[a] * kWeights[b];
            sum += w;
            x += w * t.position.x;
            y += w * t.position.y;
        }
    }
    // Each tracked point adds at least 1, so an exact zero means that none was tracked, and the
    // division below would be 0 / 0.
    if (sum == 0) {
        return std::nullopt;
    }
    const vector2<double> mean{x / sum, y / sum};
    // Written as a negated conjunction so that a NaN mean is refused too.
    if (!(mean.x >= 0 && mean.x <= width && mean.y >= 0 && mean.y <= height)) {
        return std::nullopt;
    }
    return mean;
}

std::vector<MarkerTrack> trackMarkerProjections(const TrackingPyramid& a, const TrackingPyramid& b,
                                                double width, double height,
                                                const std::vector<MarkerTrack>& projections) {
    // Tested before the early return, so an empty pyramid throws even when there are no
    // projections.
    if (a.empty() || b.empty()) {
        throw std::runtime_error("Empty pyramid");
    }
    std::vector<MarkerTrack> out;
    if (projections.empty()) {
        return out;
    }
    constexpr int kSide = kMarkerGridSide;
    std::vector<vector2<double>> points;
    points.reserve(projections.size() * kSide * kSide);
    for (const MarkerTrack& m : projections) {
        for (int r = 0; r < kSide; ++r) {
            for (int c = 0; c < kSide; ++c) {
                // The integer half of 5 is 2, so offsets run from -4 to 4 pixels and the middle
                // point is the projection itself. The row-by-row order must match the indexing in
                // trackedGridPosition.
                points.push_back({m.position.x + kMarkerGridSpacing * (c - kSide / 2),
                                  m.position.y + kMarkerGridSpacing * (r - kSide / 2)});
            }
        }
    }
    // The points serve as their own guesses: the search starts from no motion and relies on the
    // coarse levels to reach larger shifts.
    const std::vector<TrackedPosition> found =
        trackPointsPyramid(markerTrackingParams(), a, b, points, points);
    if (found.size() != points.size()) {
        throw std::runtime_error("Wrong dimensions");
    }
    for (size_t m = 0; m < projections.size(); ++m) {
        // Cuts out the marker's own 25 results; the marker at index 2 owns results 50 to 74.
        const std::vector<TrackedPosition> grid(
            found.begin() + static_cast<long>(m * kSide * kSide),
            found.begin() + static_cast<long>((m + 1) * kSide * kSide));
        // A marker without a position is left out, so the output can be shorter than the input and
        // must be matched by key, not by index.
        if (const auto position = trackedGridPosition(grid, width, height)) {
            out.push_back({projections[m].key, *position});
        }
    }
    return out;
}

std::vector<MarkerTrack> projectionsToWrite(
    const std::vector<MarkerTrack>& tracked,
    const std::function<std::optional<ProjectionState>(uint32_t key)>& lookup) {
    std::vector<MarkerTrack> out;
    for (const MarkerTrack& t : tracked) {
        // The pinned flag counts only together with hasProjection: a marker the frame holds
        // without a projection is passed on whatever that flag says.
        const std::optional<ProjectionState> state = lookup(t.key);
        // A frame that does not hold the marker gets nothing; a pinned projection stays.
        if (!state || (state->hasProjection && state->pinned)) {
            continue;
        }
        out.push_back(t);
    }
    return out;
}

}  // namespace orb
