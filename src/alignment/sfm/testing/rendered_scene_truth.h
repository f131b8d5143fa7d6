#pragma once

// Geometric truth of a rendered scene (see rendered_scene.h), computed from its own solids
// (`RenderedScene::primitives`, plus the beacon sphere when the scene has one): the true depth of
// a pixel by ray casting, the distance of a point to the scene's surface, and samples of that
// surface for completeness measures.
//
// Conventions are those of rendered_scene.h: world z up, camera x right, y down, z forward,
// pixel centres at +0.5, depths along the camera's z axis in world units. Every solid is convex
// and closed; the surface meant here is the outer surface of their union, as a camera sees it:
// an object's bottom face resting on the ground is not part of it, nor is the ground under an
// object.
//
// Threads: every function is pure and may be called from any thread.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

#include "alignment/sfm/testing/rendered_scene.h"

namespace orb::testing {

namespace scene_truth_detail {

constexpr double kInf = std::numeric_limits<double>::infinity();

// A solid as the truth functions see it: a scene primitive, or the beacon as a floating sphere.
struct Solid {
    ScenePrimitive shape;
    bool resting = false;  // stands on a ground disc: its bottom face is covered
};

// The solids of `scene`, in the order of `primitives`, the beacon last.
inline std::vector<Solid> solidsOf(const RenderedScene& scene) {
    std::vector<Solid> out;
    out.reserve(scene.primitives.size() + 1);
    for (const ScenePrimitive& p : scene.primitives) {
        out.push_back({p, !p.ground});
    }
    if (scene.beaconRadius > 0) {
        Solid beacon;
        beacon.shape.kind = ScenePrimitive::Kind::sphere;
        beacon.shape.radius = scene.beaconRadius;
        beacon.shape.base[0] = scene.beacon[0];
        beacon.shape.base[1] = scene.beacon[1];
        beacon.shape.base[2] = scene.beacon[2] - scene.beaconRadius;
        out.push_back(beacon);
    }
    return out;
}

// A point or direction in the solid's own upright frame: origin at its base, x turned by the
// box's `turn` (zero for round solids).
inline std::array<double, 3> toLocal(const ScenePrimitive& p, const double v[3], bool direction) {
    const double a = p.kind == ScenePrimitive::Kind::box ? p.turn * M_PI / 180 : 0.0;
    const double c = std::cos(a), s = std::sin(a);
    const double x = direction ? v[0] : v[0] - p.base[0];
    const double y = direction ? v[1] : v[1] - p.base[1];
    const double z = direction ? v[2] : v[2] - p.base[2];
    return {c * x + s * y, -s * x + c * y, z};
}

inline std::array<double, 3> toWorld(const ScenePrimitive& p, const double v[3], bool direction) {
    const double a = p.kind == ScenePrimitive::Kind::box ? p.turn * M_PI / 180 : 0.0;
    const double c = std::cos(a), s = std::sin(a);
    const double x = c * v[0] - s * v[1], y = s * v[0] + c * v[1];
    if (direction) {
        return {x, y, v[2]};
    }
    return {x + p.base[0], y + p.base[1], v[2] + p.base[2]};
}

// The interval [lo, hi] of t where o + t d lies inside the solid (lo > hi when never). The solid
// is convex, so the inside set along a line is one interval.
struct Span {
    double lo = kInf, hi = -kInf;
    bool empty() const { return !(lo <= hi); }
};

inline Span intersect(Span a, Span b) {
    return {std::max(a.lo, b.lo), std::min(a.hi, b.hi)};
}

// t where lo <= o + t d <= hi along one axis.
inline Span slab(double o, double d, double lo, double hi) {
    if (d == 0) {
        return o >= lo && o <= hi ? Span{-kInf, kInf} : Span{};
    }
    const double a = (lo - o) / d, b = (hi - o) / d;
    return {std::min(a, b), std::max(a, b)};
}

// t where a t^2 + b t + c <= 0, restricted to `within`; of two pieces, the first non-empty one
// (convexity of the solids leaves at most one inside `within`).
inline Span quadraticBelow(double a, double b, double c, Span within) {
    const double scale = std::max({std::abs(a), std::abs(b), std::abs(c)});
    if (scale == 0) {
        return within;
    }
    if (std::abs(a) <= 1e-14 * scale) {
        if (b == 0) {
            return c <= 0 ? within : Span{};
        }
        const double t = -c / b;
        return intersect(within, b > 0 ? Span{-kInf, t} : Span{t, kInf});
    }
    const double disc = b * b - 4 * a * c;
    if (disc < 0) {
        return a < 0 ? within : Span{};
    }
    // The stable form of the two roots.
    const double q = -0.5 * (b + std::copysign(std::sqrt(disc), b));
    double t0 = q / a, t1 = q != 0 ? c / q : t0;
    if (t0 > t1) {
        std::swap(t0, t1);
    }
    if (a > 0) {
        return intersect(within, {t0, t1});
    }
    const Span first = intersect(within, {-kInf, t0});
    return first.empty() ? intersect(within, {t1, kInf}) : first;
}

// Inside span of a ray (local frame) with an upright frustum of height h, radius r0 at z = 0 and
// r1 at z = h (a cylinder when equal).
inline Span frustumSpan(const std::array<double, 3>& o, const std::array<double, 3>& d, double h,
                        double r0, double r1) {
    const Span z = slab(o[2], d[2], 0, h);
    if (z.empty() || !(h > 0)) {
        return z;
    }
    // |xy|^2 <= r(z)^2 with r(z) = r0 + k z, positive within the slab.
    const double k = (r1 - r0) / h;
    const double ro = r0 + k * o[2], rd = k * d[2];
    const double a = d[0] * d[0] + d[1] * d[1] - rd * rd;
    const double b = 2 * (o[0] * d[0] + o[1] * d[1] - ro * rd);
    const double c = o[0] * o[0] + o[1] * o[1] - ro * ro;
    return quadraticBelow(a, b, c, z);
}

inline Span insideSpan(const ScenePrimitive& p, const double origin[3], const double dir[3]) {
    const auto o = toLocal(p, origin, false);
    const auto d = toLocal(p, dir, true);
    switch (p.kind) {
        case ScenePrimitive::Kind::box:
            return intersect(intersect(slab(o[0], d[0], -p.halfWidth, p.halfWidth),
                                       slab(o[1], d[1], -p.halfWidth, p.halfWidth)),
                             slab(o[2], d[2], 0, p.height));
        case ScenePrimitive::Kind::cylinder:
            return frustumSpan(o, d, p.height, p.radius, p.radius);
        case ScenePrimitive::Kind::cone:
            return frustumSpan(o, d, p.height, p.radius, p.topRadius);
        case ScenePrimitive::Kind::sphere: {
            const double z = o[2] - p.radius;
            const double a = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
            const double b = 2 * (o[0] * d[0] + o[1] * d[1] + z * d[2]);
            const double c = o[0] * o[0] + o[1] * o[1] + z * z - p.radius * p.radius;
            return quadraticBelow(a, b, c, {-kInf, kInf});
        }
    }
    return {};
}

// Distance from (rho, z) to the segment from (r0, z0) to (r1, z1), in a meridian half-plane.
inline double segmentDistance(double rho, double z, double r0, double z0, double r1, double z1) {
    const double dr = r1 - r0, dz = z1 - z0;
    const double len2 = dr * dr + dz * dz;
    const double s = len2 > 0 ? std::clamp(((rho - r0) * dr + (z - z0) * dz) / len2, 0.0, 1.0) : 0;
    return std::hypot(rho - (r0 + s * dr), z - (z0 + s * dz));
}

// Distance from a local point to a frustum's surface (bottom face left out when `resting`), and
// whether the point is inside.
inline double frustumDistance(const std::array<double, 3>& q, double h, double r0, double r1,
                              bool resting, bool& inside) {
    const double rho = std::hypot(q[0], q[1]);
    inside = q[2] >= 0 && q[2] <= h && rho <= r0 + (r1 - r0) * q[2] / h;
    double d =
        std::min(segmentDistance(rho, q[2], r0, 0, r1, h), segmentDistance(rho, q[2], 0, h, r1, h));
    if (!resting || !inside) {
        d = std::min(d, segmentDistance(rho, q[2], 0, 0, r0, 0));
    }
    return d;
}

// Distance from a point to one solid's surface, and whether the point is inside it. Inside a
// resting solid the covered bottom face does not count.
inline double solidDistance(const Solid& solid, const double point[3], bool& inside) {
    const ScenePrimitive& p = solid.shape;
    const auto q = toLocal(p, point, false);
    switch (p.kind) {
        case ScenePrimitive::Kind::box: {
            const double w = p.halfWidth;
            const double ex = std::max(std::abs(q[0]) - w, 0.0);
            const double ey = std::max(std::abs(q[1]) - w, 0.0);
            const double ez = std::max({-q[2], q[2] - p.height, 0.0});
            inside = ex == 0 && ey == 0 && ez == 0;
            if (!inside) {
                return std::sqrt(ex * ex + ey * ey + ez * ez);
            }
            double d = std::min({w - std::abs(q[0]), w - std::abs(q[1]), p.height - q[2]});
            return solid.resting ? d : std::min(d, q[2]);
        }
        case ScenePrimitive::Kind::cylinder:
            return frustumDistance(q, p.height, p.radius, p.radius, solid.resting, inside);
        case ScenePrimitive::Kind::cone:
            return frustumDistance(q, p.height, p.radius, p.topRadius, solid.resting, inside);
        case ScenePrimitive::Kind::sphere: {
            const double r =
                std::sqrt(q[0] * q[0] + q[1] * q[1] + (q[2] - p.radius) * (q[2] - p.radius));
            inside = r <= p.radius;
            return std::abs(r - p.radius);
        }
    }
    inside = false;
    return kInf;
}

// First boundary crossing after t = 0 of the ray with one solid (the exit when the origin is
// inside it); infinity when none.
inline double firstCrossing(const ScenePrimitive& p, const double origin[3], const double dir[3]) {
    const Span s = insideSpan(p, origin, dir);
    if (s.empty() || s.hi <= 0) {
        return kInf;
    }
    return s.lo > 0 ? s.lo : s.hi;
}

}  // namespace scene_truth_detail

// A scene of nothing but a ground disc of `radius` whose top is the plane z = 0 (`thickness`
// deep), seen through pinhole views of width x height pixels, `focal` in pixels, centred: the
// small world the score tests place known surfaces in.
inline RenderedScene flatGroundScene(int width, int height, double focal, double radius,
                                     double thickness) {
    RenderedScene scene;
    scene.width = width;
    scene.height = height;
    scene.focal = focal;
    scene.cx = width / 2.0;
    scene.cy = height / 2.0;
    ScenePrimitive disc;
    disc.kind = ScenePrimitive::Kind::cylinder;
    disc.ground = true;
    disc.radius = radius;
    disc.height = thickness;
    disc.base[2] = -thickness;
    scene.primitives = {disc};
    return scene;
}

// The first solid a ray meets: `t` along origin + t direction, `solid` its index in
// `RenderedScene::primitives` (primitives.size() for the beacon), -1 and infinity for none.
struct SceneHit {
    double t = std::numeric_limits<double>::infinity();
    int solid = -1;
};

inline SceneHit firstHit(const RenderedScene& scene, const double origin[3],
                         const double direction[3]) {
    using namespace scene_truth_detail;
    SceneHit hit;
    const std::vector<Solid> solids = solidsOf(scene);
    for (std::size_t k = 0; k < solids.size(); ++k) {
        const double t = firstCrossing(solids[k].shape, origin, direction);
        if (t < hit.t) {
            hit.t = t;
            hit.solid = static_cast<int>(k);
        }
    }
    return hit;
}

// The world direction of the ray through pixel position (x, y) of `view`, scaled so that its
// camera z component is 1: the ray's parameter is then the z-depth.
inline std::array<double, 3> pixelRay(const RenderedScene& scene, const RenderedView& view,
                                      double x, double y) {
    const double c[3] = {(x - scene.cx) / scene.focal, (y - scene.cy) / scene.focal, 1};
    std::array<double, 3> d{};
    for (int j = 0; j < 3; ++j) {
        for (int i = 0; i < 3; ++i) {
            d[j] += view.rotation[3 * i + j] * c[i];
        }
    }
    return d;
}

// Z-depth (camera z, world units) of the first surface seen through pixel position (x, y), pixel
// centres at +0.5; NaN where the ray meets nothing (the sky).
inline double trueDepth(const RenderedScene& scene, const RenderedView& view, double x, double y) {
    const std::array<double, 3> d = pixelRay(scene, view, x, y);
    const SceneHit hit = firstHit(scene, view.centre, d.data());
    return hit.solid < 0 ? std::numeric_limits<double>::quiet_NaN() : hit.t;
}

// The true depth of every pixel centre of `view`, row by row (width × height); NaN for sky.
inline std::vector<float> trueDepthImage(const RenderedScene& scene, const RenderedView& view) {
    using namespace scene_truth_detail;
    const std::vector<Solid> solids = solidsOf(scene);
    std::vector<float> out(static_cast<std::size_t>(scene.width) * scene.height);
    for (int y = 0; y < scene.height; ++y) {
        for (int x = 0; x < scene.width; ++x) {
            const std::array<double, 3> d = pixelRay(scene, view, x + 0.5, y + 0.5);
            double best = kInf;
            for (const Solid& s : solids) {
                best = std::min(best, firstCrossing(s.shape, view.centre, d.data()));
            }
            out[static_cast<std::size_t>(y) * scene.width + x] =
                best < kInf ? static_cast<float>(best) : std::numeric_limits<float>::quiet_NaN();
        }
    }
    return out;
}

// Unsigned distance (world units) from `point` to the outer surface of the scene's solids.
// Outside every solid it is exact. Inside a solid it is the distance to that solid's visible
// boundary (an object's bottom face on the ground left out); where two objects overlap, the
// larger of their two distances, which may fall short of the union's.
inline double distanceToSurface(const RenderedScene& scene, const double point[3]) {
    using namespace scene_truth_detail;
    double outside = kInf, inside = -1;
    for (const Solid& s : solidsOf(scene)) {
        bool in = false;
        const double d = solidDistance(s, point, in);
        if (in) {
            inside = std::max(inside, d);
        } else {
            outside = std::min(outside, d);
        }
    }
    return inside >= 0 ? inside : outside;
}

// True when `point` is strictly inside some solid, deeper than `margin`.
inline bool insideScene(const RenderedScene& scene, const double point[3], double margin = 0) {
    using namespace scene_truth_detail;
    for (const Solid& s : solidsOf(scene)) {
        bool in = false;
        const double d = solidDistance(s, point, in);
        if (in && d > margin) {
            return true;
        }
    }
    return false;
}

// True when `point` lies in front of `view`, inside its image and not hidden by a solid nearer
// than its own depth less `tolerance` (world units along the camera z).
inline bool seenBy(const RenderedScene& scene, const RenderedView& view, const double point[3],
                   double tolerance) {
    double x = 0, y = 0;
    if (!scene.project(view, point, x, y) || x < 0 || y < 0 || x > scene.width ||
        y > scene.height) {
        return false;
    }
    double z = 0;
    for (int j = 0; j < 3; ++j) {
        z += view.rotation[6 + j] * (point[j] - view.centre[j]);
    }
    const double depth = trueDepth(scene, view, x, y);
    return !(depth < z - tolerance);
}

// Where surface samples are taken: within `radius` (horizontally) of (centreX, centreY).
struct SurfaceRegion {
    double centreX = 0, centreY = 0;  // world
    double radius = 10;               // world units
};

// A point on the scene's surface with its outward normal and the solid it lies on (index as in
// SceneHit).
struct SurfaceSample {
    double point[3] = {0, 0, 0};
    double normal[3] = {0, 0, 1};
    int solid = -1;
};

namespace scene_truth_detail {

// Adds a sample given in the solid's local frame.
inline void addLocal(std::vector<SurfaceSample>& out, const ScenePrimitive& p, int solid, double x,
                     double y, double z, double nx, double ny, double nz) {
    const double q[3] = {x, y, z}, n[3] = {nx, ny, nz};
    const auto w = toWorld(p, q, false);
    const auto m = toWorld(p, n, true);
    SurfaceSample s;
    std::copy(w.begin(), w.end(), s.point);
    std::copy(m.begin(), m.end(), s.normal);
    s.solid = solid;
    out.push_back(s);
}

// Samples of a disc of radius r at local height z (normal up or down), in rings of about
// `spacing`.
inline void sampleDisc(std::vector<SurfaceSample>& out, const ScenePrimitive& p, int solid,
                       double r, double z, double nz, double spacing) {
    const int rings = std::max(1, static_cast<int>(std::ceil(r / spacing)));
    for (int k = 0; k < rings; ++k) {
        const double rho = (k + 0.5) * r / rings;
        const int n = std::max(1, static_cast<int>(std::lround(2 * M_PI * rho / spacing)));
        for (int i = 0; i < n; ++i) {
            const double a = 2 * M_PI * (i + 0.5 * (k % 2)) / n;
            addLocal(out, p, solid, rho * std::cos(a), rho * std::sin(a), z, 0, 0, nz);
        }
    }
}

// Samples of an upright frustum's side (radius r0 at z = 0, r1 at z = h).
inline void sampleFrustumSide(std::vector<SurfaceSample>& out, const ScenePrimitive& p, int solid,
                              double h, double r0, double r1, double spacing) {
    const double slant = std::hypot(h, r0 - r1);
    const int rows = std::max(1, static_cast<int>(std::ceil(slant / spacing)));
    // Outward normal in the meridian plane: (h, r0 - r1) normalised.
    const double nr = h / slant, nz = (r0 - r1) / slant;
    for (int k = 0; k < rows; ++k) {
        const double f = (k + 0.5) / rows;
        const double rho = r0 + (r1 - r0) * f;
        const int n = std::max(1, static_cast<int>(std::lround(2 * M_PI * rho / spacing)));
        for (int i = 0; i < n; ++i) {
            const double a = 2 * M_PI * (i + 0.5 * (k % 2)) / n;
            const double c = std::cos(a), s = std::sin(a);
            addLocal(out, p, solid, rho * c, rho * s, f * h, nr * c, nr * s, nz);
        }
    }
}

// Samples of a box's four sides and top.
inline void sampleBox(std::vector<SurfaceSample>& out, const ScenePrimitive& p, int solid,
                      double spacing) {
    const double w = p.halfWidth;
    const int across = std::max(1, static_cast<int>(std::ceil(2 * w / spacing)));
    const int up = std::max(1, static_cast<int>(std::ceil(p.height / spacing)));
    for (int i = 0; i < across; ++i) {
        const double u = -w + 2 * w * (i + 0.5) / across;
        for (int k = 0; k < up; ++k) {
            const double z = p.height * (k + 0.5) / up;
            addLocal(out, p, solid, w, u, z, 1, 0, 0);
            addLocal(out, p, solid, -w, -u, z, -1, 0, 0);
            addLocal(out, p, solid, -u, w, z, 0, 1, 0);
            addLocal(out, p, solid, u, -w, z, 0, -1, 0);
        }
        for (int k = 0; k < across; ++k) {
            addLocal(out, p, solid, u, -w + 2 * w * (k + 0.5) / across, p.height, 0, 0, 1);
        }
    }
}

// Samples of a sphere: a Fibonacci lattice of about one point per spacing^2.
inline void sampleSphere(std::vector<SurfaceSample>& out, const ScenePrimitive& p, int solid,
                         double spacing) {
    const double r = p.radius;
    const int n =
        std::max(1, static_cast<int>(std::lround(4 * M_PI * r * r / (spacing * spacing))));
    for (int i = 0; i < n; ++i) {
        const double z = 1 - 2 * (i + 0.5) / n;
        const double rho = std::sqrt(std::max(0.0, 1 - z * z));
        const double a = 2.399963229728653 * i;  // the golden angle
        const double nx = rho * std::cos(a), ny = rho * std::sin(a);
        addLocal(out, p, solid, r * nx, r * ny, r + r * z, nx, ny, z);
    }
}

// The top of a ground disc on a square grid of `spacing` within the region.
inline void sampleGround(std::vector<SurfaceSample>& out, const ScenePrimitive& p, int solid,
                         const SurfaceRegion& region, double spacing) {
    const double top = p.base[2] + p.height;
    const int n = static_cast<int>(std::ceil(region.radius / spacing));
    for (int i = -n; i <= n; ++i) {
        for (int j = -n; j <= n; ++j) {
            const double x = region.centreX + (i + 0.5) * spacing;
            const double y = region.centreY + (j + 0.5) * spacing;
            if (std::hypot(x - p.base[0], y - p.base[1]) > p.radius) {
                continue;
            }
            SurfaceSample s;
            s.point[0] = x;
            s.point[1] = y;
            s.point[2] = top;
            s.solid = solid;
            out.push_back(s);
        }
    }
}

}  // namespace scene_truth_detail

// Points spread over the scene's outer surface about `spacing` apart (world units; about one per
// spacing^2 of area) within `region`: the top of the ground discs and every face of the objects
// that is not covered (no bottoms on the ground, nothing inside another solid). Meant for
// completeness: the share of these that have a reconstructed point within a tolerance; combine
// with `seenBy` to keep only what the cameras see. Empty for spacing <= 0 or a region of radius
// <= 0, and capped to about 20 million samples by raising the spacing.
inline std::vector<SurfaceSample> surfaceSamples(const RenderedScene& scene, double spacing,
                                                 const SurfaceRegion& region = {}) {
    using namespace scene_truth_detail;
    std::vector<SurfaceSample> raw, out;
    if (!(spacing > 0) || !(region.radius > 0)) {
        return out;
    }
    constexpr double kMaxSamples = 2e7;
    spacing = std::max(spacing, 2 * region.radius / std::sqrt(kMaxSamples));
    const std::vector<Solid> solids = solidsOf(scene);
    for (std::size_t k = 0; k < solids.size(); ++k) {
        const ScenePrimitive& p = solids[k].shape;
        const int id = static_cast<int>(k);
        if (p.ground) {
            sampleGround(raw, p, id, region, spacing);
        } else if (p.kind == ScenePrimitive::Kind::box) {
            sampleBox(raw, p, id, spacing);
        } else if (p.kind == ScenePrimitive::Kind::sphere) {
            sampleSphere(raw, p, id, spacing);
        } else {
            const double r1 = p.kind == ScenePrimitive::Kind::cone ? p.topRadius : p.radius;
            sampleFrustumSide(raw, p, id, p.height, p.radius, r1, spacing);
            sampleDisc(raw, p, id, r1, p.height, 1, spacing);
            if (!solids[k].resting) {
                sampleDisc(raw, p, id, p.radius, 0, -1, spacing);
            }
        }
    }
    // Keep what lies in the region and outside every other solid (a hair's depth of overlap, as
    // where an object stands on the ground, does not hide a sample).
    const double hair = 1e-9 * std::max(1.0, region.radius);
    for (const SurfaceSample& s : raw) {
        if (std::hypot(s.point[0] - region.centreX, s.point[1] - region.centreY) > region.radius) {
            continue;
        }
        bool covered = false;
        for (std::size_t k = 0; k < solids.size() && !covered; ++k) {
            if (static_cast<int>(k) == s.solid) {
                continue;
            }
            bool in = false;
            const double d = solidDistance(solids[k], s.point, in);
            covered = in && (d > hair || solids[s.solid].shape.ground);
        }
        if (!covered) {
            out.push_back(s);
        }
    }
    return out;
}

}  // namespace orb::testing
