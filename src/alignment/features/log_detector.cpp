/*
 * Finds bright and dark blobs as extrema of a scale-normalised Laplacian over position and level.
 * detect builds the Gaussian pyramid, lets detectOctave collect points octave by octave, then
 * sorts them and converts them to input pixels. detectOctave scans blocks of 2x2x2 samples in
 * parallel, tests each block's largest and smallest value with beatsOutside and passes survivors
 * to refineCandidate for a subsample fit. Laplacian values are computed from the pyramid planes on
 * each read, so no separate Laplacian images are stored.
 */
#include "alignment/features/log_detector.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "alignment/features/internal/edge_response.h"
#include "foundation/parallel_for.h"

namespace orb {

namespace {

// The normalised Laplacian of one octave, evaluated on demand from its Gaussian images.
struct LaplacianView {
    // Borrowed from the pyramid, which must not be rebuilt while the view is in use.
    const pyramid_octave* octave = nullptr;
    std::vector<float> scale2;  // s_l^2 per level, in float

    float operator()(int x, int y, int l) const {
        const float* g = octave->planes[static_cast<size_t>(l)];
        const size_t s = octave->stride;
        const size_t i = static_cast<size_t>(y) * s + static_cast<size_t>(x);
        // Centre minus neighbours, so a bright blob gives a positive value: centre 5 with four
        // neighbours of 1 gives 16 times s^2. Reads one pixel to each side, so x and y must stay
        // off the border.
        return scale2[static_cast<size_t>(l)] *
               (4.0f * g[i] - g[i - 1] - g[i + 1] - g[i - s] - g[i + s]);
    }
};

// The 19 positions of the 3x3x3 neighbourhood of (x, y, l) that lie outside its 2x2x2 block,
// compared with `better` (strictly greater for maxima, strictly smaller for minima).
template <class Better>
bool beatsOutside(const LaplacianView& L, int x, int y, int l, int dx, int dy, int dl, float value,
                  Better better) {
    // The level outside the block adds 9 positions, and the two levels of the block add 5 each,
    // making 19. The 7 others were already compared when the block's extremum was picked.
    const int farLevel = dl == 1 ? l + 1 : l - 1;
    for (int j = -1; j <= 1; ++j) {
        for (int i = -1; i <= 1; ++i) {
            // A tie also fails, so a flat area that continues outside the block gives no keypoint.
            if (!better(value, L(x + i, y + j, farLevel))) {
                return false;
            }
        }
    }
    const int otherLevel = dl == 1 ? l - 1 : l + 1;
    const int beyondRow = dy == 1 ? y + 1 : y - 1;
    const int beyondColumn = dx == 1 ? x + 1 : x - 1;
    for (int level : {l, otherLevel}) {
        for (int d = -1; d <= 1; ++d) {
            if (!better(value, L(x + d, beyondRow, level))) {
                return false;
            }
        }
        // The corner shared with the row above is tested twice, which does not change the result.
        for (int d = -1; d <= 1; ++d) {
            if (!better(value, L(beyondColumn, y + d, level))) {
                return false;
            }
        }
    }
    return true;
}

struct Candidate {
    int x;
    int y;
    int l;
};

// Quadric fit at (x, y, l); false when the candidate is rejected, else fills `point`.
bool refineCandidate(const LaplacianView& L, const Candidate& c, const LoG& settings, int octave,
                     FeaturePoint& point) {
    const int x = c.x;
    const int y = c.y;
    const int l = c.l;
    const float v0 = L(x, y, l);
    // Central differences with a spacing of one sample. They need all 26 neighbours, so l must
    // have a level on both sides.
    const float gx = (L(x + 1, y, l) - L(x - 1, y, l)) * 0.5f;
    const float gy = (L(x, y + 1, l) - L(x, y - 1, l)) * 0.5f;
    const float gs = (L(x, y, l + 1) - L(x, y, l - 1)) * 0.5f;
    const float dxx = L(x + 1, y, l) + L(x - 1, y, l) - 2.0f * v0;
    const float dyy = L(x, y + 1, l) + L(x, y - 1, l) - 2.0f * v0;
    const float dss = L(x, y, l + 1) + L(x, y, l - 1) - 2.0f * v0;
    const float dxy =
        (L(x + 1, y + 1, l) - L(x - 1, y + 1, l) - L(x + 1, y - 1, l) + L(x - 1, y - 1, l)) * 0.25f;
    const float dxs =
        (L(x + 1, y, l + 1) - L(x - 1, y, l + 1) - L(x + 1, y, l - 1) + L(x - 1, y, l - 1)) * 0.25f;
    const float dys =
        (L(x, y + 1, l + 1) - L(x, y - 1, l + 1) - L(x, y + 1, l - 1) + L(x, y - 1, l - 1)) * 0.25f;
    // Cofactors of the symmetric Hessian.
    const float c00 = dyy * dss - dys * dys;
    const float c01 = dxs * dys - dxy * dss;
    const float c02 = dxy * dys - dyy * dxs;
    const float c11 = dxx * dss - dxs * dxs;
    const float c12 = dxy * dxs - dxx * dys;
    const float c22 = dxx * dyy - dxy * dxy;
    const float det = dxx * c00 + dxy * c01 + dxs * c02;
    if (det == 0.0f) {
        return false;
    }
    // The offset is minus the inverse Hessian times the gradient. In one dimension, samples 1, 4,
    // 3 give gradient 1 and curvature -4, so the offset is 0.25.
    const float ox = -(c00 * gx + c01 * gy + c02 * gs) / det;
    const float oy = -(c01 * gx + c11 * gy + c12 * gs) / det;
    const float os = -(c02 * gx + c12 * gy + c22 * gs) / det;
    // Written as a negated acceptance so that NaN is rejected too. Offsets up to a full sample are
    // accepted, and the fit is not repeated at the neighbour.
    if (!(std::fabs(ox) <= 1.0f && std::fabs(oy) <= 1.0f && std::fabs(os) <= 1.0f)) {
        return false;
    }
    // Value of the fitted quadric at its extremum; the samples 1, 4, 3 give 4 + 0.5 * 0.25 =
    // 4.125.
    const float v = v0 + 0.5f * (gx * ox + gy * oy + gs * os);
    // The full threshold, applied to the fitted value; the scan in detectOctave used half of it.
    if (std::fabs(v) < settings.threshold / static_cast<float>(settings.levels)) {
        return false;
    }
    if (internal::isEdgeResponse(dxx, dyy, dxy, settings.edgeRatio)) {
        return false;
    }
    point = FeaturePoint{};
    // Sample k has its centre at k + 0.5. Position and scale are still in octave pixels; detect
    // converts them.
    point.x = static_cast<float>(x) + ox + 0.5f;
    point.y = static_cast<float>(y) + oy + 0.5f;
    // The scale doubles every `levels` steps: with 3 levels, l = 3 and no offset give 2 * sigma0.
    point.scale = static_cast<float>(
        settings.sigma0 * std::pow(2.0, (static_cast<double>(l) + os) / settings.levels));
    point.orientation = -1.0f;
    // Multiplying by the level count undoes the division in the threshold test, so responses can
    // be compared with the threshold itself.
    point.response = std::fabs(v) * static_cast<float>(settings.levels);
    point.octave = octave;
    point.level = l;
    point.polarity = v > 0.0f ? 1 : 0;
    return true;
}

}  // namespace

// A negative first octave becomes 1, while 0 is kept. The pyramid gets two more planes than there
// are levels, since each searched level needs a neighbour on both sides. pyramid_ reads the
// adjusted members, so it has to be declared after them.
LoG::LoG(int firstOctaveIn, int octaveCountIn, int levelsIn, int edgeRatioIn, double sigma0In,
         float thresholdIn)
    : levels(levelsIn < 1 ? 1 : levelsIn),
      octaveCount(octaveCountIn < 0 ? 0 : octaveCountIn),
      sigma0(sigma0In),
      threshold(thresholdIn),
      edgeRatio(edgeRatioIn),
      firstOctave(firstOctaveIn < 0 ? 1 : firstOctaveIn),
      pyramid_(firstOctave, octaveCount, levels + 2, levels, sigma0In) {}

size_t LoG::memorySize(size_t width, size_t height, int firstOctaveIn, int octaves, int levelsIn) {
    return pyramidMemorySize(width, height, firstOctaveIn, octaves, levelsIn + 2);
}

bool LoG::detect(const unsigned char* pixels, size_t stride, size_t width, size_t height,
                 KeypointSet& out) {
    if (pixels == nullptr || width == 0 || height == 0) {
        return false;
    }
    // Bytes are converted without rescaling, so the threshold then applies to values from 0 to
    // 255. The copy is packed, hence stride = width in the call below.
    std::vector<float> converted(width * height);
    internal::parallelForEach(height, [&](size_t r) {
        for (size_t c = 0; c < width; ++c) {
            converted[r * width + c] = static_cast<float>(pixels[r * stride + c]);
        }
    });
    return detect(converted.data(), width, width, height, out);
}

bool LoG::detect(const float* pixels, size_t stride, size_t width, size_t height,
                 KeypointSet& out) {
    if (pixels == nullptr || !pyramid_.build(pixels, stride, width, height)) {
        return false;
    }
    // Also sets the descriptor length to 0, which allows detectOctave to append without
    // descriptors. An earlier failure leaves the output untouched; a later one can leave points in
    // octave pixels.
    out.clear();
    out.width = width;
    out.height = height;
    for (int o = 0; o < octaveCount; ++o) {
        if (!detectOctave(o, out)) {
            return false;
        }
    }
    // Thread timing decides the merge order; a fixed order keeps results reproducible.
    FeaturePoint* points = out.points();
    // The pointer is fetched after the last append because growth can move the array. Octave is
    // the first key, so positions are compared only within one octave, where they have the same
    // unit.
    std::sort(points, points + out.count(), [](const FeaturePoint& a, const FeaturePoint& b) {
        if (a.octave != b.octave) {
            return a.octave < b.octave;
        }
        if (a.y != b.y) {
            return a.y < b.y;
        }
        if (a.x != b.x) {
            return a.x < b.x;
        }
        if (a.level != b.level) {
            return a.level < b.level;
        }
        return a.polarity < b.polarity;
    });
    // Size of a first-octave pixel in input pixels: 0.5 for octave 0, otherwise the number itself.
    const float f = firstOctave == 0 ? 0.5f : static_cast<float>(firstOctave);
    const size_t n = out.count();
    internal::parallelForEach(n, [&](size_t i) {
        FeaturePoint& p = points[i];
        const float d = std::ldexp(1.0f, p.octave);
        // The half-pixel centre is removed before scaling and added back after: 10.5 in octave 2
        // with f = 1 becomes 10 * 4 + 0.5 = 40.5.
        p.x = (p.x - 0.5f) * d * f + 0.5f;
        p.y = (p.y - 0.5f) * d * f + 0.5f;
        p.scale = p.scale * d * f;
    });
    return true;
}

bool LoG::detectOctave(int o, KeypointSet& out) {
    const pyramid_octave& octave = pyramid_.octaves[static_cast<size_t>(o)];
    const int w = static_cast<int>(octave.width);
    const int h = static_cast<int>(octave.height);
    LaplacianView L;
    L.octave = &octave;
    for (double s : pyramid_.sigmas) {
        const auto sf = static_cast<float>(s);
        L.scale2.push_back(sf * sf);
    }
    // Half of the final threshold, because the quadric fit can raise a sample's value above the
    // full one.
    const double t1 = threshold * 0.5 / levels;
    // Blocks start at levels 1, 3 and so on, and at rows 2, 4 and so on. Three levels need two
    // level pairs; a height of 10 gives three row pairs, rows 2 to 7. Heights up to 4 give no
    // items, so the division by rowPairs below is not reached.
    const int levelPairs = (levels - 1) / 2 + 1;
    const int rowPairs = h > 4 ? (h - 3) / 2 : 0;
    const int items = levelPairs * rowPairs;
    std::atomic<bool> failed{false};
    // The points of each item, appended in item order below.
    std::vector<std::vector<FeaturePoint>> found(static_cast<size_t>(std::max(0, items)));
    // Each item writes only its own list, so the lists need no lock.
    internal::parallelFor(found.size(), 1, internal::loopThreads(), [&](size_t i) {
        const int item = static_cast<int>(i);
        if (failed.load(std::memory_order_relaxed)) {
            return;
        }
        // With three row pairs, item 4 is the block row at level 3 and row 4.
        const int b = 1 + 2 * (item / rowPairs);
        const int y0 = 2 + 2 * (item % rowPairs);
        for (int x0 = 2; x0 + 2 < w; x0 += 2) {
            float values[8];
            for (int k = 0; k < 8; ++k) {
                // The bits of k are the x, y and level offsets: k = 5 is (x0 + 1, y0, b + 1).
                values[k] = L(x0 + (k & 1), y0 + ((k >> 1) & 1), b + (k >> 2));
            }
            // A block has one candidate of each kind. On a tie inside the block the lowest k wins,
            // so equal samples there do not cancel each other.
            int maxK = 0;
            int minK = 0;
            for (int k = 1; k < 8; ++k) {
                if (values[k] > values[maxK]) {
                    maxK = k;
                }
                if (values[k] < values[minK]) {
                    minK = k;
                }
            }
            for (int pass = 0; pass < 2; ++pass) {
                const int k = pass == 0 ? maxK : minK;
                const float value = values[k];
                const int dx = k & 1;
                const int dy = (k >> 1) & 1;
                const int dl = k >> 2;
                const int x = x0 + dx;
                const int y = y0 + dy;
                const int l = b + dl;
                // A block can reach one sample beyond the searched range. Two pixels of margin are
                // needed because the neighbours' Laplacians read one pixel further, and level l +
                // 1 must exist. The other extremum of the block may still qualify.
                if (l > levels || x >= w - 2 || y >= h - 2) {
                    continue;
                }
                bool extremum = false;
                if (pass == 0) {
                    extremum = value >= t1 && beatsOutside(L, x, y, l, dx, dy, dl, value,
                                                           [](float a, float c) { return a > c; });
                } else {
                    extremum = value <= -t1 && beatsOutside(L, x, y, l, dx, dy, dl, value,
                                                            [](float a, float c) { return a < c; });
                }
                FeaturePoint point;
                if (extremum && refineCandidate(L, Candidate{x, y, l}, *this, o, point)) {
                    // Turned into a flag, so that running out of memory here makes detectOctave
                    // return false.
                    try {
                        found[i].push_back(point);
                    } catch (const std::bad_alloc&) {
                        failed = true;
                    }
                }
            }
        }
    });
    // Appending waits until the loop has ended, because the output set may be used by one thread
    // at a time.
    for (const std::vector<FeaturePoint>& points : found) {
        for (const FeaturePoint& point : points) {
            if (failed.load() || !out.append(point, nullptr)) {
                return false;
            }
        }
    }
    // Covers a failure that left no points to merge, where the loop above does not look at the
    // flag.
    return !failed.load();
}

}  // namespace orb
