#pragma once

// Distances between surfaces for the reconstruction tests and benchmarks: exact point-to-mesh
// distances through a bounding-volume tree of triangles, uniform samples of a mesh's area, and the
// Hausdorff and Chamfer distances built from them.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <utility>
#include <vector>

#include "document/components/mesh.h"
#include "foundation/parallel_for.h"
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

// Exact distances to the faces of one mesh, through a bounding-volume tree of its faces: boxes
// split at the median of the face centres along their longest side, searched nearest box first
// and cut off where a box lies farther than the best face found. Unlike a uniform grid, whose
// search grows with the cube of the distance in cells, a query far from the mesh (a true sample
// where the reconstruction left a hole, a fold far from the truth) costs about as little as a
// near one. Threads: any number of queries at once.
class MeshDistance {
  public:
    explicit MeshDistance(const Mesh& mesh) {
        std::vector<std::uint32_t> order(mesh.faces.size());
        std::vector<P3> centres(mesh.faces.size());
        for (std::uint32_t f = 0; f < mesh.faces.size(); ++f) {
            order[f] = f;
            for (int k = 0; k < 3; ++k) {
                const auto& q = mesh.vertices[mesh.faces[f].v[k]].position;
                for (int a = 0; a < 3; ++a) {
                    centres[f][std::size_t(a)] += double(q[a]) / 3;
                }
            }
        }
        if (!order.empty()) {
            build(mesh, order, centres);
        }
    }

    // The distance from p to the nearest face (infinity for a mesh without faces).
    double distance(const P3& p) const {
        double best2 = std::numeric_limits<double>::infinity();
        if (nodes_.empty()) {
            return best2;
        }
        std::vector<std::pair<double, std::uint32_t>> stack{{boxDistance2(nodes_[0], p), 0}};
        while (!stack.empty()) {
            const auto [d2, at] = stack.back();
            stack.pop_back();
            if (d2 >= best2) {
                continue;
            }
            const Node& node = nodes_[at];
            if (node.count > 0) {
                for (std::uint32_t t = node.first; t < node.first + node.count; ++t) {
                    const auto& c = triangles_[t];
                    best2 = std::min(best2, pointTriangle2(p, c[0], c[1], c[2]));
                }
                continue;
            }
            const double dl = boxDistance2(nodes_[node.first], p);
            const double dr = boxDistance2(nodes_[node.first + 1], p);
            // The nearer child is searched first: pushed last.
            if (dl <= dr) {
                stack.emplace_back(dr, node.first + 1);
                stack.emplace_back(dl, node.first);
            } else {
                stack.emplace_back(dl, node.first);
                stack.emplace_back(dr, node.first + 1);
            }
        }
        return std::sqrt(best2);
    }

  private:
    // A box of faces: a leaf holds `count` triangles from `first`; an inner node (count 0) has
    // its two children at `first` and `first + 1`.
    struct Node {
        P3 lo, hi;
        std::uint32_t first = 0, count = 0;
    };
    static constexpr std::uint32_t kLeafFaces = 4;

    static double boxDistance2(const Node& n, const P3& p) {
        double d2 = 0;
        for (std::size_t a = 0; a < 3; ++a) {
            const double d = std::max({n.lo[a] - p[a], 0.0, p[a] - n.hi[a]});
            d2 += d * d;
        }
        return d2;
    }

    void build(const Mesh& mesh, std::vector<std::uint32_t>& order,
               const std::vector<P3>& centres) {
        struct Range {
            std::uint32_t node, begin, end;
        };
        nodes_.push_back({});
        std::vector<Range> pending{{0, 0, std::uint32_t(order.size())}};
        while (!pending.empty()) {
            const Range r = pending.back();
            pending.pop_back();
            Node& node = nodes_[r.node];
            node.lo = {1e300, 1e300, 1e300};
            node.hi = {-1e300, -1e300, -1e300};
            for (std::uint32_t i = r.begin; i < r.end; ++i) {
                for (const std::uint32_t v : mesh.faces[order[i]].v) {
                    const auto& q = mesh.vertices[v].position;
                    for (std::size_t a = 0; a < 3; ++a) {
                        node.lo[a] = std::min(node.lo[a], double(q[a]));
                        node.hi[a] = std::max(node.hi[a], double(q[a]));
                    }
                }
            }
            if (r.end - r.begin <= kLeafFaces) {
                node.first = std::uint32_t(triangles_.size());
                node.count = r.end - r.begin;
                for (std::uint32_t i = r.begin; i < r.end; ++i) {
                    std::array<P3, 3> t;
                    for (std::size_t k = 0; k < 3; ++k) {
                        const auto& q = mesh.vertices[mesh.faces[order[i]].v[k]].position;
                        t[k] = {q.x, q.y, q.z};
                    }
                    triangles_.push_back(t);
                }
                continue;
            }
            const P3 extent = sub(node.hi, node.lo);
            const std::size_t axis = extent[0] >= extent[1] && extent[0] >= extent[2] ? 0
                                     : extent[1] >= extent[2]                         ? 1
                                                                                      : 2;
            const std::uint32_t middle = r.begin + (r.end - r.begin) / 2;
            std::nth_element(order.begin() + r.begin, order.begin() + middle, order.begin() + r.end,
                             [&](std::uint32_t x, std::uint32_t y) {
                                 return centres[x][axis] < centres[y][axis];
                             });
            const auto children = std::uint32_t(nodes_.size());
            node.first = children;  // `node` is not used after the children are appended
            nodes_.push_back({});
            nodes_.push_back({});
            pending.push_back({children, r.begin, middle});
            pending.push_back({children + 1, middle, r.end});
        }
    }

    std::vector<Node> nodes_;                   // node 0 is the root
    std::vector<std::array<P3, 3>> triangles_;  // the leaves' faces, leaf by leaf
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
