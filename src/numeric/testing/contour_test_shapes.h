#pragma once

// Contour sets generated for the tests of the contour geometry: nested perturbed circles with
// their known nesting, marching-squares contours of a smooth random field, and an exact segment
// intersection test over Boost rationals that shares no code with the predicates under test; also
// the message of a call that is expected to throw.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <ostream>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <boost/multiprecision/cpp_int.hpp>

#include "foundation/vector.h"
#include "numeric/internal/contour_segment.h"

namespace orb {

// Readable failure messages for points.
template <class T>
void PrintTo(const vector2<T>& p, std::ostream* os) {
    *os << "(" << p.x << ", " << p.y << ")";
}

namespace contour_test {

// The message of the std::runtime_error that f throws, or "(no failure)" when it returns.
template <class F>
std::string failureText(F&& f) {
    try {
        f();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "(no failure)";
}

using P = vector2<double>;
using Contours = std::vector<std::shared_ptr<contours::Segment>>;

inline std::shared_ptr<contours::Segment> makeContour(std::vector<P> points, bool polygon,
                                                      double value = 0.0) {
    auto s = std::make_shared<contours::Segment>();
    s->value = value;
    s->vertices = std::move(points);
    s->polygon = polygon;
    return s;
}

// Twice the signed area of a ring (positive when counter-clockwise with y up).
inline double signedArea2(const std::vector<P>& ring) {
    double a = 0.0;
    for (std::size_t i = 0; i < ring.size(); ++i) {
        const P& p = ring[i];
        const P& q = ring[(i + 1) % ring.size()];
        a += p.x * q.y - q.x * p.y;
    }
    return a;
}

// Exact sign of the orientation determinant in the usual convention (+1 counter-clockwise).
inline int exactTurn(const P& p, const P& q, const P& r) {
    using boost::multiprecision::cpp_rational;
    const cpp_rational det =
        (cpp_rational(q.x) - cpp_rational(p.x)) * (cpp_rational(r.y) - cpp_rational(p.y)) -
        (cpp_rational(q.y) - cpp_rational(p.y)) * (cpp_rational(r.x) - cpp_rational(p.x));
    return det > 0 ? 1 : (det < 0 ? -1 : 0);
}

inline bool onSegment(const P& a, const P& b, const P& p) {
    return exactTurn(a, b, p) == 0 && std::min(a.x, b.x) <= p.x && p.x <= std::max(a.x, b.x) &&
           std::min(a.y, b.y) <= p.y && p.y <= std::max(a.y, b.y);
}

// Whether the closed segments a-b and c-d share a point, decided exactly.
inline bool exactSegmentsTouch(const P& a, const P& b, const P& c, const P& d) {
    const int d1 = exactTurn(a, b, c), d2 = exactTurn(a, b, d);
    const int d3 = exactTurn(c, d, a), d4 = exactTurn(c, d, b);
    if (d1 * d2 < 0 && d3 * d4 < 0) {
        return true;
    }
    return onSegment(a, b, c) || onSegment(a, b, d) || onSegment(c, d, a) || onSegment(c, d, b);
}

// The edges of a contour as point pairs (closing edge included for polygons).
inline std::vector<std::pair<P, P>> contourEdges(const contours::Segment& s) {
    std::vector<std::pair<P, P>> edges;
    const auto& v = s.vertices;
    for (std::size_t i = 0; i + 1 < v.size(); ++i) {
        edges.emplace_back(v[i], v[i + 1]);
    }
    if (s.polygon && v.size() > 2) {
        edges.emplace_back(v.back(), v.front());
    }
    return edges;
}

// Counts pairs of edges that share a point although they should not: edges of different contours
// that touch at all, and edges of one contour that touch other than as neighbours along it.
inline int countCrossings(const Contours& all) {
    struct Edge {
        P a, b;
        std::size_t contour, index, count;
        bool closed;
    };
    std::vector<Edge> edges;
    for (std::size_t c = 0; c < all.size(); ++c) {
        const auto e = contourEdges(*all[c]);
        for (std::size_t k = 0; k < e.size(); ++k) {
            edges.push_back({e[k].first, e[k].second, c, k, e.size(), all[c]->polygon});
        }
    }
    int crossings = 0;
    for (std::size_t i = 0; i < edges.size(); ++i) {
        const Edge& e = edges[i];
        for (std::size_t j = i + 1; j < edges.size(); ++j) {
            const Edge& f = edges[j];
            if (std::max(e.a.x, e.b.x) < std::min(f.a.x, f.b.x) ||
                std::max(f.a.x, f.b.x) < std::min(e.a.x, e.b.x) ||
                std::max(e.a.y, e.b.y) < std::min(f.a.y, f.b.y) ||
                std::max(f.a.y, f.b.y) < std::min(e.a.y, e.b.y)) {
                continue;
            }
            if (e.contour == f.contour) {
                const std::size_t gap = f.index - e.index;
                const bool neighbours = gap == 1 || (e.closed && gap == e.count - 1);
                if (neighbours) {
                    // Neighbours share their common point; folding back over each other is an
                    // overlap.
                    const P& eOther = gap == 1 ? e.a : e.b;
                    const P& fOther = gap == 1 ? f.b : f.a;
                    if (onSegment(e.a, e.b, fOther) || onSegment(f.a, f.b, eOther)) {
                        ++crossings;
                    }
                    continue;
                }
            }
            if (exactSegmentsTouch(e.a, e.b, f.a, f.b)) {
                ++crossings;
            }
        }
    }
    return crossings;
}

// A set of perturbed circles in which any two are either disjoint or nested, with the index of
// each circle's innermost enclosing circle (-1 for none). Circles alternate between
// counter-clockwise and clockwise point order.
struct NestedCircles {
    Contours contours;
    std::vector<int> parent;
    std::vector<P> centre;
    std::vector<double> radius;
};

inline void addCircles(NestedCircles& out, std::mt19937& rng, P centre, double radius, int parent,
                       int depth) {
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const int index = static_cast<int>(out.contours.size());
    const int n = 24 + static_cast<int>(unit(rng) * 40);
    std::vector<P> ring;
    const double phase = unit(rng) * 6.283185307179586;
    for (int k = 0; k < n; ++k) {
        const double angle = phase + 6.283185307179586 * k / n;
        const double r = radius * (1.0 + 0.06 * (unit(rng) - 0.5));
        ring.push_back({centre.x + r * std::cos(angle), centre.y + r * std::sin(angle)});
    }
    if (index % 2 == 1) {
        std::reverse(ring.begin(), ring.end());
    }
    out.contours.push_back(makeContour(ring, true, depth));
    out.parent.push_back(parent);
    out.centre.push_back(centre);
    out.radius.push_back(radius);
    if (depth == 0) {
        return;
    }
    // Children in the four quadrant cells of the inscribed square, each present at random.
    const double cell = radius * 0.7071 / 2.0;
    for (const auto& [sx, sy] : {std::pair{-1, -1}, {1, -1}, {-1, 1}, {1, 1}}) {
        if (unit(rng) < 0.3) {
            continue;
        }
        const P c(centre.x + sx * cell, centre.y + sy * cell);
        addCircles(out, rng, c, cell * (0.5 + 0.3 * unit(rng)), index, depth - 1);
    }
}

inline NestedCircles nestedCircles(unsigned seed) {
    std::mt19937 rng(seed);
    NestedCircles out;
    addCircles(out, rng, {0, 0}, 1000, -1, 3);
    addCircles(out, rng, {2600, 300}, 700, -1, 2);
    return out;
}

// Contour lines of a smooth random field (a sum of a few Gaussian bumps) on an nx by ny grid of
// unit spacing, by marching squares with saddles decided by the cell centre. Lines that reach
// the border are open polylines, the others polygons. Levels are chosen so that no grid value
// equals a level.
inline Contours marchingSquares(unsigned seed, int nx, int ny, int levelCount) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::vector<std::array<double, 4>> bumps;  // x, y, width, height
    for (int k = 0; k < 8; ++k) {
        bumps.push_back({unit(rng) * nx, unit(rng) * ny, 3.0 + unit(rng) * nx / 4.0,
                         (unit(rng) - 0.4) * 100.0});
    }
    std::vector<double> f(static_cast<std::size_t>(nx * ny));
    double lo = 1e300, hi = -1e300;
    for (int y = 0; y < ny; ++y) {
        for (int x = 0; x < nx; ++x) {
            double v = 0.0;
            for (const auto& b : bumps) {
                const double dx = x - b[0], dy = y - b[1];
                v += b[3] * std::exp(-(dx * dx + dy * dy) / (b[2] * b[2]));
            }
            f[static_cast<std::size_t>(y * nx + x)] = v;
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
    }
    const auto value = [&](int x, int y) { return f[static_cast<std::size_t>(y * nx + x)]; };

    Contours out;
    for (int l = 0; l < levelCount; ++l) {
        double level = lo + (hi - lo) * (l + 0.5) / levelCount;
        for (double v : f) {
            if (v == level) {
                level = std::nextafter(level, hi);
            }
        }
        // Crossing points are keyed by grid edge: horizontal edge (x, y)-(x+1, y) is 2 * id,
        // vertical edge (x, y)-(x, y+1) is 2 * id + 1, id = y * nx + x.
        const auto crossing = [&](std::int64_t key) {
            const std::int64_t id = key / 2;
            const int x = static_cast<int>(id % nx), y = static_cast<int>(id / nx);
            const int x2 = key % 2 == 0 ? x + 1 : x, y2 = key % 2 == 0 ? y : y + 1;
            const double v0 = value(x, y), v1 = value(x2, y2);
            const double t = (level - v0) / (v1 - v0);
            return P(x + t * (x2 - x), y + t * (y2 - y));
        };
        std::map<std::int64_t, std::vector<std::int64_t>> links;
        const auto link = [&](std::int64_t a, std::int64_t b) {
            links[a].push_back(b);
            links[b].push_back(a);
        };
        for (int y = 0; y + 1 < ny; ++y) {
            for (int x = 0; x + 1 < nx; ++x) {
                const bool c0 = value(x, y) > level, c1 = value(x + 1, y) > level;
                const bool c2 = value(x + 1, y + 1) > level, c3 = value(x, y + 1) > level;
                const std::int64_t bottom = 2 * (std::int64_t(y) * nx + x);
                const std::int64_t right = 2 * (std::int64_t(y) * nx + x + 1) + 1;
                const std::int64_t top = 2 * (std::int64_t(y + 1) * nx + x);
                const std::int64_t left = 2 * (std::int64_t(y) * nx + x) + 1;
                // Edges of the cell in order around it, each between two corners.
                const std::int64_t side[4] = {bottom, right, top, left};
                const bool corner[4] = {c0, c1, c2, c3};
                std::vector<int> crossed;
                for (int s = 0; s < 4; ++s) {
                    if (corner[s] != corner[(s + 1) % 4]) {
                        crossed.push_back(s);
                    }
                }
                if (crossed.size() == 2) {
                    link(side[crossed[0]], side[crossed[1]]);
                } else if (crossed.size() == 4) {
                    const double centre =
                        (value(x, y) + value(x + 1, y) + value(x + 1, y + 1) + value(x, y + 1)) /
                        4.0;
                    // Join the sides around the corners that are on the centre's other side.
                    if ((centre > level) == c0) {
                        link(side[0], side[1]);
                        link(side[2], side[3]);
                    } else {
                        link(side[3], side[0]);
                        link(side[1], side[2]);
                    }
                }
            }
        }
        std::map<std::int64_t, bool> used;
        const auto trace = [&](std::int64_t start) {
            std::vector<P> pts{crossing(start)};
            used[start] = true;
            std::int64_t prev = -1, cur = start;
            for (;;) {
                std::int64_t next = -1;
                for (const std::int64_t n : links[cur]) {
                    if (n != prev && !used[n]) {
                        next = n;
                        break;
                    }
                }
                if (next < 0) {
                    break;
                }
                used[next] = true;
                pts.push_back(crossing(next));
                prev = cur;
                cur = next;
            }
            return pts;
        };
        for (const auto& [key, neighbours] : links) {
            if (neighbours.size() == 1 && !used[key]) {
                out.push_back(makeContour(trace(key), false, level));
            }
        }
        for (const auto& [key, neighbours] : links) {
            if (!used[key]) {
                out.push_back(makeContour(trace(key), true, level));
            }
        }
    }
    return out;
}

}  // namespace contour_test

}  // namespace orb
