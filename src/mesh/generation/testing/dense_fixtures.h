#pragma once

// Dense clouds for the surface builders' tests: oriented points, an in-memory cloud holding them,
// and a sphere sampled with outward normals.

#include <algorithm>
#include <cmath>
#include <memory>
#include <sstream>
#include <vector>

#include "dense/storage/dense_cloud.h"
#include "dense/storage/dense_points.h"
#include "document/photos/meta_data.h"
#include "foundation/region.h"
#include "foundation/vector.h"

namespace orb::dense_fixtures {

using Input = DensePoints::InputPoint;

// A point of class 1 coloured (200, 100, 50).
inline Input oriented(double x, double y, double z, double nx, double ny, double nz) {
    Input p;
    p.position[0] = static_cast<float>(x);
    p.position[1] = static_cast<float>(y);
    p.position[2] = static_cast<float>(z);
    p.normal[0] = static_cast<float>(nx);
    p.normal[1] = static_cast<float>(ny);
    p.normal[2] = static_cast<float>(nz);
    p.colour[0] = 200;
    p.colour[1] = 100;
    p.colour[2] = 50;
    p.classByte = 1;
    return p;
}

// A dense cloud holding the points as an in-memory octree, quantised at `step`, with
// "dense_cloud/resolution" set to `resolution` (0: no metadata).
inline std::shared_ptr<DenseCloud> cloudOf(const std::vector<Input>& points, double step,
                                           double resolution) {
    Box3 box{1e30, 1e30, 1e30, -1e30, -1e30, -1e30};
    for (const Input& p : points) {
        for (int a = 0; a < 3; ++a) {
            box[a] = std::min<double>(box[a], p.position[a]);
            box[a + 3] = std::max<double>(box[a + 3], p.position[a]);
        }
    }
    if (points.empty()) {
        box = {0, 0, 0, 1, 1, 1};
    }
    auto octree = std::make_shared<DensePoints>();
    octree->init(box, step);
    octree->build(points, true);
    auto tile = std::make_shared<DenseCloud::Tile>();
    tile->points = octree;
    auto cloud = std::make_shared<DenseCloud>();
    cloud->addTile(tile);
    if (resolution != 0) {
        std::ostringstream text;
        text.precision(17);
        text << resolution;
        cloud->meta()->setValue("dense_cloud/resolution", text.str());
    }
    return cloud;
}

// A sphere of radius r about c, points on a Fibonacci spiral with outward normals.
inline std::vector<Input> spherePoints(const vector3<double>& c, double r, int n) {
    std::vector<Input> out;
    const double golden = M_PI * (3 - std::sqrt(5.0));
    for (int i = 0; i < n; ++i) {
        const double z = 1 - 2 * (i + 0.5) / n;
        const double s = std::sqrt(1 - z * z);
        const double x = std::cos(golden * i) * s;
        const double y = std::sin(golden * i) * s;
        out.push_back(oriented(c.x + r * x, c.y + r * y, c.z + r * z, x, y, z));
    }
    return out;
}

}  // namespace orb::dense_fixtures
