/*
 * Makes small dense clouds in memory from plain point lists. gridPoints fills a regular lattice,
 * and denseCloudOf puts a list into one octree, wraps that in a single tile and lets the cloud
 * count its statistics. Bounds and the colour flag are set before the tile is added, so the count
 * runs on a finished octree.
 */
#include "formats/points/testing/dense_sources.h"

#include "foundation/progress.h"

namespace orb::testing {

std::shared_ptr<DenseCloud> denseCloudOf(const std::vector<DensePoints::InputPoint>& points,
                                         double step) {
    Box3 box = emptyBox();
    for (const DensePoints::InputPoint& p : points) {
        addToBox(box, {p.position[0], p.position[1], p.position[2]});
    }
    // An empty list leaves the box empty; a zero-size box at the origin then serves both init and
    // the bounds.
    if (isEmptyBox(box)) {
        box = {0, 0, 0, 0, 0, 0};
    }
    auto octree = std::make_shared<DensePoints>();
    octree->init(box, step);
    if (!points.empty()) {
        octree->build(points, true);
    }
    octree->bounds = box;
    octree->hasColours = true;
    auto tile = std::make_shared<DenseCloud::Tile>();
    tile->points = octree;
    auto cloud = std::make_shared<DenseCloud>();
    cloud->addTile(tile);
    cloud->updateStatistics(ProgressCallback());
    return cloud;
}

std::vector<DensePoints::InputPoint> gridPoints(int n, double spacing, int classCount,
                                                double origin) {
    std::vector<DensePoints::InputPoint> out;
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) {
            for (int k = 0; k < n; ++k) {
                DensePoints::InputPoint p;
                p.position[0] = static_cast<float>(origin + i * spacing);
                p.position[1] = static_cast<float>(origin + j * spacing);
                p.position[2] = static_cast<float>(origin + k * spacing);
                p.normal[2] = 1;
                // The casts keep the low eight bits: i = 26 gives 260, stored as 4.
                p.colour[0] = static_cast<std::uint8_t>(10 * i);
                p.colour[1] = static_cast<std::uint8_t>(20 * j);
                p.colour[2] = static_cast<std::uint8_t>(30 * k);
                // classCount must not be 0. With classCount 3, the point (1, 1, 1) gets 3 % 3 = 0.
                p.classByte = static_cast<std::uint8_t>((i + j + k) % classCount);
                out.push_back(p);
            }
        }
    }
    return out;
}

}  // namespace orb::testing
