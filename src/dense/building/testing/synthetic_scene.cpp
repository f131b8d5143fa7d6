/*
 * Computes ray hits, distances and surface samples for a ground square with a box on it, in closed
 * form. renderDepth fills a depth image with one cast() per pixel, and addOutliers can then spoil
 * some of its depths. scoreFusion judges a fused cloud by handing distance() and surfaceSamples()
 * to the general scorer, so the geometry in these methods must stay in step.
 */
#include "dense/building/testing/synthetic_scene.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

namespace orb::testing {

using V3 = vector3<double>;

double SyntheticScene::cast(const V3& o, const V3& d) const {
    double best = std::numeric_limits<double>::infinity();
    if (d.z != 0) {
        const double t = -o.z / d.z;
        const V3 p = o + d * t;
        if (t > 0 && std::fabs(p.x) <= groundHalf && std::fabs(p.y) <= groundHalf) {
            best = t;
        }
    }
    // Slab test against the box.
    double t0 = 0;
    // t0 .. t1 is the stretch of the ray inside all slabs so far. From (0, 0, 10) straight down
    // onto a box of height 2, the z slab gives 8 .. 10, so the box top at 8 wins over the ground
    // at 10.
    double t1 = std::numeric_limits<double>::infinity();
    for (int k = 0; k < 3; ++k) {
        // A ray parallel to a slab never crosses its planes, and dividing could give 0 / 0. If it
        // runs outside the slab, t1 = -1 empties the interval, as t0 is at least 0.
        if (d[k] == 0) {
            if (o[k] < boxMin[k] || o[k] > boxMax[k]) {
                t1 = -1;
            }
            continue;
        }
        double a = (boxMin[k] - o[k]) / d[k];
        double b = (boxMax[k] - o[k]) / d[k];
        if (a > b) {
            std::swap(a, b);
        }
        t0 = std::max(t0, a);
        t1 = std::min(t1, b);
    }
    if (t0 <= t1 && t0 > 0) {
        best = std::min(best, t0);
    }
    return std::isfinite(best) ? best : 0.0;
}

double SyntheticScene::distance(const V3& p) const {
    const double dx = std::max(0.0, std::fabs(p.x) - groundHalf);
    const double dy = std::max(0.0, std::fabs(p.y) - groundHalf);
    const double ground = std::sqrt(dx * dx + dy * dy + p.z * p.z);
    double outside = 0;
    double inside = std::numeric_limits<double>::infinity();
    for (int k = 0; k < 3; ++k) {
        // At most one of the two differences is positive per axis. With the default box, (3, 0, 1)
        // gives 1, 0, 0 and so distance 1, while (0, 0, 1.5) lies inside and takes its nearest
        // face, 0.5.
        const double e = std::max({boxMin[k] - p[k], 0.0, p[k] - boxMax[k]});
        outside += e * e;
        inside = std::min({inside, p[k] - boxMin[k], boxMax[k] - p[k]});
    }
    const double box = outside > 0 ? std::sqrt(outside) : std::max(0.0, inside);
    return std::min(ground, box);
}

std::vector<V3> SyntheticScene::surfaceSamples(double spacing, double reach) const {
    std::vector<V3> out;
    const int n = int(std::floor(2 * reach / spacing));
    for (int i = 0; i <= n; ++i) {
        for (int j = 0; j <= n; ++j) {
            const V3 p(-reach + i * spacing, -reach + j * spacing, 0);
            const bool underBox =
                p.x > boxMin.x && p.x < boxMax.x && p.y > boxMin.y && p.y < boxMax.y;
            // Ground hidden by the box is replaced by the box top above it, so each grid position
            // yields one sample.
            out.push_back(underBox ? V3(p.x, p.y, boxMax.z) : p);
        }
    }
    // The four sides.
    for (double z = spacing / 2; z < boxMax.z; z += spacing) {
        for (double s = boxMin.x; s <= boxMax.x; s += spacing) {
            out.push_back({s, boxMin.y, z});
            out.push_back({s, boxMax.y, z});
        }
        for (double s = boxMin.y; s <= boxMax.y; s += spacing) {
            out.push_back({boxMin.x, s, z});
            out.push_back({boxMax.x, s, z});
        }
    }
    return out;
}

std::shared_ptr<DepthImage> renderDepth(const SyntheticScene& scene, const V3& eye,
                                        const V3& target, std::uint64_t width, std::uint64_t height,
                                        double f) {
    auto image = std::make_shared<DepthImage>(width, height);
    image->calibration.type = Calibration::ideal;
    image->calibration.width = width;
    image->calibration.height = height;
    image->calibration.f = f;
    const V3 z = (target - eye) / (target - eye).norm();
    // The image x axis is kept perpendicular to world y. Looking along world y makes this product
    // vanish, and the fallback below avoids dividing by zero. The eye and target must differ for z
    // to exist.
    V3 x = z.cross(V3(0, 1, 0));
    if (x.norm() < 1e-9) {
        x = V3(1, 0, 0);
    }
    x = x / x.norm();
    const V3 y = z.cross(x);
    Matrix4x4 t = Matrix4x4::identity();
    for (int r = 0; r < 3; ++r) {
        t(r, 0) = x[r];
        t(r, 1) = y[r];
        t(r, 2) = z[r];
        t(r, 3) = eye[r];
    }
    image->transform = t;
    for (std::uint64_t v = 0; v < height; ++v) {
        for (std::uint64_t u = 0; u < width; ++u) {
            const V3 c = image->calibration.unproject({u + 0.5, v + 0.5});
            const V3 d = x * c.x + y * c.y + z * c.z;  // c.z = 1: t is the z depth
            image->at(u, v) = float(scene.cast(eye, d));
        }
    }
    return image;
}

void addOutliers(DepthImage& depth, unsigned seed, double share, double factor) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> pick(0, 1);
    for (std::size_t i = 0; i < depth.pixelCount(); ++i) {
        // Pixels without depth are tested first and draw no random number, so the choice depends
        // on the seed and on which pixels are valid.
        if (depth.data[i] != 0 && pick(random) < share) {
            depth.data[i] = float(depth.data[i] * factor);
        }
    }
}

FusionScore scoreFusion(const SyntheticScene& scene, const std::vector<V3>& points,
                        double outlierDistance, double tolerance, double sampleSpacing,
                        double reach) {
    // The callable first argument selects the general overload. Samples and points are limited by
    // the same reach.
    return scoreFusion(
        [&](const V3& p) { return scene.distance(p); }, scene.surfaceSamples(sampleSpacing, reach),
        points, outlierDistance, tolerance,
        [&](const V3& p) { return std::fabs(p.x) <= reach && std::fabs(p.y) <= reach; });
}

}  // namespace orb::testing
