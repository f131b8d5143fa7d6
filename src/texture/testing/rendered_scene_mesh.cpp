#include "texture/testing/rendered_scene_mesh.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <numbers>

namespace orb::testing {
namespace rendered_scene_mesh_detail {

constexpr double kPi = std::numbers::pi;
constexpr double kMaxRing = 1e6;  // vertices in one ring or along one lattice side

// A point of a profile: distance from the axis and height above the base.
struct ProfilePoint {
    double r = 0;
    double z = 0;
};

// Steps of at most `edge` along a side of length `length`.
int steps(double length, double edge) {
    return static_cast<int>(std::clamp(std::ceil(length / edge), 1.0, kMaxRing));
}

class Builder {
  public:
    Builder(Mesh& mesh, double edge) : mesh_(mesh), edge_(edge) {}

    std::uint32_t vertex(double x, double y, double z) {
        Mesh::Vertex v;
        v.position = {static_cast<float>(x), static_cast<float>(y), static_cast<float>(z)};
        mesh_.vertices.push_back(v);
        return static_cast<std::uint32_t>(mesh_.vertices.size() - 1);
    }

    void face(std::uint32_t a, std::uint32_t b, std::uint32_t c) {
        if (a != b && b != c && a != c) {
            mesh_.faces.push_back({{a, b, c}, 0});
        }
    }

    // The surface of revolution of `profile` about the vertical axis through `base`. The profile
    // runs with the solid on its left seen from the front (up the outside, inwards over the top),
    // so that faces wind outwards.
    void revolve(const double base[3], const std::vector<ProfilePoint>& profile) {
        std::vector<ProfilePoint> points;
        for (std::size_t k = 0; k + 1 < profile.size(); ++k) {
            const ProfilePoint& p = profile[k];
            const ProfilePoint& q = profile[k + 1];
            const int n = steps(std::hypot(q.r - p.r, q.z - p.z), edge_);
            for (int i = 0; i < n; ++i) {
                const double t = static_cast<double>(i) / n;
                points.push_back({p.r + t * (q.r - p.r), p.z + t * (q.z - p.z)});
            }
        }
        points.push_back(profile.back());
        std::vector<std::uint32_t> previous;
        for (const ProfilePoint& p : points) {
            std::vector<std::uint32_t> ring;
            const int n = p.r <= 0 ? 1 : std::max(8, steps(2 * kPi * p.r, edge_));
            for (int i = 0; i < n; ++i) {
                const double a = 2 * kPi * i / n;
                ring.push_back(vertex(base[0] + p.r * std::cos(a), base[1] + p.r * std::sin(a),
                                      base[2] + p.z));
            }
            if (!previous.empty()) {
                stitch(previous, ring);
            }
            previous = std::move(ring);
        }
    }

    // Triangles between two closed rings whose vertices start at angle 0 and run counter-clockwise
    // seen from above: the ring whose next vertex comes first by angle advances.
    void stitch(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b) {
        const std::size_t na = a.size(), nb = b.size();
        std::size_t i = 0, j = 0;
        while (i < na || j < nb) {
            const bool advanceA = j == nb || (i < na && static_cast<double>(i + 1) / na <
                                                            static_cast<double>(j + 1) / nb);
            if (advanceA) {
                face(a[i], a[(i + 1) % na], b[j % nb]);
                ++i;
            } else {
                face(a[i % na], b[(j + 1) % nb], b[j]);
                ++j;
            }
        }
    }

