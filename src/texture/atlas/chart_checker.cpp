/*
 * Judges a flattened chart by tests of rising cost: finite coordinates, then the spread of the
 * texture-to-surface area ratio, then a raster that counts how often each cell is hit. The first
 * failed test ends the check. fill and overlap are written by the raster step alone, so after an
 * earlier return they keep their previous values.
 */
#include "texture/atlas/chart_checker.h"

#include "mesh/kernels/rasterizer.h"
#include "texture/atlas/chart_measures.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace orb::geom {
namespace {

constexpr std::size_t kFacesWithoutCheck = 10;
constexpr float kTinyFaceFraction = 0.001f;

// Counts how often a cell is covered, saturating at 255.
void countPixel(const RasterVertex&, const RasterContext&, const RasterPixel& pixel) {
    // Without the stop at 255 the 256th hit would wrap the byte to 0 and the cell would count as
    // uncovered.
    if (*pixel.color8 != 255) {
        ++*pixel.color8;
    }
}

// The absolute value makes a mirrored triangle measure the same as an unmirrored one, so flipped
// faces do not show in the scaling ratio.
float uvFaceArea(const Chart& chart, const ChartFace& face) {
    const ChartVertex& a = chart.vertices[face.v[0]];
    const ChartVertex& b = chart.vertices[face.v[1]];
    const ChartVertex& c = chart.vertices[face.v[2]];
    return 0.5f * std::fabs((b.u - a.u) * (c.v - a.v) - (b.v - a.v) * (c.u - a.u));
}

}  // namespace

bool ChartChecker::check(const Chart& chart, unsigned resolution) {
    for (const ChartVertex& vertex : chart.vertices) {
        if (!std::isfinite(vertex.u) || !std::isfinite(vertex.v)) {
            return false;
        }
    }
    const double ratio = scalingRatio(chart);
    if (chart.faces.size() <= kFacesWithoutCheck) {
        // A small chart is taken as flattened, unless a face of it lost its whole texture area
        // (or all did): such a face would get no texels at all.
        return std::isfinite(ratio);
    }
    // NaN compares false with maxScaling, so it needs the explicit finiteness test.
    if (!std::isfinite(ratio) || ratio > maxScaling) {
        return false;
    }
    coverage(chart, resolution);
    if (!std::isfinite(fill) || fill < minFillRatio || !std::isfinite(overlap)) {
        return false;
    }
    return overlap <= maxOverlap;
}

double ChartChecker::scalingRatio(const Chart& chart) const {
    float maxSurface = 0.0f, maxTexture = 0.0f;
    for (const ChartFace& face : chart.faces) {
        maxSurface = std::max(maxSurface, faceArea(chart, face));
        maxTexture = std::max(maxTexture, uvFaceArea(chart, face));
    }
    // Largest over smallest ratio; a face of no area in both spaces makes it 0 / 0.
    bool any = false;
    double smallest = 0.0, largest = 0.0;
    for (const ChartFace& face : chart.faces) {
        const float surface = faceArea(chart, face), texture = uvFaceArea(chart, face);
        // Both areas must be tiny to skip a face; one tiny in texture only is real distortion and
        // has to count.
        if (texture < kTinyFaceFraction * maxTexture && surface < kTinyFaceFraction * maxSurface) {
            continue;
        }
        const double ratio = double(texture) / double(surface);
        // std::min and std::max would drop a NaN ratio here, so it is returned at once.
        if (std::isnan(ratio)) {
            return ratio;
        }
        smallest = any ? std::min(smallest, ratio) : ratio;
        largest = any ? std::max(largest, ratio) : ratio;
        any = true;
    }
    return any ? largest / smallest : 0.0;
}

void ChartChecker::coverage(const Chart& chart, unsigned resolution) {
    const auto [lo, hi] = uvBounds(chart);
    const float width = hi.first - lo.first, height = hi.second - lo.second;
    if (width == 0.0f || height == 0.0f) {
        fill = 1.0;
        overlap = 0.0;
        return;
    }
    const auto R = float(resolution);
    std::uint64_t cols = resolution, rows = resolution;
    if (width > height) {
        // Bounds 4 wide and 1 high at resolution 256 get 256 x 64 cells. Bounds 1000 wide and 1
        // high get 0.256, truncated to no rows, and the fractions below become 0 / 0, which
        // check() rejects.
        rows = std::uint64_t(std::min(R, R * height / width));
    } else {
        cols = std::uint64_t(std::min(R, R * width / height));
    }
    std::vector<std::uint8_t> counts(cols * rows, 0);
    RasterTarget target;
    target.color8 = counts.data();
    target.width = cols;
    target.height = rows;
    target.channels = 1;
    const RasterContext context;
    for (const ChartFace& face : chart.faces) {
        RasterVertex corners[3];
        for (int k = 0; k < 3; ++k) {
            const ChartVertex& vertex = chart.vertices[face.v[k]];
            // The bounds map to -0.5 and cols - 0.5, which puts the centre of cell k at coordinate
            // k.
            corners[k][0] = float((double(vertex.u) - lo.first) * double(cols) / width - 0.5);
            corners[k][1] = float((double(vertex.v) - lo.second) * double(rows) / height - 0.5);
        }
        rasterizeTriangle(corners[0], corners[1], corners[2], context, target, countPixel);
    }
    std::uint64_t covered = 0, doubled = 0;
    for (std::uint8_t count : counts) {
        covered += count >= 1 ? 1 : 0;
        doubled += count >= 2 ? 1 : 0;
    }
    const double cells = double(cols * rows);
    fill = double(covered) / cells;
    overlap = double(doubled) / cells;
}

}  // namespace orb::geom
