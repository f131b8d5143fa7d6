// The tie-point height filter and spacing estimate of PointElevationSource, and the camera
// coverage filter of height grids.

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "foundation/elapsed.h"
#include "foundation/exceptions.h"
#include "foundation/log.h"
#include "foundation/parallel_for.h"
#include "mesh/generation/elevation_source.h"
#include "mesh/generation/float_grid_filters.h"
#include "mesh/kernels/kd_tree.h"

namespace orb {

namespace {

// Both neighbour counts include the queried point itself, because the points searched for are the
// points the tree was built from.
constexpr std::size_t kHeightNeighbours = 9;
constexpr std::size_t kSpacingNeighbours = 16;
constexpr std::size_t kLeafSize = 16;
constexpr int kMaxTreeDepth = 64;
constexpr std::size_t kPointsPerChunk = 10;
constexpr std::size_t kCoverageBlock = 512;

// The neighbours of a query sorted nearest first (ties: lower index first).
void sortedNeighbours(const KdTree& tree, const std::vector<vector3<float>>& points,
                      const vector3<float>& query, std::size_t k,
                      std::vector<KdTree::Neighbour>& out) {
    tree.nearestNeighbours(points, query, out, k);
    // The order matters to filterPointHeights, which reads a prefix of the list as the nearest
    // points. estimateSpacing sums over the whole list and so calls the tree directly, without a
    // sort.
    std::sort(out.begin(), out.end());
}

}  // namespace

bool PointElevationSource::filterPointHeights(std::vector<vector3<float>>& points) {
    const auto start = internal::StageClock::now();
    logOut() << "filtering point cloud... " << std::flush;
    if (points.empty()) {
        return false;
    }
    // Zeroing z makes the search measure distance in x and y only. Index i names the same point in
    // `plane` and in `points`, so a neighbour found in the plane leads straight to its height.
    std::vector<vector3<float>> plane(points.size());
    for (std::size_t i = 0; i < points.size(); ++i) {
        plane[i] = {points[i].x, points[i].y, 0.0f};
    }
    KdTree tree;
    if (!tree.build(plane, kLeafSize, kMaxTreeDepth)) {
        return false;
    }
    std::vector<float> heights(points.size());
    const int threads = internal::loopThreads();
    struct Scratch {
        std::vector<KdTree::Neighbour> found;
        std::vector<float> z;
    };
    // One set of buffers per worker slot lets the loop reuse memory without locking; the lower
    // bound of 1 keeps slot 0 valid.
    std::vector<Scratch> scratch(std::size_t(std::max(1, threads)));
    internal::parallelForSlots(
        points.size(), kPointsPerChunk, threads, [&](std::size_t i, int slot) {
            Scratch& s = scratch[std::size_t(slot)];
            sortedNeighbours(tree, plane, plane[i], kHeightNeighbours, s.found);
            // The median of the first 2 ceil(m / 2) - 1 nearest: of an even count the farthest is
            // left out.
            const std::size_t d = (s.found.size() + 1) / 2;
            s.z.clear();
            // With 9 neighbours d is 5, so 9 heights are read and the median is at index 4; with 4
            // neighbours d is 2, so the 3 nearest are read and the median is at index 1. `found`
            // must hold at least one entry, since d = 0 would wrap the unsigned bound.
            for (std::size_t k = 0; k < 2 * d - 1; ++k) {
                s.z.push_back(points[s.found[k].second].z);
            }
            std::nth_element(s.z.begin(), s.z.begin() + std::ptrdiff_t(d - 1), s.z.end());
            heights[i] = s.z[d - 1];
        });
    // Written back only after the loop has ended: the workers read the z of neighbouring points,
    // so replacing heights in place would race and make the result depend on the visiting order.
    for (std::size_t i = 0; i < points.size(); ++i) {
        points[i].z = heights[i];
    }
    logOut() << "done in " << internal::secondsSince(start) << " sec" << std::endl;
    return true;
}

// Distances here are taken in x, y and z, unlike in filterPointHeights, so the heights passed in
// affect the result.
double PointElevationSource::estimateSpacing(const std::vector<vector3<float>>& points) {
    if (points.empty()) {
        throw std::runtime_error("Empty point cloud");
    }
    KdTree tree;
    if (!tree.build(points, kLeafSize, kMaxTreeDepth)) {
        throw std::bad_alloc();
    }
    std::vector<float> spacing(points.size());
    const int threads = internal::loopThreads();
    std::vector<std::vector<KdTree::Neighbour>> scratch(std::size_t(std::max(1, threads)));
    internal::parallelForSlots(
        points.size(), kPointsPerChunk, threads, [&](std::size_t i, int slot) {
            auto& found = scratch[std::size_t(slot)];
            tree.nearestNeighbours(points, points[i], found, kSpacingNeighbours);
            double sum = 0;
            for (const KdTree::Neighbour& n : found) {
                sum += double(n.first);
            }
            // For the four corners of a unit square each point finds squared distances 0, 1, 1 and
            // 2: the sum is 4, sqrt(6.283 * 4) is about 5.01, and divided by 4 the spacing is
            // about 1.25.
            spacing[i] =
                found.empty() ? 0.0f : float(std::sqrt(6.283 * sum) / double(found.size()));
        });
    const auto median = spacing.begin() + std::ptrdiff_t(spacing.size() / 2);
    // This reorders `spacing`, whose entries no longer match the points afterwards. Of 4 values
    // the third smallest is returned.
    std::nth_element(spacing.begin(), median, spacing.end());
    return *median;
}

void filterByCameraCoverage(float* grid, std::size_t width, std::size_t height, const Chunk& chunk,
                            const CoordinateTransform& transform, const vector2<double>& min,
                            const vector2<double>& max, int minCount, float noData) {
    if (grid == nullptr) {
        throw null_image();
    }
    // Holding shared pointers here keeps the cameras alive while the blocks work with raw pointers
    // to them.
    std::vector<std::shared_ptr<CameraBase>> cameras;
    for (const std::shared_ptr<CameraBase>& camera : chunk.cameras()) {
        if (camera && camera->hasTransform() && camera->sensor()) {
            cameras.push_back(camera);
        }
    }
    const double px = (max.x - min.x) / double(width), py = (max.y - min.y) / double(height);
    const auto chunkPoint = [&](double x, double y, double z) {
        return transform.inverseTransformPoint({x, y, z});
    };
    // Rounded up, so a width of 1000 gives 2 block columns, the second 488 cells wide. Blocks
    // share no cell, which lets the workers write to the grid without locks.
    const std::size_t bw = (width + kCoverageBlock - 1) / kCoverageBlock;
    const std::size_t bh = (height + kCoverageBlock - 1) / kCoverageBlock;
    internal::parallelFor(bw * bh, 1, internal::loopThreads(), [&](std::size_t b) {
        const std::size_t i0 = (b % bw) * kCoverageBlock, j0 = (b / bw) * kCoverageBlock;
        const std::size_t i1 = std::min(width, i0 + kCoverageBlock);
        const std::size_t j1 = std::min(height, j0 + kCoverageBlock);
        // Starts as an inverted range, and a block without heights leaves it so. `noData` must
        // equal the value of the grid's empty cells exactly, or they would count as heights and
        // stretch the box.
        float zlo = kEmptyHeight, zhi = -kEmptyHeight;
        for (std::size_t j = j0; j < j1; ++j) {
            for (std::size_t i = i0; i < i1; ++i) {
                const float z = grid[j * width + i];
                if (z != noData) {
                    zlo = std::min(zlo, z), zhi = std::max(zhi, z);
                }
            }
        }
        if (zlo > zhi) {
            return;  // nothing to count
        }
        // The block's box in chunk coordinates, for the cameras worth asking.
        Box3 box = emptyBox();
        // The bits of k choose the corner: k = 5 takes i1, j0 and zhi. Cell edges rather than
        // centres are used, and each corner is transformed, since a rotation can put the extremes
        // at different corners.
        for (int k = 0; k < 8; ++k) {
            addToBox(box, chunkPoint(min.x + double((k & 1) ? i1 : i0) * px,
                                     min.y + double((k & 2) ? j1 : j0) * py, (k & 4) ? zhi : zlo));
        }
        Region region;
        region.center = {(box[0] + box[3]) / 2, (box[1] + box[4]) / 2, (box[2] + box[5]) / 2};
        region.size = {box[3] - box[0], box[4] - box[1], box[5] - box[2]};
        std::vector<const CameraBase*> seeing;
        // A camera rejected here is not asked again for this block, so seesBox decides for every
        // cell in it.
        for (const auto& camera : cameras) {
            if (camera->seesBox(region, 0)) {
                seeing.push_back(camera.get());
            }
        }
        for (std::size_t j = j0; j < j1; ++j) {
            for (std::size_t i = i0; i < i1; ++i) {
                float& z = grid[j * width + i];
                if (z == noData) {
                    continue;
                }
                const vector3<double> p =
                    chunkPoint(min.x + (double(i) + 0.5) * px, min.y + (double(j) + 0.5) * py, z);
                int count = 0;
                // Counting stops once minCount is reached. A minCount of 0 or less keeps every
                // height, while a block seen by 2 cameras loses all its heights when minCount is
                // 3.
                for (std::size_t c = 0; c < seeing.size() && count < minCount; ++c) {
                    count += seeing[c]->projectVisible(p, 0) ? 1 : 0;
                }
                if (count < minCount) {
                    z = noData;
                }
            }
        }
    });
}

}  // namespace orb
