#pragma once

// Distances between surfaces for the reconstruction tests and benchmarks: exact point-to-mesh
// distances through a uniform grid of triangles, uniform samples of a mesh's area, and the
// Hausdorff and Chamfer distances built from them.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <unordered_map>
#include <utility>
#include <vector>

#include "document/components/mesh.h"
#include "foundation/internal/parallel_for.h"
#include "foundation/vector.h"

namespace orb::surface_distance {

using P3 = std::array<double, 3>;

inline P3 sub(const P3& a, const P3& b) {
    return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}
inline double dot(const P3& a, const P3& b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

// Squared distance from p to triangle abc (the closest-point regions of Ericson's "Real-Time
// Collision Detection", 5.1.5).
inline double pointTriangle2(const P3& p, const P3& a, const P3& b, const P3& c) {
    const P3 ab = sub(b, a), ac = sub(c, a), ap = sub(p, a);
    const auto at = [&](double v, double w) {
        const P3 q{a[0] + ab[0] * v + ac[0] * w, a[1] + ab[1] * v + ac[1] * w,
                   a[2] + ab[2] * v + ac[2] * w};
        const P3 d = sub(p, q);
        return dot(d, d);
    };
    const double d1 = dot(ab, ap), d2 = dot(ac, ap);
    if (d1 <= 0 && d2 <= 0) {
        return at(0, 0);
    }
    const P3 bp = sub(p, b);
    const double d3 = dot(ab, bp), d4 = dot(ac, bp);
    if (d3 >= 0 && d4 <= d3) {
        return at(1, 0);
    }
    const double vc = d1 * d4 - d3 * d2;
    if (vc <= 0 && d1 >= 0 && d3 <= 0) {
        return at(d1 / (d1 - d3), 0);
    }
    const P3 cp = sub(p, c);
    const double d5 = dot(ab, cp), d6 = dot(ac, cp);
    if (d6 >= 0 && d5 <= d6) {
        return at(0, 1);
    }
    const double vb = d5 * d2 - d1 * d6;
    if (vb <= 0 && d2 >= 0 && d6 <= 0) {
        return at(0, d2 / (d2 - d6));
    }
    const double va = d3 * d6 - d5 * d4;
    if (va <= 0 && (d4 - d3) >= 0 && (d5 - d6) >= 0) {
        const double w = (d4 - d3) / ((d4 - d3) + (d5 - d6));
        return at(1 - w, w);
    }
    const double denom = 1 / (va + vb + vc);
    if (!std::isfinite(denom)) {
        return std::min({at(0, 0), at(1, 0), at(0, 1)});  // degenerate
    }
    return at(vb * denom, vc * denom);
}

// Exact distances to the faces of one mesh, through a uniform grid of about `facesPerCell`
// faces per occupied cell. Threads: any number of queries at once.
class MeshDistance {
  public:
    explicit MeshDistance(const Mesh& mesh) : mesh_(mesh) {
        lo_ = {1e300, 1e300, 1e300};
        P3 hi{-1e300, -1e300, -1e300};
        for (const auto& v : mesh.vertices) {
            const P3 p{v.position.x, v.position.y, v.position.z};
            for (int a = 0; a < 3; ++a) {
                lo_[a] = std::min(lo_[a], p[a]), hi[a] = std::max(hi[a], p[a]);
            }
        }
        const double extent = std::max({hi[0] - lo_[0], hi[1] - lo_[1], hi[2] - lo_[2], 1e-12});
        // About one face per occupied cell of a surface: cells per axis ~ sqrt(faces). Cells are
        // kept sparse, as (cell, face) pairs sorted by cell.
        n_ = int(std::clamp(std::sqrt(double(mesh.faces.size())), 1.0, 2048.0));
        cell_ = extent / n_ * 1.0000001;
        for (std::uint32_t f = 0; f < mesh.faces.size(); ++f) {
            int b0[3], b1[3];
            for (int a = 0; a < 3; ++a) {
                double mn = 1e300, mx = -1e300;
                for (int k = 0; k < 3; ++k) {
                    const double c = vertex(mesh.faces[f].v[k])[a];
                    mn = std::min(mn, c), mx = std::max(mx, c);
                }
                b0[a] = index(mn, a), b1[a] = index(mx, a);
            }
            for (int z = b0[2]; z <= b1[2]; ++z) {
                for (int y = b0[1]; y <= b1[1]; ++y) {
                    for (int x = b0[0]; x <= b1[0]; ++x) {
                        entries_.emplace_back(key(x, y, z), f);
                    }
                }
            }
        }
        std::sort(entries_.begin(), entries_.end());
        for (std::size_t e = 0; e < entries_.size();) {
            std::size_t end = e;
            while (end < entries_.size() && entries_[end].first == entries_[e].first) {
                ++end;
            }
            cells_.emplace(entries_[e].first, std::make_pair(std::uint32_t(e), std::uint32_t(end)));
            e = end;
        }
    }

    // The distance from p to the nearest face (infinity for a mesh without faces).
    double distance(const P3& p) const {
        int c[3];
        for (int a = 0; a < 3; ++a) {
            c[a] = index(p[a], a);
        }
        double best2 = std::numeric_limits<double>::infinity();
        for (int r = 0; r < n_; ++r) {
            scanShell(p, c, r, best2);
            // Faces not yet seen lie in cells more than r cells from p's (clamped) cell: at least
            // r cells away, also for a point outside the grid.
            if (std::sqrt(best2) <= r * cell_) {
                break;
            }
        }
        return std::sqrt(best2);
    }

  private:
    P3 vertex(std::uint32_t i) const {
        const auto& p = mesh_.vertices[i].position;
        return {p.x, p.y, p.z};
    }
    std::uint64_t key(int x, int y, int z) const {
        return (std::uint64_t(z) * std::uint64_t(n_) + std::uint64_t(y)) * std::uint64_t(n_) +
               std::uint64_t(x);
    }
    // Clamped in double first: a point far outside (or a mesh without vertices) must not
    // overflow the conversion.
    int index(double c, int a) const {
        const double t = (c - lo_[a]) / cell_;
        return t >= 1 ? int(std::min(t, double(n_ - 1))) : 0;
    }
    // The faces of the cells at Chebyshev distance r from cell c, into the best squared distance.
    // Only the shell's own cells are visited (rows inside it give just their two end cells), so a
    // query whose nearest face lies r cells away costs about r^3 cell visits, not r^4.
    void scanShell(const P3& p, const int c[3], int r, double& best2) const {
        for (int z = std::max(0, c[2] - r); z <= std::min(n_ - 1, c[2] + r); ++z) {
            for (int y = std::max(0, c[1] - r); y <= std::min(n_ - 1, c[1] + r); ++y) {
                const bool face = std::abs(z - c[2]) == r || std::abs(y - c[1]) == r;
                const int step = face || r == 0 ? 1 : 2 * r;
                for (int x = c[0] - r; x <= c[0] + r; x += step) {
                    if (x >= 0 && x < n_) {
                        scanCell(p, key(x, y, z), best2);
                    }
                }
            }
        }
    }
    void scanCell(const P3& p, std::uint64_t cell, double& best2) const {
        const auto found = cells_.find(cell);
        if (found == cells_.end()) {
            return;
        }
        for (std::uint32_t e = found->second.first; e < found->second.second; ++e) {
            const auto& v = mesh_.faces[entries_[e].second].v;
            best2 = std::min(best2, pointTriangle2(p, vertex(v[0]), vertex(v[1]), vertex(v[2])));
        }
    }

    const Mesh& mesh_;
    P3 lo_;
    int n_ = 1;
    double cell_ = 1;
    std::vector<std::pair<std::uint64_t, std::uint32_t>> entries_;  // (cell, face), sorted
    // Occupied cell -> its range [first, second) in entries_.
    std::unordered_map<std::uint64_t, std::pair<std::uint32_t, std::uint32_t>> cells_;
};

// The mesh's vertices and `count` points drawn uniformly over its area (fixed seed).
inline std::vector<P3> surfaceSamples(const Mesh& mesh, std::size_t count, std::uint32_t seed = 5) {
    std::vector<P3> out;
    std::vector<double> cumulative;
    double total = 0;
    const auto v = [&](std::uint32_t i) {
        const auto& p = mesh.vertices[i].position;
        return P3{p.x, p.y, p.z};
    };
    for (const auto& f : mesh.faces) {
        const P3 a = v(f.v[0]), ab = sub(v(f.v[1]), a), ac = sub(v(f.v[2]), a);
        const P3 n{ab[1] * ac[2] - ab[2] * ac[1], ab[2] * ac[0] - ab[0] * ac[2],
                   ab[0] * ac[1] - ab[1] * ac[0]};
        total += 0.5 * std::sqrt(dot(n, n));
        cumulative.push_back(total);
    }
    for (std::uint32_t i = 0; i < mesh.vertices.size(); ++i) {
        out.push_back(v(i));
    }
    if (mesh.faces.empty() || total <= 0) {
        return out;
    }
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    for (std::size_t k = 0; k < count; ++k) {
        const auto it = std::lower_bound(cumulative.begin(), cumulative.end(), u(rng) * total);
        const auto& f = mesh.faces[std::size_t(std::min<std::ptrdiff_t>(
            it - cumulative.begin(), std::ptrdiff_t(cumulative.size()) - 1))];
        double s = u(rng), t = u(rng);
        if (s + t > 1) {
            s = 1 - s, t = 1 - t;
        }
        const P3 a = v(f.v[0]), b = v(f.v[1]), c = v(f.v[2]);
        out.push_back({a[0] + s * (b[0] - a[0]) + t * (c[0] - a[0]),
                       a[1] + s * (b[1] - a[1]) + t * (c[1] - a[1]),
                       a[2] + s * (b[2] - a[2]) + t * (c[2] - a[2])});
    }
    return out;
}

// One-way distances of sample points to a surface: largest and mean.
struct OneWay {
    double max = 0, mean = 0;
};

inline OneWay oneWay(const std::vector<P3>& samples, const std::function<double(const P3&)>& to) {
    std::vector<double> d(samples.size());
    internal::parallelForEach(samples.size(), [&](std::size_t i) { d[i] = to(samples[i]); });
    OneWay out;
    double sum = 0;
    for (const double x : d) {
        out.max = std::max(out.max, x), sum += x;
    }
    out.mean = samples.empty() ? 0 : sum / double(samples.size());
    return out;
}

// Hausdorff (larger one-way maximum) and Chamfer (mean of the two one-way means) distances.
struct Distances {
    double hausdorff = 0, chamfer = 0;
};

inline Distances between(const OneWay& ab, const OneWay& ba) {
    return {std::max(ab.max, ba.max), 0.5 * (ab.mean + ba.mean)};
}

// Both directions between two meshes, `count` area samples on each.
inline Distances meshToMesh(const Mesh& a, const Mesh& b, std::size_t count) {
    const MeshDistance da(a), db(b);
    return between(oneWay(surfaceSamples(a, count), [&](const P3& p) { return db.distance(p); }),
                   oneWay(surfaceSamples(b, count), [&](const P3& p) { return da.distance(p); }));
}

}  // namespace orb::surface_distance
