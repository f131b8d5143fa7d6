/*
 * Finds dominant gradient directions around keypoints and turns each into a normalised histogram
 * descriptor. describe maps every point into the pixels of its octave, calls orientations for the
 * angles, then compute once per angle. Both read the plane through gradientAt, so each first
 * checks that its window and the neighbours of that window lie inside the plane. Worker threads
 * collect results in separate sets, which are merged in input order at the end. The only state
 * shared between calls is the grid shape and the weight table filled by the constructor.
 */
#include "alignment/features/gradient_grid.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <vector>

#include "foundation/parallel_for.h"

namespace orb {

namespace {

constexpr int kOrientationBins = 36;
constexpr int kMaxOrientations = 10;
constexpr float kPeakRatio = 0.8f;
constexpr double kBinsPerRadian = 5.729578f;
// As a float this rounds to slightly more than pi, so adding it to the lowest atan2 result, -pi,
// still gives a value that is not negative.
constexpr double kPi = 3.1415927f;
constexpr float kRadiansPerBin = 0.17453292f;
constexpr float kClip = 0.2f;

// Central differences with y pointing up.
inline void gradientAt(const float* plane, size_t stride, int c, int r, float& gx, float& gy) {
    const float* row = plane + static_cast<size_t>(r) * stride;
    gx = row[c + 1] - row[c - 1];
    // Signed, because the index of the row above is usually negative: column 5 with stride 12
    // gives -7.
    const auto up = static_cast<std::ptrdiff_t>(stride);
    gy = row[c - up] - row[c + up];
}

void normalise(float* d, int n) {
    float sum = 0.0f;
    for (int i = 0; i < n; ++i) {
        sum += d[i] * d[i];
    }
    if (sum <= 0.0f) {
        return;  // an all-zero descriptor stays all zero
    }
    const double inverse = 1.0 / std::sqrt(static_cast<double>(sum));
    for (int i = 0; i < n; ++i) {
        d[i] = static_cast<float>(d[i] * inverse);
    }
}

}  // namespace

GradientGrid::GradientGrid(int gridSizeIn, int binsIn)
    : gridSize(gridSizeIn < 1 ? 1 : gridSizeIn),
      bins(binsIn < 1 ? 1 : binsIn),
      length(gridSize * gridSize * bins) {
    const int samples = 4 * gridSize;
    weights.resize(static_cast<size_t>(samples) * samples);
    // This is 2 * sigma^2 for a sigma of l / 2 cells: with l = 4, sigma is 2 and the value 8.
    const double spread = gridSize * gridSize / 2.0;
    for (int i = 0; i < samples; ++i) {
        for (int j = 0; j < samples; ++j) {
            // Offset from the grid centre in cells, four samples to a cell. For l = 4 it runs from
            // -1.875 to 1.875, and a corner sample gets the weight exp(-7.03 / 8), about 0.42.
            const double u = (i - 2 * gridSize + 0.5) * 0.25;
            const double v = (j - 2 * gridSize + 0.5) * 0.25;
            weights[static_cast<size_t>(i) * samples + j] =
                static_cast<float>(std::exp(-(u * u + v * v) / spread));
        }
    }
}

int GradientGrid::orientations(const float* plane, size_t stride, size_t width, size_t height,
                               float x, float y, float sigma, float* result, int maxCount) const {
    // The comparisons are written negated so that a NaN position or sigma is refused as well.
    if (plane == nullptr || result == nullptr || maxCount <= 0 || !(sigma > 0.0f) ||
        !(x >= 0.0f && y >= 0.0f) || !(x < static_cast<float>(width)) ||
        !(y < static_cast<float>(height))) {
        return 0;
    }
    const double so = 1.5 * sigma;
    // The window reaches three sigmas of the weighting Gaussian: scale 1.6 gives so = 2.4 and R =
    // 7.
    const int R = static_cast<int>(3.0 * so + 0.5);
    const int xi = static_cast<int>(x);
    const int yi = static_cast<int>(y);
    // The extra pixel beyond R is for the central differences. With R = 7, xi must lie between 8
    // and width - 9.
    if (!(xi > R && yi > R && static_cast<size_t>(xi + R + 1) < width &&
          static_cast<size_t>(yi + R + 1) < height)) {
        return 0;
    }
    double histogram[kOrientationBins] = {};
    const double twoSo2 = 2.0 * so * so;
    for (int dy = -R; dy <= R; ++dy) {
        for (int dx = -R; dx <= R; ++dx) {
            const int d2 = dx * dx + dy * dy;
            if (d2 > R * R) {
                continue;
            }
            float gx = 0.0f;
            float gy = 0.0f;
            gradientAt(plane, stride, xi + dx, yi + dy, gx, gy);
            const double magnitude =
                std::sqrt(static_cast<double>(gx) * gx + static_cast<double>(gy) * gy);
            const double a = std::atan2(static_cast<double>(gy), static_cast<double>(gx)) + kPi;
            // Rounds to the nearest bin. A gradient pointing right has a = pi and lands in bin 18;
            // angles in the last half bin before a full turn round to 36 and wrap to bin 0.
            int bin = static_cast<int>(a * kBinsPerRadian + 0.5);
            if (bin >= kOrientationBins) {
                bin = 0;
            }
            histogram[bin] += magnitude * std::exp(-d2 / twoSo2);
        }
    }
    for (int pass = 0; pass < 2; ++pass) {
        // A separate array is needed because each bin reads the old values of both neighbours. The
        // weights sum to 1 and wrap around, so the total is kept.
        double smoothed[kOrientationBins];
        for (int k = 0; k < kOrientationBins; ++k) {
            smoothed[k] = 0.25 * histogram[(k + kOrientationBins - 1) % kOrientationBins] +
                          0.5 * histogram[k] + 0.25 * histogram[(k + 1) % kOrientationBins];
        }
        std::copy(smoothed, smoothed + kOrientationBins, histogram);
    }
    double highest = histogram[0];
    for (double v : histogram) {
        highest = std::max(highest, v);
    }
    int found = 0;
    for (int k = 0; k < kOrientationBins && found < maxCount; ++k) {
        const double p = histogram[(k + kOrientationBins - 1) % kOrientationBins];
        const double n = histogram[(k + 1) % kOrientationBins];
        const double v = histogram[k];
        // Strict comparison means a flat or empty histogram has no peak, and neither has a top
        // shared by two equal neighbours.
        if (!(v > p && v > n && v >= kPeakRatio * highest)) {
            continue;
        }
        // Vertex of the parabola through the three bins. For p = 4, v = 10, n = 6 the shift is 0.5
        // * -2 / -10 = 0.1 towards n. The strict peak test keeps the divisor below zero and the
        // shift within half a bin.
        double c = k + 0.5 * (p - n) / (p + n - 2.0 * v);
        if (c < 0.0) {
            c += kOrientationBins;
        } else if (c >= kOrientationBins) {
            c -= kOrientationBins;
        }
        // Undoes the pi added before binning, so position 18 gives angle 0.
        result[found++] = static_cast<float>(c) * kRadiansPerBin - static_cast<float>(kPi);
    }
    return found;
}

bool GradientGrid::compute(const float* plane, size_t stride, size_t width, size_t height,
                           float* descriptor, float x, float y, float sigma,
                           float orientation) const {
    if (plane == nullptr || descriptor == nullptr || !(sigma > 0.0f) || !(x >= 0.0f) ||
        !(y >= 0.0f) || !(x < static_cast<float>(width)) || !(y < static_cast<float>(height)) ||
        !std::isfinite(orientation)) {
        return false;
    }
    const int l = gridSize;
    const int h = bins;
    const double m = 3.0 * sigma;
    // Half the diagonal of the rotated square of cells, with 1.42 just above the square root of 2.
    // For sigma 1.6 and l = 4 it is 13.6 pixels, so t = 15; the added 2 covers truncation and the
    // gradient neighbours.
    const double radius = 1.42 * m * l * 0.5;
    const int t = static_cast<int>(radius) + 2;
    const int xi = static_cast<int>(x);
    const int yi = static_cast<int>(y);
    if (!(yi >= t && xi >= t && static_cast<size_t>(xi + t) < width &&
          static_cast<size_t>(yi + t) < height)) {
        return false;
    }
    const double cm = std::cos(orientation) * m;
    const double sm = std::sin(orientation) * m;
    const double hb = h / (2.0 * kPi);
    const double twoPi = 2.0 * kPi;
    for (int i = 0; i < length; ++i) {
        descriptor[i] = 0.0f;
    }
    const int samples = 4 * l;
    const double centre = (l + 1) / 2.0;
    for (int i = 0; i < samples; ++i) {
        const double u = (i - 2 * l + 0.5) * 0.25;
        for (int j = 0; j < samples; ++j) {
            const double v = (j - 2 * l + 0.5) * 0.25;
            // v moves along the orientation and u across it. Rows grow downwards, hence the minus:
            // at 90 degrees a positive v moves up the image.
            const int row = static_cast<int>(y - sm * v + cm * u);
            const int column = static_cast<int>(x + cm * v + sm * u);
            float gx = 0.0f;
            float gy = 0.0f;
            gradientAt(plane, stride, column, row, gx, gy);
            double a = std::atan2(static_cast<double>(gy), static_cast<double>(gx)) - orientation;
            if (a < 0.0) {
                a += twoPi;
            }
            const double q = weights[static_cast<size_t>(i) * samples + j] *
                             std::sqrt(static_cast<double>(gx) * gx + static_cast<double>(gy) * gy);
            // Shifts the offset so that cell r has its centre at r + 1. For l = 4, U runs from
            // 0.625 to 4.375; it is never negative, so the cast below rounds down.
            const double U = u + centre;
            const double V = v + centre;
            const int ri = static_cast<int>(U);
            const int ci = static_cast<int>(V);
            const double fr = U - ri;
            const double fc = V - ci;
            // Angle in bins: with h = 8, 67.5 degrees gives 1.5, shared equally by bins 1 and 2.
            // fmod and the correction below also handle orientations beyond one turn.
            double B = std::fmod(a * hb, static_cast<double>(h));
            if (B < 0.0) {
                B += h;
            }
            int bi = static_cast<int>(B);
            if (bi >= h) {
                bi = 0;  // a position that rounds to exactly h belongs to bin 0
                B = 0.0;
            }
            const double fb = B - bi;
            const int bj = (bi + 1) % h;
            const int cellRows[4] = {ri - 1, ri - 1, ri, ri};
            const int cellColumns[4] = {ci - 1, ci, ci - 1, ci};
            const double spatial[4] = {(1 - fr) * (1 - fc), (1 - fr) * fc, fr * (1 - fc), fr * fc};
            for (int k = 0; k < 4; ++k) {
                // Shares that fall outside the grid are dropped. At U = 0.625 row cell 0 gets
                // 0.625 and the remaining 0.375 would go to row -1.
                if (cellRows[k] < 0 || cellRows[k] >= l || cellColumns[k] < 0 ||
                    cellColumns[k] >= l) {
                    continue;
                }
                float* cell = descriptor + (cellRows[k] * l + cellColumns[k]) * h;
                cell[bi] += static_cast<float>(q * (1 - fb) * spatial[k]);
                cell[bj] += static_cast<float>(q * fb * spatial[k]);
            }
        }
    }
    normalise(descriptor, length);
    for (int i = 0; i < length; ++i) {
        // No value is negative here, so an upper limit is enough. The second normalise can lift
        // values above it again: a descriptor with a single filled bin goes 1, 0.2, 1.
        if (descriptor[i] > kClip) {
            descriptor[i] = kClip;
        }
    }
    normalise(descriptor, length);
    return true;
}

bool GradientGrid::describe(const gaussian_pyramid& pyramid, const KeypointSet& in,
                            KeypointSet& out) {
    const size_t n = in.count();
    const FeaturePoint* points = in.points();
    // Input pixels per pixel of octave 0: 0.5 for the enlarged image, otherwise the decimation
    // step.
    const float f = pyramid.firstOctave == 0 ? 0.5f : static_cast<float>(pyramid.firstOctave);
    const int threads = internal::loopThreads();
    std::vector<KeypointSet> locals(static_cast<size_t>(threads));
    std::atomic<bool> failed{false};
    // Contiguous shares, merged in order below, keep the output order fixed.
    internal::parallelParts(n, threads, [&](size_t part, size_t begin, size_t end) {
        KeypointSet& local = locals[part];
        std::vector<float> descriptor(static_cast<size_t>(length));
        float angles[kMaxOrientations];
        if (!local.resize(0, static_cast<size_t>(length))) {
            failed = true;
        }
        for (size_t i = begin; i < end && !failed.load(std::memory_order_relaxed); ++i) {
            FeaturePoint p = points[i];
            if (p.octave < 0 || static_cast<size_t>(p.octave) >= pyramid.octaves.size()) {
                continue;
            }
            const pyramid_octave& octave = pyramid.octaves[static_cast<size_t>(p.octave)];
            // An octave that was never built has a count of 0, so its points are skipped before
            // planes is indexed.
            if (p.level < 0 || static_cast<size_t>(p.level) >= octave.count) {
                continue;
            }
            const float* plane = octave.planes[static_cast<size_t>(p.level)];
            const float s = 1.0f / (std::ldexp(1.0f, p.octave) * f);
            // Scales between pixel centres, not corners: with s = 0.25, x = 100.5 (pixel 100)
            // becomes 25.5, the centre of pixel 25.
            const float xo = (p.x - 0.5f) * s + 0.5f;
            const float yo = (p.y - 0.5f) * s + 0.5f;
            const float so = p.scale * s;
            const int count = orientations(plane, octave.stride, octave.width, octave.height, xo,
                                           yo, so, angles, kMaxOrientations);
            for (int k = 0; k < count; ++k) {
                p.orientation = angles[k];
                // A false from compute only drops this orientation, since its window is usually
                // wider than that of orientations; only a failed append ends the whole call. The
                // stored point keeps its input coordinates and scale.
                if (compute(plane, octave.stride, octave.width, octave.height, descriptor.data(),
                            xo, yo, so, angles[k]) &&
                    !local.append(p, descriptor.data())) {
                    failed = true;
                    break;
                }
            }
        }
    });
    // Returning here leaves `out` untouched; the failures further down leave it cleared or partly
    // filled.
    if (failed.load()) {
        return false;
    }
    // Every share is read before `out` (possibly `in`) is overwritten.
    const size_t width = in.width;
    const size_t height = in.height;
    out.clear();
    out.width = width;
    out.height = height;
    if (!out.resize(0, static_cast<size_t>(length))) {
        return false;
    }
    for (const KeypointSet& local : locals) {
        if (local.count() != 0 && !out.appendAll(local)) {
            return false;
        }
    }
    return true;
}

}  // namespace orb
