#include "mesh/generation/height_field_mesher.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <vector>

#include "foundation/block_pool.h"
#include "foundation/elapsed.h"
#include "foundation/exceptions.h"
#include "foundation/log.h"
#include "foundation/parallel_for.h"
#include "foundation/progress.h"
#include "image/processing/distance_transform.h"
#include "mesh/generation/float_grid_filters.h"

namespace orb {

namespace {

// Rows of a level handed to a thread at a time.
constexpr std::size_t kRowsPerChunk = 10;
// Seed of the distance transform for coarse cells without data.
constexpr float kFarSeed = 1e6f;

// Position of cell (i, j) of a w x h level, scaled to cells.
HoleTriangulation::Vertex cellPosition(std::size_t i, std::size_t j, std::size_t w, std::size_t h,
                                       double s, const GridBounds& b) {
    HoleTriangulation::Vertex v;
    v.x = static_cast<float>(
        (static_cast<double>(i) / static_cast<double>(w) * (b.xmax - b.xmin) + b.xmin) * s);
    v.y = static_cast<float>(
        (static_cast<double>(j) / static_cast<double>(h) * (b.ymax - b.ymin) + b.ymin) * s);
    return v;
}

// Bilinear sample of a cw-wide coarse array at fine cell (i, j), in double; the coarse size
// guarantees the four samples exist. With `needAll`, empty when any sample is kEmptyHeight.
bool bilinear(const std::vector<float>& c, std::size_t cw, std::size_t i, std::size_t j,
              bool needAll, double& value) {
    const std::size_t k = i / 2, m = j / 2;
    const double fu = (i % 2) * 0.5, fv = (j % 2) * 0.5;
    const double c00 = c[m * cw + k], c10 = c[m * cw + k + 1];
    const double c01 = c[(m + 1) * cw + k], c11 = c[(m + 1) * cw + k + 1];
    if (needAll) {
        for (const float* f :
             {&c[m * cw + k], &c[m * cw + k + 1], &c[(m + 1) * cw + k], &c[(m + 1) * cw + k + 1]}) {
            if (*f == kEmptyHeight) {
                return false;
            }
        }
    }
    value = c00 * (1 - fu) * (1 - fv) + c10 * fu * (1 - fv) + c01 * (1 - fu) * fv + c11 * fu * fv;
    return true;
}

struct CoarseSize {
    std::size_t w, h;
};

CoarseSize coarseSize(std::size_t w, std::size_t h) {
    return {(w + 3) / 2, (h + 3) / 2};
}

// For each coarse cell, fn(k, m, values of its fine cells inside the level, count).
template <class Fn>
void forCoarseCells(const float* level, std::size_t w, std::size_t h, CoarseSize c, Fn&& fn) {
    internal::parallelForEach(c.h, [&](std::size_t m) {
        for (std::size_t k = 0; k < c.w; ++k) {
            float values[4];
            int n = 0;
            for (std::size_t j = 2 * m; j < std::min(h, 2 * m + 2); ++j) {
                for (std::size_t i = 2 * k; i < std::min(w, 2 * k + 2); ++i) {
                    values[n++] = level[j * w + i];
                }
            }
            fn(k, m, values, n);
        }
    });
}

// Squared distances, in coarse cells, to the nearest coarse cell holding data.
std::vector<float> coarseDistances(const float* level, std::size_t w, std::size_t h, CoarseSize c) {
    std::vector<float> d(c.w * c.h);
    forCoarseCells(level, w, h, c, [&](std::size_t k, std::size_t m, const float* v, int n) {
        const bool hasData = std::any_of(v, v + n, [](float x) { return x != kEmptyHeight; });
        d[m * c.w + k] = hasData ? 0.0f : kFarSeed;
    });
    if (distanceTransform(d.data(), c.w * sizeof(float), c.w, c.h) == 0) {
        throw std::bad_alloc();
    }
    return d;
}

// The interpolated height of one cell from the top-level heights at its natural neighbours.
bool interpolateCell(NaturalNeighbourInterpolator& nn, const float* heights,
                     const HoleTriangulation& tri, const HoleTriangulation::Vertex& at,
                     std::int32_t start, float& out) {
    if (!nn.weights(at.x, at.y, start)) {
        return false;
    }
    double sum = 0, weighted = 0;
    for (const auto& w : nn.result()) {
        const std::int64_t tag = tri.vertices()[static_cast<std::size_t>(w.vertex)].tag;
        if (tag < 0) {
            continue;  // frame corners carry no height
        }
        sum += w.weight;
        weighted += w.weight * static_cast<double>(heights[tag]);
    }
    if (sum == 0) {
        return false;
    }
    out = static_cast<float>(weighted / sum);
    return true;
}

}  // namespace

void HeightFieldMesher::interpolateLevel(const HoleTriangulation& triangulation,
                                         const float* heights, float* level, std::size_t w,
                                         std::size_t h, double scale, const GridBounds& bounds,
                                         const ProgressCallback& progress,
                                         std::size_t largeLevelSum) {
    const CoarseSize cs = coarseSize(w, h);
    // Halving stops shrinking a level at 3 x 3 cells; a limit that small must not recurse forever.
    const bool large = w + h > largeLevelSum && cs.w + cs.h < w + h;
    std::vector<float> coarse;
    if (large) {
        coarse = coarseDistances(level, w, h, cs);
    }
    ExceptionHolder holder;
    std::mutex counters;
    std::uint64_t failures = 0;
    std::size_t rowsDone = 0;
    const int threads = internal::loopThreads();
    std::vector<std::unique_ptr<NaturalNeighbourInterpolator>> scratch(
        static_cast<std::size_t>(std::max(1, threads)));
    internal::parallelForSlots(h, kRowsPerChunk, threads, [&](std::size_t j, int slot) {
        runCapturing(holder, [&] {
            auto& nn = scratch[static_cast<std::size_t>(slot)];
            if (!nn) {
                nn = std::make_unique<NaturalNeighbourInterpolator>(triangulation);
            }
            std::uint64_t rowFailures = 0;
            // Each walk starts where the row's previous one ended: short walks, and the same
            // start for a cell whichever thread takes its row.
            std::int32_t start = 0;
            for (std::size_t i = 0; i < w; ++i) {
                float& cell = level[j * w + i];
                if (cell != kEmptyHeight) {
                    continue;
                }
                if (large) {
                    double distance = 0;
                    (void)bilinear(coarse, cs.w, i, j, false, distance);  // always sampled
                    if (static_cast<float>(distance) > kNearDistance) {
                        continue;  // far from the data: the coarser level fills it
                    }
                }
                const HoleTriangulation::Vertex at = cellPosition(i, j, w, h, scale, bounds);
                if (!interpolateCell(*nn, heights, triangulation, at, start, cell)) {
                    ++rowFailures;
                }
                start = nn->lastTriangle();
            }
            std::lock_guard lock(counters);
            failures += rowFailures;
            ++rowsDone;
            progress.setProgress(static_cast<double>(rowsDone) * 50.0 / static_cast<double>(h));
        });
    });
    rethrowCaptured(holder);
    if (failures > 0) {
        logOut() << failures << " interpolations failed" << std::endl;
    }
    if (!large) {
        return;
    }
    // The distances are spent: the coarse array now takes the level's heights, a coarse cell the
    // mean of its fine cells when all of them hold heights.
    forCoarseCells(level, w, h, cs, [&](std::size_t k, std::size_t m, const float* v, int n) {
        double sum = 0;
        bool full = n > 0;
        for (int q = 0; q < n; ++q) {
            full = full && v[q] != kEmptyHeight;
            sum += v[q];
        }
        coarse[m * cs.w + k] = full ? static_cast<float>(sum / n) : kEmptyHeight;
    });
    const ProgressAdaptor coarser(progress, 50, 90);
    interpolateLevel(triangulation, heights, coarse.data(), cs.w, cs.h, scale, bounds, coarser,
                     largeLevelSum);
    internal::parallelForEach(h, [&](std::size_t j) {
        for (std::size_t i = 0; i < w; ++i) {
            float& cell = level[j * w + i];
            double value = 0;
            if (cell == kEmptyHeight && bilinear(coarse, cs.w, i, j, true, value)) {
                cell = static_cast<float>(value);
            }
        }
    });
}

namespace {

// Inserts the border cells of the grid (cells with a height beside an empty 4-neighbour), row by
// row, each walk starting at the newest triangle; returns the number refused.
std::uint64_t insertBorderCells(HoleTriangulation& tri, const float* grid, std::size_t width,
                                std::size_t height, double s, const GridBounds& b,
                                const ProgressCallback& progress) {
    std::uint64_t refused = 0;
    const auto empty = [&](std::size_t i, std::size_t j) {
        return grid[j * width + i] == kEmptyHeight;
    };
    for (std::size_t j = 0; j < height; ++j) {
        for (std::size_t i = 0; i < width; ++i) {
            if (empty(i, j)) {
                continue;
            }
            const bool border = (i > 0 && empty(i - 1, j)) || (i + 1 < width && empty(i + 1, j)) ||
                                (j > 0 && empty(i, j - 1)) || (j + 1 < height && empty(i, j + 1));
            if (!border) {
                continue;
            }
            HoleTriangulation::Vertex v = cellPosition(i, j, width, height, s, b);
            v.tag = static_cast<std::int64_t>(j * width + i);
            const auto newest =
                static_cast<std::int32_t>(std::max<std::size_t>(tri.triangles().size(), 1) - 1);
            if (!tri.insert(v, newest)) {
                ++refused;
            }
        }
        progress.setProgress(static_cast<double>(j) * 20.0 / static_cast<double>(height));
    }
    return refused;
}

}  // namespace

void HeightFieldMesher::interpolateGrid(float* grid, std::size_t width, std::size_t height,
                                        const GridBounds& bounds,
                                        const ProgressCallback& progress) {
    const auto start = std::chrono::steady_clock::now();
    const double dx = bounds.xmax - bounds.xmin, dy = bounds.ymax - bounds.ymin;
    if (!std::isfinite(dx) || !std::isfinite(dy) || !(dx > 0) || !(dy > 0)) {
        throw std::invalid_argument("Empty grid bounds");
    }
    if (grid == nullptr || width == 0 || height == 0) {
        return;
    }
    const double s = (static_cast<double>(width) / dx + static_cast<double>(height) / dy) / 2.0;
    HoleTriangulation tri;
    // Frame corners half the extent beyond every side, so that every cell lies inside the hull.
    const double hx = dx / 2, hy = dy / 2;
    const double corners[4][2] = {{bounds.xmin - hx, bounds.ymin - hy},
                                  {bounds.xmin - hx, bounds.ymax + hy},
                                  {bounds.xmax + hx, bounds.ymin - hy},
                                  {bounds.xmax + hx, bounds.ymax + hy}};
    for (int c = 0; c < 4; ++c) {
        const HoleTriangulation::Vertex v{static_cast<float>(corners[c][0] * s),
                                          static_cast<float>(corners[c][1] * s), -1 - c};
        (void)tri.insert(v, 0);  // four distinct corners of a rectangle are always taken
    }
    const std::uint64_t refused = insertBorderCells(tri, grid, width, height, s, bounds, progress);
    if (refused > 0) {
        logOut() << refused << " vertices rejected" << std::endl;
    }
    logOut() << "constructed triangulation from " << tri.vertices().size() << " vertices, "
             << tri.triangles().size() << " faces" << std::endl;
    const ProgressAdaptor levels(progress, 20, 100);
    interpolateLevel(tri, grid, grid, width, height, s, bounds, levels);
    logOut() << "grid interpolated in " << internal::secondsSince(start) << " sec" << std::endl;
}

}  // namespace orb
