#pragma once

// Synthetic terrain for the height-field mesher's tests: a smooth surface with a cliff, sampled
// with noise on a jittered grid (holes cut out), placed in a tilted region; the height of a
// mesh at a point of the region's frame, to measure its vertical error; and cameras looking down.

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "camera/calibration.h"
#include "document/components/mesh.h"
#include "document/components/point_cloud.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/sensor.h"
#include "foundation/matrix.h"
#include "foundation/region.h"
#include "foundation/vector.h"
#include "mesh/generation/testing/dense_fixtures.h"

namespace orb::terrain_fixtures {

// Where the cliff stands (x in the region frame) and how high it is.
inline constexpr double kCliffX = 0.5;
inline constexpr double kCliffHeight = 0.25;

// The generating function: rolling ground plus a cliff at x = kCliffX.
inline double terrain(double x, double y) {
    return 0.15 * std::sin(1.3 * x + 0.4) * std::cos(1.1 * y) + 0.05 * x +
           (x > kCliffX ? kCliffHeight : 0.0);
}

// A disc cut out of the data.
struct Hole {
    double x, y, radius;
    bool contains(double px, double py, double margin = 0) const {
        return std::hypot(px - x, py - y) < radius - margin;
    }
};

// A region of size 3 x 2.4 x 2, turned 25 degrees about z and tilted 10 degrees about x.
inline Region tiltedRegion() {
    const double a = 25 * M_PI / 180, b = 10 * M_PI / 180;
    const Matrix3x3 rz{{std::cos(a), -std::sin(a), 0, std::sin(a), std::cos(a), 0, 0, 0, 1}};
    const Matrix3x3 rx{{1, 0, 0, 0, std::cos(b), -std::sin(b), 0, std::sin(b), std::cos(b)}};
    Region region;
    region.rot = rz * rx;
    region.center = {0.4, -0.3, 0.2};
    region.size = {3.0, 2.4, 2.0};
    return region;
}

// Region-frame point to chunk coordinates and back.
inline vector3<double> toChunk(const Region& r, const vector3<double>& p) {
    const vector3<double> q = r.rot * p;
    return {q.x + r.center.x, q.y + r.center.y, q.z + r.center.z};
}
inline vector3<double> toRegion(const Region& r, const vector3<double>& p) {
    const vector3<double> d{p.x - r.center.x, p.y - r.center.y, p.z - r.center.z};
    Matrix3x3 t;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            t(i, j) = r.rot(j, i);
        }
    }
    return t * d;
}

// Terrain points over the region and a margin, on a jittered grid of `spacing`, heights with
// Gaussian noise of `noise`, none inside the holes; chunk coordinates.
inline std::vector<vector3<double>> terrainSamples(const Region& region, double spacing,
                                                   double noise, const std::vector<Hole>& holes,
                                                   std::uint32_t seed = 7) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> jitter(-0.5 * spacing, 0.5 * spacing);
    std::normal_distribution<double> height(0.0, noise);
    std::vector<vector3<double>> out;
    const double hx = region.size.x / 2 + 2 * spacing, hy = region.size.y / 2 + 2 * spacing;
    for (double y = -hy; y <= hy; y += spacing) {
        for (double x = -hx; x <= hx; x += spacing) {
            const double px = x + jitter(rng), py = y + jitter(rng);
            bool cut = false;
            for (const Hole& h : holes) {
                cut = cut || h.contains(px, py);
            }
            const double dz = height(rng);
            if (!cut) {
                out.push_back(toChunk(region, {px, py, terrain(px, py) + dz}));
            }
        }
    }
    return out;
}

// The samples as a dense cloud (normals along the region's z) of the given resolution.
inline std::shared_ptr<DenseCloud> terrainCloud(const Region& region,
                                                const std::vector<vector3<double>>& samples,
                                                double resolution, std::uint8_t pointClass = 1) {
    std::vector<dense_fixtures::Input> points;
    points.reserve(samples.size());
    for (const vector3<double>& p : samples) {
        points.push_back(dense_fixtures::oriented(p.x, p.y, p.z, region.rot(0, 2), region.rot(1, 2),
                                                  region.rot(2, 2)));
        points.back().classByte = pointClass;
    }
    return dense_fixtures::cloudOf(points, resolution / 64, resolution);
}