    // The box: a lattice on each face, its vertices shared through their lattice index.
    void box(const ScenePrimitive& s, bool bottom) {
        const int nx = steps(2 * s.halfWidth, edge_), nz = steps(s.height, edge_);
        const int n[3] = {nx, nx, nz};
        const double c = std::cos(s.turn * kPi / 180), sn = std::sin(s.turn * kPi / 180);
        std::map<std::array<int, 3>, std::uint32_t> lattice;
        const auto at = [&](const std::array<int, 3>& index) {
            const auto found = lattice.find(index);
            if (found != lattice.end()) {
                return found->second;
            }
            const double x = s.halfWidth * (2.0 * index[0] / nx - 1);
            const double y = s.halfWidth * (2.0 * index[1] / nx - 1);
            const double z = s.height * index[2] / nz;
            const std::uint32_t v =
                vertex(s.base[0] + c * x - sn * y, s.base[1] + sn * x + c * y, s.base[2] + z);
            lattice.emplace(index, v);
            return v;
        };
        // Each face: the fixed axis and its side, and two running axes (u, v) with u x v along
        // the outward normal.
        struct Side {
            int fixed, side, u, v;
        };
        const Side sides[] = {{0, 1, 1, 2}, {0, 0, 2, 1}, {1, 1, 2, 0},
                              {1, 0, 0, 2}, {2, 1, 0, 1}, {2, 0, 1, 0}};
        for (const Side& f : sides) {
            if (f.fixed == 2 && f.side == 0 && !bottom) {
                continue;
            }
            for (int i = 0; i < n[f.u]; ++i) {
                for (int j = 0; j < n[f.v]; ++j) {
                    std::array<std::uint32_t, 4> q;
                    const int corner[4][2] = {{i, j}, {i + 1, j}, {i + 1, j + 1}, {i, j + 1}};
                    for (int k = 0; k < 4; ++k) {
                        std::array<int, 3> index{};
                        index[f.fixed] = f.side * n[f.fixed];
                        index[f.u] = corner[k][0];
                        index[f.v] = corner[k][1];
                        q[k] = at(index);
                    }
                    face(q[0], q[1], q[2]);
                    face(q[0], q[2], q[3]);
                }
            }
        }
    }

  private:
    Mesh& mesh_;
    double edge_;
};

// The profile of one solid other than a box.
std::vector<ProfilePoint> profileOf(const ScenePrimitive& s, const SceneMeshOptions& options) {
    const double top = s.height;
    switch (s.kind) {
        case ScenePrimitive::Kind::cylinder:
            if (s.ground) {
                // The ground's top face only, outside in, so that it faces up.
                return {{std::min(s.radius, options.groundRadius), top}, {0, top}};
            }
            if (!options.bottoms) {
                return {{s.radius, 0}, {s.radius, top}, {0, top}};
            }
            return {{0, 0}, {s.radius, 0}, {s.radius, top}, {0, top}};
        case ScenePrimitive::Kind::cone:
            if (!options.bottoms) {
                return {{s.radius, 0}, {s.topRadius, top}, {0, top}};
            }
            return {{0, 0}, {s.radius, 0}, {s.topRadius, top}, {0, top}};
        case ScenePrimitive::Kind::sphere: {
            // Polar steps of at most `edge` along the meridian.
            const int n = std::max(4, steps(kPi * s.radius, options.edge));
            std::vector<ProfilePoint> profile;
            for (int i = 0; i <= n; ++i) {
                const double a = -kPi / 2 + kPi * i / n;
                profile.push_back({i == 0 || i == n ? 0 : s.radius * std::cos(a),
                                   s.radius + s.radius * std::sin(a)});
            }
            return profile;
        }
        case ScenePrimitive::Kind::box:
            break;
    }
    return {};
}

}  // namespace rendered_scene_mesh_detail

std::shared_ptr<Mesh> renderedSceneMesh(const std::vector<ScenePrimitive>& primitives,
                                        const SceneMeshOptions& options) {
    using namespace rendered_scene_mesh_detail;
    auto mesh = std::make_shared<Mesh>();
    double size = 0;
    for (const ScenePrimitive& s : primitives) {
        if (s.part == options.part) {
            const double radius = s.ground ? std::min(s.radius, options.groundRadius) : s.radius;
            size = std::max({size, radius, s.halfWidth, s.height});
        }
    }
    if (!(size > 0)) {
        return mesh;
    }
    const double edge = std::isfinite(options.edge) ? std::max(options.edge, 1e-3 * size) : size;
    Builder builder(*mesh, edge);
    for (const ScenePrimitive& s : primitives) {
        if (s.part != options.part) {
            continue;
        }
        if (s.kind == ScenePrimitive::Kind::box) {
            builder.box(s, options.bottoms);
        } else {
            const std::vector<ProfilePoint> profile = profileOf(s, options);
            if (profile.size() >= 2) {
                builder.revolve(s.base, profile);
            }
        }
    }
    return mesh;
}

}  // namespace orb::testing
