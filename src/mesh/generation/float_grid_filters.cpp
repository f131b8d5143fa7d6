#include "mesh/generation/float_grid_filters.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>
#include <vector>

#include "dense/stereo/disparity_filters.h"
#include "foundation/block_pool.h"
#include "foundation/parallel_for.h"

namespace orb {

namespace {

inline void sortPair(float& a, float& b) {
    if (a > b) {
        std::swap(a, b);
    }
}

// Selection networks: each leaves the median of its values at the returned position.
float median5(float* p) {
    sortPair(p[0], p[1]);
    sortPair(p[3], p[4]);
    sortPair(p[0], p[3]);
    sortPair(p[1], p[4]);
    sortPair(p[1], p[2]);
    sortPair(p[2], p[3]);
    sortPair(p[1], p[2]);
    return p[2];
}

float median7(float* p) {
    sortPair(p[0], p[5]);
    sortPair(p[0], p[3]);
    sortPair(p[1], p[6]);
    sortPair(p[2], p[4]);
    sortPair(p[0], p[1]);
    sortPair(p[3], p[5]);
    sortPair(p[2], p[6]);
    sortPair(p[2], p[3]);
    sortPair(p[3], p[6]);
    sortPair(p[4], p[5]);
    sortPair(p[1], p[4]);
    sortPair(p[1], p[3]);
    sortPair(p[3], p[4]);
    return p[3];
}

float median9(float* p) {
    sortPair(p[1], p[2]);
    sortPair(p[4], p[5]);
    sortPair(p[7], p[8]);
    sortPair(p[0], p[1]);
    sortPair(p[3], p[4]);
    sortPair(p[6], p[7]);
    sortPair(p[1], p[2]);
    sortPair(p[4], p[5]);
    sortPair(p[7], p[8]);
    sortPair(p[0], p[3]);
    sortPair(p[5], p[8]);
    sortPair(p[4], p[7]);
    sortPair(p[3], p[6]);
    sortPair(p[1], p[4]);
    sortPair(p[2], p[5]);
    sortPair(p[4], p[7]);
    sortPair(p[4], p[2]);
    sortPair(p[6], p[4]);
    sortPair(p[4], p[2]);
    return p[4];
}

// The three unfiltered rows around the row being filtered.
struct WindowRows {
    const float* above;
    const float* own;
    const float* below;
};

// Collects the valid values of the window of column x in ring-slot order (see the header) into
// v and returns their count.
int collectWindow(const WindowRows& rows, std::size_t width, std::size_t x, float noData,
                  std::array<float, 9>& v) {
    int k = 0;
    for (std::size_t slot = 0; slot < 3; ++slot) {
        // Column x - 1 + ((slot - x) mod 3) sits in this slot.
        const std::size_t shift = (slot + 3 - x % 3) % 3;
        if (x + shift == 0 || x + shift - 1 >= width) {
            continue;
        }
        const std::size_t c = x + shift - 1;
        for (const float* row : {rows.above, rows.own, rows.below}) {
            const float value = row[c];
            if (value != noData) {
                v[k++] = value;
            }
        }
    }
    return k;
}

// Median of the first k (k odd) or k - 1 (k even) values; k >= 5.
float windowMedian(std::array<float, 9>& v, int k) {
    const int m = (k % 2 == 1) ? k : k - 1;
    return m == 5 ? median5(v.data()) : (m == 7 ? median7(v.data()) : median9(v.data()));
}

// Runs cellFn(rows, x, out) for every cell, writing the grid row by row, each cell seeing only
// unfiltered values: the rows around every part's block are copied before any part starts.
template <class CellFn>
void filterRows(float* data, std::size_t width, std::size_t height, float noData, CellFn&& cellFn) {
    const int parts = static_cast<int>(std::min<std::size_t>(
        height, static_cast<std::size_t>(std::max(1, internal::loopThreads()))));
    const std::vector<float> emptyRow(width, noData);
    // Per part: the unfiltered row above its block and the one below (empty at the grid's edges).
    std::vector<float> edges(2 * width * static_cast<std::size_t>(parts));
    for (int part = 0; part < parts; ++part) {
        const internal::IndexRange r = internal::staticPart(height, parts, part);
        float* above = edges.data() + 2 * width * static_cast<std::size_t>(part);
        const float* src = r.begin > 0 ? data + (r.begin - 1) * width : emptyRow.data();
        std::copy(src, src + width, above);
        src = r.end < height ? data + r.end * width : emptyRow.data();
        std::copy(src, src + width, above + width);
    }
    internal::parallelParts(height, parts,
                            [&](std::size_t part, std::size_t begin, std::size_t end) {
                                const float* edge = edges.data() + 2 * width * part;
                                std::vector<float> previous(edge, edge + width), current(width);
                                std::array<float, 9> v{};
                                for (std::size_t y = begin; y < end; ++y) {
                                    float* row = data + y * width;
                                    std::copy(row, row + width, current.begin());
                                    const WindowRows rows{previous.data(), current.data(),
                                                          y + 1 < end ? row + width : edge + width};
                                    for (std::size_t x = 0; x < width; ++x) {
                                        row[x] = cellFn(rows, x, v, current[x]);
                                    }
                                    std::swap(previous, current);
                                }
                            });
}

}  // namespace

void filterMedianGrid(float* data, std::size_t width, std::size_t height, float noData) {
    if (data == nullptr || width == 0 || height == 0) {
        return;
    }
    filterRows(data, width, height, noData,
               [&](const WindowRows& rows, std::size_t x, std::array<float, 9>& v, float) {
                   const int k = collectWindow(rows, width, x, noData, v);
                   return k >= 5 ? windowMedian(v, k) : noData;
               });
}

void filterMedianOutliers(float* data, std::size_t width, std::size_t height, float noData,
                          float threshold) {
    if (data == nullptr || width == 0 || height == 0) {
        return;
    }
    filterRows(data, width, height, noData,
               [&](const WindowRows& rows, std::size_t x, std::array<float, 9>& v, float own) {
                   const int k = collectWindow(rows, width, x, noData, v);
                   if (k < 5) {
                       return own;
                   }
                   const float m = windowMedian(v, k);
                   return (own != noData && std::abs(own - m) <= threshold) ? own : m;
               });
}

void fillSmallHoles(float* data, std::size_t width, std::size_t height, std::uint64_t holeSizeLimit,
                    float threshold) {
    if (data == nullptr || width == 0 || height == 0) {
        return;
    }
    // Margins wider than the grid change nothing (every window then spans the whole grid), so the
    // margin is held to the grid's size and a huge limit cannot size the tiles beyond it.
    const std::uint64_t margin =
        std::min<std::uint64_t>(holeSizeLimit / 2 + holeSizeLimit % 2, std::max(width, height));
    const auto d = static_cast<std::size_t>(margin);
    const std::size_t tile = std::max<std::size_t>(10 * d, 1000);
    const std::size_t bufferWidth = std::min(width, tile + 2 * d);
    const std::size_t bufferHeight = std::min(height, tile + 2 * d);
    std::vector<float> buffer(bufferWidth * bufferHeight);
    RegionFilter filter(threshold, RegionSimilarity::Difference);
    for (std::size_t ty = 0; ty * tile < height; ++ty) {
        const std::size_t y0 = ty * tile > d ? ty * tile - d : 0;
        const std::size_t y1 = std::min(height, (ty + 1) * tile + d);
        for (std::size_t tx = 0; tx * tile < width; ++tx) {
            const std::size_t x0 = tx * tile > d ? tx * tile - d : 0;
            const std::size_t x1 = std::min(width, (tx + 1) * tile + d);
            const std::size_t w = x1 - x0, h = y1 - y0;
            for (std::size_t y = 0; y < h; ++y) {
                const float* src = data + (y0 + y) * width + x0;
                std::copy(src, src + w, buffer.data() + y * w);
            }
            (void)filter.resize(w, h);  // throws on exhaustion, else always true
            (void)filter.apply(buffer.data(), holeSizeLimit, kEmptyHeight);  // always true
            for (std::size_t y = 0; y < h; ++y) {
                const float* src = buffer.data() + y * w;
                std::copy(src, src + w, data + (y0 + y) * width + x0);
            }
        }
    }
}

}  // namespace orb