// The samples as valid tie points.
inline std::shared_ptr<PointCloud> terrainTiePoints(const std::vector<vector3<double>>& samples) {
    auto holder = std::make_shared<PointCloud::Points>();
    for (std::size_t i = 0; i < samples.size(); ++i) {
        PointCloud::Point p;
        p.coord[0] = float(samples[i].x);
        p.coord[1] = float(samples[i].y);
        p.coord[2] = float(samples[i].z);
        p.flags = PointCloud::Point::kValid;
        p.track_id = std::uint32_t(i);
        holder->elements.push_back(p);
    }
    auto cloud = std::make_shared<PointCloud>();
    cloud->setPoints(holder);
    return cloud;
}

// Heights of a chunk-coordinate mesh, seen along the region's z, at region-frame points (x, y):
// NaN where no face covers the point (the highest face wins).
inline std::vector<double> meshHeights(const Mesh& mesh, const Region& region,
                                       const std::vector<vector2<double>>& at, double cell) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::vector<double> out(at.size(), nan);
    // Bucket the query points on a grid of `cell` for a quick lookup per face.
    double x0 = 1e300, y0 = 1e300, x1 = -1e300, y1 = -1e300;
    for (const auto& p : at) {
        x0 = std::min(x0, p.x), y0 = std::min(y0, p.y), x1 = std::max(x1, p.x),
        y1 = std::max(y1, p.y);
    }
    const auto nx = std::size_t((x1 - x0) / cell) + 1, ny = std::size_t((y1 - y0) / cell) + 1;
    std::vector<std::vector<std::size_t>> buckets(nx * ny);
    for (std::size_t k = 0; k < at.size(); ++k) {
        buckets[std::size_t((at[k].y - y0) / cell) * nx + std::size_t((at[k].x - x0) / cell)]
            .push_back(k);
    }
    std::vector<vector3<double>> v(mesh.vertices.size());
    for (std::size_t i = 0; i < v.size(); ++i) {
        const auto& p = mesh.vertices[i].position;
        v[i] = toRegion(region, {p.x, p.y, p.z});
    }
    for (const Mesh::Face& f : mesh.faces) {
        const vector3<double>&a = v[f.v[0]], &b = v[f.v[1]], &c = v[f.v[2]];
        const double det = (b.x - a.x) * (c.y - a.y) - (c.x - a.x) * (b.y - a.y);
        if (det == 0) {
            continue;
        }
        const double lo[2] = {std::min({a.x, b.x, c.x}), std::min({a.y, b.y, c.y})};
        const double hi[2] = {std::max({a.x, b.x, c.x}), std::max({a.y, b.y, c.y})};
        const auto i0 = std::size_t(std::max(0.0, (lo[0] - x0) / cell));
        const auto j0 = std::size_t(std::max(0.0, (lo[1] - y0) / cell));
        const auto i1 = std::min(nx - 1, std::size_t(std::max(0.0, (hi[0] - x0) / cell)));
        const auto j1 = std::min(ny - 1, std::size_t(std::max(0.0, (hi[1] - y0) / cell)));
        for (std::size_t j = j0; j <= j1; ++j) {
            for (std::size_t i = i0; i <= i1; ++i) {
                for (const std::size_t k : buckets[j * nx + i]) {
                    const double px = at[k].x - a.x, py = at[k].y - a.y;
                    const double s = (px * (c.y - a.y) - (c.x - a.x) * py) / det;
                    const double t = ((b.x - a.x) * py - px * (b.y - a.y)) / det;
                    if (s < -1e-9 || t < -1e-9 || s + t > 1 + 1e-9) {
                        continue;
                    }
                    const double z = a.z + s * (b.z - a.z) + t * (c.z - a.z);
                    if (std::isnan(out[k]) || z > out[k]) {
                        out[k] = z;
                    }
                }
            }
        }
    }
    return out;
}

// A camera 4000 x 3000, f = 1000, at (x, 0, 5) looking down: it sees x - 10 <= X < x + 10 of the
// ground (pixel 0 in, pixel 4000 out).
inline std::shared_ptr<CameraBase> downCamera(Chunk& chunk, double x, bool aligned = true) {
    auto sensor = chunk.addSensor();
    Calibration c;
    c.type = Calibration::frame;
    c.width = 4000, c.height = 3000, c.f = 1000;
    sensor->setSize(4000, 3000, 0);
    sensor->setType(Calibration::frame, 0);
    sensor->setCalibration(c, 0);
    auto camera = chunk.addCamera();
    camera->setSensor(sensor);
    Matrix4x4 t = Matrix4x4::identity();
    t(1, 1) = -1, t(2, 2) = -1, t(0, 3) = x, t(2, 3) = 5;
    if (aligned) {
        camera->setTransform(t);
    }
    return camera;
}

}  // namespace orb::terrain_fixtures
