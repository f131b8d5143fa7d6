/*
 * Turns a window of photo keys into closed outlines in map units. Orthomosaic::seamlines reads the
 * window, partitionOutlines scans it row by row for pixels where a run of equal keys starts, and
 * traceBoundary walks the pixel edges from there. Scan and walk share the visited flags: a walk
 * marks run starts that need no outline of their own, so scan order decides which area draws a
 * shared edge.
 */
#include "ortho/orthomosaic_seamlines.h"

#include <new>

#include "image/core/image.h"
#include "ortho/orthomosaic.h"

namespace orb {

namespace {

// Directions by neighbourhood case (bit 1 upper-left, 2 upper-right, 4 lower-right, 8
// lower-left hold the area); -1 stops, -2 is a saddle.
constexpr int kStepByCase[16] = {-1, 2, 3, 2, 0, -2, 3, 2, 1, 1, -2, 1, 0, 0, 3, -1};
// Unit move of each step code, with y growing downwards, so step 1 is (0, +1). The order must
// match the codes in kStepByCase.
constexpr int kDx[4] = {1, 0, -1, 0};
constexpr int kDy[4] = {0, 1, 0, -1};

}  // namespace

bool traceBoundary(const typed_image<unsigned int>& partition, typed_image<unsigned char>& visited,
                   std::int64_t i, std::int64_t j, std::vector<int>& chain) {
    chain.clear();
    const auto w = static_cast<std::int64_t>(partition.width);
    const auto h = static_cast<std::int64_t>(partition.height);
    if (i < 0 || j < 0 || i >= w || j >= h) {
        return false;
    }
    const unsigned int d = partition.at(i, j, 0);
    // Pixels outside the window never hold the area, so the window's border closes any area it
    // cuts.
    auto holds = [&](std::int64_t x, std::int64_t y) {
        return x >= 0 && y >= 0 && x < w && y < h && partition.at(x, y, 0) == d;
    };
    // Every edge of the window walked once each way bounds any closed boundary.
    const std::uint64_t longest = 4 * std::uint64_t(w + 1) * std::uint64_t(h + 1);
    std::int64_t px = i, py = j;
    int previous = -1;
    while (chain.size() <= longest) {
        int c = 0;
        c |= py >= 1 && px >= 1 && holds(px - 1, py - 1) ? 1 : 0;
        c |= py >= 1 && px < w && holds(px, py - 1) ? 2 : 0;
        c |= py < h && px < w && holds(px, py) ? 4 : 0;
        c |= py < h && px > 0 && holds(px - 1, py) ? 8 : 0;
        int step = kStepByCase[c];
        if (step == -1) {
            return false;
        }
        if (step == -2) {
            // Two pixels of the area meet only at this corner, so the walk stays with the one it
            // was following. In case 5, having come down the upper-left pixel's right edge, it
            // goes left; otherwise it goes right along the lower-right pixel's top.
            step = c == 5 ? (previous == 1 ? 2 : 0) : (previous == 2 ? 3 : 1);
        }
        // Going down, the marked pixel is the neighbour across the area's right edge; going up, it
        // is the area's own. At px == w there is nothing to mark.
        if (step == 1 && px < w) {
            visited.at(px, py, 0) = 1;
        } else if (step == 3 && px < w) {
            visited.at(px, py - 1, 0) = 1;
        }
        px += kDx[step];
        py += kDy[step];
        chain.push_back(step);
        previous = step;
        if (px == i && py == j) {
            return true;
        }
    }
    return false;
}

void partitionOutlines(const typed_image<unsigned int>& partition,
                       std::map<int, std::vector<PartitionOutline>>& outlines) {
    outlines.clear();
    (void)imageByteCount(partition.width, partition.height, 1, 1);  // bad_alloc on overflow
    typed_image<unsigned char> visited(partition.width, partition.height, 1);
    visited.clear();
    std::vector<int> chain;
    for (std::size_t j = 0; j < partition.height; ++j) {
        // No traced key equals -1, so a keyed pixel in column 0 counts as a run start.
        int previous = -1;
        for (std::size_t i = 0; i < partition.width; ++i) {
            const int v = static_cast<int>(partition.at(i, j, 0));
            if (v != -1 && v != previous && visited.at(i, j, 0) == 0) {
                (void)traceBoundary(partition, visited, static_cast<std::int64_t>(i),
                                    static_cast<std::int64_t>(j),
                                    chain);  // a cut chain still counts
                PartitionOutline outline{{static_cast<int>(i), static_cast<int>(j)}};
                vector2<int> at = outline.front();
                // Each run of equal steps becomes one vertex at its end: steps 0 0 1 1 2 2 3 3
                // from (0, 0) add (2, 0), (2, 2), (0, 2) and (0, 0).
                for (std::size_t k = 0; k < chain.size();) {
                    std::size_t run = k;
                    while (run < chain.size() && chain[run] == chain[k]) {
                        ++run;
                    }
                    const int m = static_cast<int>(run - k);
                    at = {at.x + m * kDx[chain[k]], at.y + m * kDy[chain[k]]};
                    outline.push_back(at);
                    k = run;
                }
                outlines[v].push_back(std::move(outline));
            }
            previous = v;
        }
    }
}

// Appends to outlines in signed key order without emptying it. Reading and tracing finish first,
// so if either throws, outlines is unchanged.
bool Orthomosaic::seamlines(std::uint64_t x, std::uint64_t y, std::uint64_t w, std::uint64_t h,
                            std::vector<std::vector<vector2<double>>>& outlines) const {
    typed_image<unsigned int> partition;
    readPartition(x, y, w, h, partition);
    std::map<int, std::vector<PartitionOutline>> traced;
    partitionOutlines(partition, traced);
    // Signed map units per pixel: sy is negative when top is greater than bottom.
    const double sx = (right - left) / static_cast<double>(widthPixels);
    const double sy = (bottom - top) / static_cast<double>(heightPixels);
    for (const auto& [key, list] : traced) {
        for (const PartitionOutline& outline : list) {
            std::vector<vector2<double>> converted;
            converted.reserve(outline.size());
            for (const vector2<int>& v : outline) {
                converted.push_back({left + static_cast<double>(v.x + static_cast<double>(x)) * sx,
                                     top + static_cast<double>(v.y + static_cast<double>(y)) * sy});
            }
            outlines.push_back(std::move(converted));
        }
    }
    return true;
}

}  // namespace orb
