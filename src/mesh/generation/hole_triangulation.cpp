/*
 * Builds a Delaunay triangulation point by point and then measures how much area a query point
 * would take from the vertices around it. An insertion walks to the triangle holding the point,
 * adds triangles through one of three adders, and lets legalize flip edges around the new vertex.
 * A weight query reuses the same walk, floods outwards over the triangles whose circumcircles
 * contain the query, and sums signed areas per vertex. Both halves rely on counter-clockwise
 * corners and on neighbour links that agree from both sides. The interpolator's scratch arrays are
 * indexed like the triangulation, so building has to be finished before the interpolator is
 * constructed.
 */
#include "mesh/generation/hole_triangulation.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace orb {

namespace {

// Orientation values are twice a triangle's area, so the distance this tolerates shrinks as the
// edge grows: on an edge 10 units long, 1e-6 corresponds to 1e-7 units off the line.
constexpr double kEps = HoleTriangulation::kTolerance;

inline int next(int k) {
    return k == 2 ? 0 : k + 1;
}
// As edge k runs from corner k to next(k), prev(k) is also the corner opposite edge k, and next(k)
// is the edge opposite corner k. The splits and flips below use both readings.
inline int prev(int k) {
    return k == 0 ? 2 : k - 1;
}

// The triangle count up to which indices, neighbours included, stay within int32.
constexpr std::size_t kMaxTriangles =
    static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()) - 4;

}  // namespace

// Twice the signed area of (a, b, p). For a = (0, 0), b = (1, 0), p = (0, 1) it is 1 * 1 - 0 * 0 =
// 1, so p is on the left.
double HoleTriangulation::orient(double ax, double ay, double bx, double by, double px, double py) {
    return (bx - ax) * (py - ay) - (by - ay) * (px - ax);
}

// Expands the in-circle determinant over the squared lengths of the four points. For (0, 0), (1,
// 0), (0, 1) and p = (0.5, 0.5) the terms are 0 + 0.5 + 0.5 - 0.5 = 0.5, so p is inside; p = (1,
// 1) lies on the circle and gives 0. Clockwise corners would reverse the sign.
double HoleTriangulation::incircle(const Vertex& a, const Vertex& b, const Vertex& c, double px,
                                   double py) {
    const double ax = a.x, ay = a.y, bx = b.x, by = b.y, cx = c.x, cy = c.y;
    return (ax * ax + ay * ay) * orient(bx, by, cx, cy, px, py) -
           (bx * bx + by * by) * orient(ax, ay, cx, cy, px, py) +
           (cx * cx + cy * cy) * orient(ax, ay, bx, by, px, py) -
           (px * px + py * py) * orient(ax, ay, bx, by, cx, cy);
}

std::array<double, 2> HoleTriangulation::circumcentre(double ax, double ay, double bx, double by,
                                                      double cx, double cy) {
    // Works relative to a and adds a back at the end. With a = (0, 0), b = (2, 0), c = (0, 2), uu
    // and vv are 4 and d is 8, which gives the centre (1, 1).
    const double ux = bx - ax, uy = by - ay, vx = cx - ax, vy = cy - ay;
    const double uu = ux * ux + uy * uy, vv = vx * vx + vy * vy;
    const double d = 2.0 * orient(ax, ay, bx, by, cx, cy);
    // a + (|u|² v⊥ − |v|² u⊥) / d with w⊥ = (w.y, −w.x).
    return {ax + (uu * vy - vv * uy) / d, ay + (uu * -vx - vv * -ux) / d};
}

std::optional<HoleTriangulation::Location> HoleTriangulation::locate(float x, float y,
                                                                     std::int32_t start) const {
    if (start < 0 || static_cast<std::size_t>(start) >= triangles_.size()) {
        return std::nullopt;
    }
    const double px = x, py = y;
    std::int32_t t = start;
    for (int step = 0; step <= kMaxWalkSteps; ++step) {
        const Triangle& tr = triangles_[static_cast<std::size_t>(t)];
        double best = 0;
        int edge = 0;
        for (int k = 0; k < 3; ++k) {
            const Vertex& a = vertices_[static_cast<std::size_t>(tr.corner[k])];
            const Vertex& b = vertices_[static_cast<std::size_t>(tr.corner[next(k)])];
            const double o = orient(a.x, a.y, b.x, b.y, px, py);
            // k == 0 seeds the minimum, so best is a real orientation even when all three are
            // positive. The strict comparison keeps the lower edge on a tie.
            if (k == 0 || o < best) {
                best = o;
                edge = k;
            }
        }
        // A clearly negative orientation means the target lies beyond this edge. If there is no
        // neighbour to step into, control falls through and the same value classifies the point as
        // Outside.
        if (best < -kEps && tr.neighbour[edge] >= 0) {
            t = tr.neighbour[edge];
            continue;
        }
        Location at{t, edge, Place::Inside};
        if (best < -kEps) {
            at.place = Place::Outside;
        } else if (best <= kEps) {
            const Vertex& a = vertices_[static_cast<std::size_t>(tr.corner[edge])];
            const Vertex& b = vertices_[static_cast<std::size_t>(tr.corner[next(edge)])];
            // The coordinates are compared exactly. A point within tolerance of a vertex but not
            // equal to it is reported as OnEdge, so insert will still split the edge there.
            const bool onVertex = (a.x == x && a.y == y) || (b.x == x && b.y == y);
            at.place = onVertex ? Place::OnVertex : Place::OnEdge;
        }
        return at;
    }
    return std::nullopt;
}

std::int32_t HoleTriangulation::appendVertex(const Vertex& p) {
    vertices_.push_back(p);
    return static_cast<std::int32_t>(vertices_.size() - 1);
}

// The new triangle starts with all neighbours at -1, and the caller has to link it. The push_back
// may move the array, so a Triangle reference taken before this call must not be used after it.
std::int32_t HoleTriangulation::appendTriangle(std::int32_t a, std::int32_t b, std::int32_t c) {
    Triangle t;
    t.corner = {a, b, c};
    triangles_.push_back(t);
    return static_cast<std::int32_t>(triangles_.size() - 1);
}

// Writes both sides of the shared edge so that they cannot disagree. A negative u marks edge e as
// hull. A former partner of either edge is not updated; callers relink it themselves.
void HoleTriangulation::link(std::int32_t t, int e, std::int32_t u, int f) {
    Triangle& tr = triangles_[static_cast<std::size_t>(t)];
    tr.neighbour[e] = u;
    tr.neighbourEdge[e] = u >= 0 ? f : -1;
    if (u >= 0) {
        Triangle& ur = triangles_[static_cast<std::size_t>(u)];
        ur.neighbour[f] = t;
        ur.neighbourEdge[f] = e;
    }
}

bool HoleTriangulation::insertStartUp(const Vertex& p) {
    for (const Vertex& v : vertices_) {
        if (v.x == p.x && v.y == p.y) {
            return false;
        }
    }
    vertices_.push_back(p);
    const std::size_t n = vertices_.size();
    if (n < 3) {
        return true;
    }
    // Only the last three points are tested. After (0, 0), (1, 0), (2, 0), the arrival of (0, 1)
    // makes (1, 0), (2, 0), (0, 1) the first triangle, and (0, 0) is left for re-insertion.
    const Vertex a = vertices_[n - 3], b = vertices_[n - 2], c = vertices_[n - 1];
    const double o = orient(a.x, a.y, b.x, b.y, c.x, c.y);
    if (std::abs(o) < kEps) {
        return true;  // collinear so far: kept until a point off the line arrives
    }
    // Copied out before vertices_ is replaced. Vertices are renumbered here, so an index need not
    // match the order in which points were given; the tag travels with its point.
    const std::vector<Vertex> earlier(vertices_.begin(), vertices_.end() - 3);
    vertices_ = {a, b, c};
    // A negative orientation means a, b, c run clockwise, so the last two corners are swapped to
    // keep triangles counter-clockwise.
    if (o > 0) {
        appendTriangle(0, 1, 2);
    } else {
        appendTriangle(0, 2, 1);
    }
    // A triangle exists by now, so these calls take the ordinary path in insert and cannot come
    // back into this function.
    for (const Vertex& v : earlier) {
        (void)insert(v, 0);  // a refused earlier point is simply left out, as any refusal
    }
    return true;
}

bool HoleTriangulation::insert(const Vertex& p, std::int32_t start) {
    if (triangles_.empty()) {
        return insertStartUp(p);
    }
    if (triangles_.size() > kMaxTriangles) {
        return false;
    }
    if (start < 0 || static_cast<std::size_t>(start) >= triangles_.size()) {
        start = 0;
    }
    const std::optional<Location> at = locate(p.x, p.y, start);
    // Refusing here, before an adder runs, leaves both arrays untouched. A repeated point would
    // otherwise create triangles of zero area.
    if (!at || at->place == Place::OnVertex) {
        return false;
    }
    std::pair<std::int32_t, int> from;
    if (at->place == Place::Inside) {
        from = splitTriangle(p, at->triangle);
    } else if (at->place == Place::OnEdge) {
        from = splitEdge(p, at->triangle, at->edge);
    } else {
        const auto added = extendHull(p, at->triangle, at->edge);
        if (!added) {
            return false;
        }
        from = *added;
    }
    // The adders leave the topology valid but not necessarily Delaunay. They report where p sits
    // so that legalize can begin there.
    legalize(from.first, from.second);
    return true;
}

// Turns (c0, c1, c2) into (c0, c1, n), (n, c1, c2) and (c0, n, c2). The first reuses slot t, so
// its edge 0 and that edge's neighbour stay valid without relinking.
std::pair<std::int32_t, int> HoleTriangulation::splitTriangle(const Vertex& p, std::int32_t t) {
    const std::int32_t n = appendVertex(p);
    // Taken by value because the appends may move the array and slot t is overwritten before its
    // old neighbours are handed to the new triangles.
    const Triangle old = triangles_[static_cast<std::size_t>(t)];
    const auto [c0, c1, c2] = old.corner;
    const std::int32_t a = appendTriangle(n, c1, c2);
    const std::int32_t b = appendTriangle(c0, n, c2);
    Triangle& tr = triangles_[static_cast<std::size_t>(t)];
    tr.corner = {c0, c1, n};
    tr.flags = 0;
    link(a, 1, old.neighbour[1], old.neighbourEdge[1]);
    link(b, 2, old.neighbour[2], old.neighbourEdge[2]);
    link(t, 1, a, 0);
    link(t, 2, b, 0);
    link(a, 2, b, 1);
    return {t, 2};
}

// Splits one triangle into two on the hull, or two into four on an inner edge. Both sides must be
// split together, otherwise n would lie in the middle of the far triangle's edge.
std::pair<std::int32_t, int> HoleTriangulation::splitEdge(const Vertex& p, std::int32_t t, int e) {
    const std::int32_t n = appendVertex(p);
    // Splits triangle x at its edge f (from corner f to corner f + 1): x keeps the half with n in
    // place of corner f, the appended copy the half with n in place of corner f + 1.
    const auto halve = [&](std::int32_t x, int f) {
        const Triangle old = triangles_[static_cast<std::size_t>(x)];
        Triangle copy;
        copy.corner = old.corner;
        copy.corner[next(f)] = n;
        triangles_.push_back(copy);
        const auto y = static_cast<std::int32_t>(triangles_.size() - 1);
        Triangle& xr = triangles_[static_cast<std::size_t>(x)];
        xr.corner[f] = n;
        xr.flags = 0;
        // x keeps its edge f + 1 (corner f + 1 to apex); the copy takes edge f + 2.
        link(y, prev(f), old.neighbour[prev(f)], old.neighbourEdge[prev(f)]);
        link(x, prev(f), y, next(f));
        return y;
    };
    // The neighbour and its edge are read before the first halve call, whose push_back can leave
    // tr dangling.
    const Triangle& tr = triangles_[static_cast<std::size_t>(t)];
    const std::int32_t u = tr.neighbour[e];
    const int f = tr.neighbourEdge[e];
    const std::int32_t tCopy = halve(t, e);
    if (u < 0) {
        link(t, e, -1, -1);
        link(tCopy, e, -1, -1);
        // t must be the starting triangle here. Its edge ending at n leads to tCopy, so legalize
        // visits both halves; starting from tCopy it would meet the hull at once and skip t.
        return {t, e};
    }
    const std::int32_t uCopy = halve(u, f);
    // t = (n, b, c) and uCopy = (b, n, d) share n–b; tCopy = (a, n, c) and u = (n, a, d) share a–n.
    link(t, e, uCopy, f);
    link(tCopy, e, u, f);
    return {t, e};
}

// Joins p to the run of consecutive hull edges that face it. The run is found by going forward
// from (t, e) to its last visible edge, then collecting edges backwards from there.
std::optional<std::pair<std::int32_t, int>> HoleTriangulation::extendHull(const Vertex& p,
                                                                          std::int32_t t, int e) {
    const auto corner = [&](std::int32_t x, int k) {
        return vertices_[static_cast<std::size_t>(
            triangles_[static_cast<std::size_t>(x)].corner[k])];
    };
    // An edge nearly in line with p does not count as visible, because joining p to it would give
    // a triangle with almost no area.
    const auto sees = [&](std::int32_t x, int k) {
        const Vertex a = corner(x, k), b = corner(x, next(k));
        return orient(a.x, a.y, b.x, b.y, p.x, p.y) < -kEps;
    };
    // The hull edge next to hull edge (x, k) around its end vertex (forward) or its start vertex:
    // turn about that vertex through the triangles until an edge without a neighbour.
    const auto adjacentHullEdge = [&](std::int32_t x, int k, bool forward) {
        const auto turn = [forward](int edge) { return forward ? next(edge) : prev(edge); };
        int j = turn(k);
        for (std::size_t guard = 0; guard <= triangles_.size(); ++guard) {
            const Triangle& tr = triangles_[static_cast<std::size_t>(x)];
            if (tr.neighbour[j] < 0) {
                break;
            }
            const int back = tr.neighbourEdge[j];
            x = tr.neighbour[j];
            // Crossing an edge reverses it, so turning once more from the matching edge stays on
            // the same pivot vertex.
            j = turn(back);
        }
        return std::pair{x, j};
    };
    std::pair<std::int32_t, int> last{t, e};
    for (std::size_t guard = 0; guard < triangles_.size(); ++guard) {
        const auto n = adjacentHullEdge(last.first, last.second, true);
        // Meeting (t, e) again would mean the walk has gone right round the hull, so this stops it
        // from circling.
        if (!sees(n.first, n.second) || n == std::pair{t, e}) {
            break;
        }
        last = n;
    }
    std::vector<std::pair<std::int32_t, int>> seen{last};
    for (std::size_t guard = 0; guard < triangles_.size(); ++guard) {
        const auto b = adjacentHullEdge(seen.back().first, seen.back().second, false);
        if (!sees(b.first, b.second) || b == last) {
            break;
        }
        seen.push_back(b);
    }
    const std::int32_t n = appendVertex(p);
    std::int32_t first = -1, previous = -1;
    for (const auto& [x, k] : seen) {
        const Triangle& tr = triangles_[static_cast<std::size_t>(x)];
        const std::int32_t a = tr.corner[k], b = tr.corner[next(k)];
        // p lies to the right of a -> b, so the reversed order (n, b, a) is counter-clockwise.
        // Edge 1 then runs b -> a and matches hull edge (x, k).
        const std::int32_t added = appendTriangle(n, b, a);
        link(added, 1, x, k);
        if (previous >= 0) {
            // The list runs backwards along the hull, so this triangle's b is the previous
            // triangle's a. Edge 0 (n to b) therefore meets the previous edge 2 (a to n).
            link(added, 0, previous, 2);
        } else {
            first = added;
        }
        previous = added;
    }
    // legalize moves on across the edge that ends at p, which is edge 2 in these triangles.
    // Starting at the first one added lets it reach the whole fan before it meets the hull.
    return std::pair{first, 0};
}

// Circles p, which is corner k of t, and tests the edge opposite p in the triangles it passes. No
// work stack is needed: a flip puts its second triangle next in the circle, so that one is reached
// later.
void HoleTriangulation::legalize(std::int32_t t, int k) {
    const std::int32_t start = t;
    const std::size_t limit = 4 * triangles_.size() + 16;  // guards against a cycle of flips
    for (std::size_t steps = 0; steps < limit; ++steps) {
        Triangle& tr = triangles_[static_cast<std::size_t>(t)];
        const int e = next(k);
        const std::int32_t f = tr.neighbour[e];
        if (f >= 0) {
            const Triangle& fr = triangles_[static_cast<std::size_t>(f)];
            const Vertex& p = vertices_[static_cast<std::size_t>(tr.corner[k])];
            const Vertex& fa = vertices_[static_cast<std::size_t>(fr.corner[0])];
            const Vertex& fb = vertices_[static_cast<std::size_t>(fr.corner[1])];
            const Vertex& fc = vertices_[static_cast<std::size_t>(fr.corner[2])];
            // The strict test leaves four points on a common circle as they are; flipping them
            // would only swap one valid diagonal for the other.
            if (incircle(fa, fb, fc, p.x, p.y) > 0) {
                // Flip: t = (p, B, w) and f = (w, C, p), p kept at corner k of t.
                const int ef = tr.neighbourEdge[e];
                // Both triangles are copied since their corners and links are overwritten below
                // while the old values are still being read.
                const Triangle oldT = tr, oldF = fr;
                const std::int32_t B = oldT.corner[next(k)], C = oldT.corner[prev(k)];
                const std::int32_t w = oldF.corner[prev(ef)];
                Triangle& nt = triangles_[static_cast<std::size_t>(t)];
                nt.corner[next(k)] = B;
                nt.corner[prev(k)] = w;
                nt.flags = 0;
                Triangle& nf = triangles_[static_cast<std::size_t>(f)];
                nf.corner[ef] = w;
                nf.corner[next(ef)] = C;
                nf.corner[prev(ef)] = oldT.corner[k];
                nf.flags = 0;
                // Four outer edges surround the flipped pair. Edge k of t (p to B) stays in place,
                // the next three links reattach the others, and the last one joins the two
                // triangles along the new diagonal between w and p.
                link(t, next(k), oldF.neighbour[next(ef)], oldF.neighbourEdge[next(ef)]);
                link(f, ef, oldF.neighbour[prev(ef)], oldF.neighbourEdge[prev(ef)]);
                link(f, next(ef), oldT.neighbour[prev(k)], oldT.neighbourEdge[prev(k)]);
                link(t, prev(k), f, prev(ef));
                continue;  // test t again
            }
        }
        // Next triangle around p, across the edge that ends at p.
        const std::int32_t u = tr.neighbour[prev(k)];
        if (u < 0) {
            return;
        }
        // In t this edge ends at p, so in u its reverse starts at p. The matching edge number is
        // therefore also p's corner number in u.
        k = tr.neighbourEdge[prev(k)];
        t = u;
        // Back at the start means an inner vertex has been circled completely. For a vertex on the
        // hull, the missing neighbour above ends the walk instead.
        if (t == start) {
            return;
        }
    }
}

}  // namespace orb

namespace orb {

namespace {

using Point = std::array<double, 2>;

double cross(const Point& u, const Point& v) {
    return u[0] * v[1] - u[1] * v[0];
}
Point minus(const Point& a, const Point& b) {
    return {a[0] - b[0], a[1] - b[1]};
}
// Absolute area of the quadrilateral a, b, c, d (shoelace).
double quadArea(const Point& a, const Point& b, const Point& c, const Point& d) {
    // The sum is twice the signed area; taking the absolute value below makes the result
    // independent of the direction in which the corners are listed.
    const double twice = cross(a, b) + cross(b, c) + cross(c, d) + cross(d, a);
    return std::abs(twice) / 2.0;
}

}  // namespace

// Stamps start at 0 and the generation counters at 1, so no entry looks visited. The arrays get
// their size here and are not resized later.
NaturalNeighbourInterpolator::NaturalNeighbourInterpolator(const HoleTriangulation& triangulation)
    : tri_(triangulation),
      triangleStamp_(triangulation.triangles().size(), 0),
      vertexStamp_(triangulation.vertices().size(), 0),
      weight_(triangulation.vertices().size(), 0.0) {}

void NaturalNeighbourInterpolator::advanceGenerations() {
    // Stamps of earlier queries stay in the arrays; a new generation makes them stale without
    // clearing. Only a counter that runs out clears its array.
    for (auto* gen : {&triangleGeneration_, &vertexGeneration_}) {
        auto& stamps = gen == &triangleGeneration_ ? triangleStamp_ : vertexStamp_;
        // If the counter restarted without a clear, stamps left from early queries could equal the
        // new generation and make unvisited entries look visited.
        if (*gen == std::numeric_limits<std::uint32_t>::max()) {
            std::fill(stamps.begin(), stamps.end(), 0u);
            *gen = 1;
        } else {
            ++*gen;
        }
    }
}

// Flood fill across shared edges, collecting triangles whose circumcircle strictly contains the
// query. The first triangle is taken without a test, as the walk ended in it. The vertices of the
// collected triangles are the candidates for weights.
void NaturalNeighbourInterpolator::searchCavity(std::int32_t first, double x, double y) {
    const auto& triangles = tri_.triangles();
    const auto& vertices = tri_.vertices();
    stack_.push_back(first);
    while (!stack_.empty()) {
        const std::int32_t t = stack_.back();
        stack_.pop_back();
        auto& stamp = triangleStamp_[static_cast<std::size_t>(t)];
        if (stamp == triangleGeneration_) {
            continue;  // pushed twice before it was reached
        }
        stamp = triangleGeneration_;
        cavity_.push_back(t);
        const HoleTriangulation::Triangle& tr = triangles[static_cast<std::size_t>(t)];
        for (int k = 0; k < 3; ++k) {
            const std::int32_t u = tr.neighbour[k];
            if (u < 0 || triangleStamp_[static_cast<std::size_t>(u)] == triangleGeneration_) {
                continue;
            }
            const HoleTriangulation::Triangle& ur = triangles[static_cast<std::size_t>(u)];
            const auto& a = vertices[static_cast<std::size_t>(ur.corner[0])];
            const auto& b = vertices[static_cast<std::size_t>(ur.corner[1])];
            const auto& c = vertices[static_cast<std::size_t>(ur.corner[2])];
            if (HoleTriangulation::incircle(a, b, c, x, y) > 0) {
                stack_.push_back(u);
            }
        }
    }
    for (const std::int32_t t : cavity_) {
        for (const std::int32_t v : triangles[static_cast<std::size_t>(t)].corner) {
            auto& stamp = vertexStamp_[static_cast<std::size_t>(v)];
            if (stamp != vertexGeneration_) {
                stamp = vertexGeneration_;
                // Resetting a weight on first sight lets the later += start from zero without
                // clearing the whole array for each query. The stamp also keeps a vertex shared by
                // several triangles from being listed twice.
                weight_[static_cast<std::size_t>(v)] = 0.0;
                cavityVertices_.push_back(v);
            }
        }
    }
}

// Handles the two triangles sharing the query's edge as one unit, because the circumcentre of the
// query with that edge's ends would divide by roughly zero. Example: a = (0, 0), b = (2, 0), c =
// (1, 1), d = (1, -1) and query (1, 0) give all four vertices 0.25.
void NaturalNeighbourInterpolator::addEdgeCase(const HoleTriangulation::Location& at, double x,
                                               double y, bool& ok) {
    const auto& triangles = tri_.triangles();
    const auto& vertices = tri_.vertices();
    const HoleTriangulation::Triangle& t = triangles[static_cast<std::size_t>(at.triangle)];
    const std::int32_t u = t.neighbour[at.edge];
    if (u < 0) {
        ok = false;  // on a hull edge
        return;
    }
    const HoleTriangulation::Triangle& ur = triangles[static_cast<std::size_t>(u)];
    const std::int32_t ia = t.corner[at.edge], ib = t.corner[(at.edge + 1) % 3];
    const std::int32_t ic = t.corner[(at.edge + 2) % 3];
    // The corner two steps on from the matching edge is the one opposite it, so d is the far
    // triangle's apex.
    const std::int32_t id = ur.corner[(t.neighbourEdge[at.edge] + 2) % 3];
    const auto pos = [&](std::int32_t v) {
        const auto& r = vertices[static_cast<std::size_t>(v)];
        return Point{r.x, r.y};
    };
    const Point a = pos(ia), b = pos(ib), c = pos(ic), d = pos(id);
    const auto centre = [&](const Point& q, const Point& r) {
        return HoleTriangulation::circumcentre(x, y, q[0], q[1], r[0], r[1]);
    };
    const Point ot = HoleTriangulation::circumcentre(a[0], a[1], b[0], b[1], c[0], c[1]);
    const Point ou = HoleTriangulation::circumcentre(b[0], b[1], a[0], a[1], d[0], d[1]);
    const Point pac = centre(a, c), pcb = centre(c, b), pbd = centre(b, d), pda = centre(d, a);
    // The ends of the edge take quadrilaterals between the two triangles' circumcentres, while the
    // apexes c and d take signed triangles. Values are added because other cavity triangles may
    // share these vertices.
    weight_[static_cast<std::size_t>(ia)] += quadArea(pac, ot, ou, pda);
    weight_[static_cast<std::size_t>(ib)] += quadArea(pcb, ot, ou, pbd);
    weight_[static_cast<std::size_t>(ic)] += 0.5 * cross(minus(pac, pcb), minus(ot, pcb));
    weight_[static_cast<std::size_t>(id)] += 0.5 * cross(minus(pbd, pda), minus(ou, pda));
}

// Gives each corner the signed triangle formed by the two query circumcentres next to it and the
// triangle's own. For corners (0, 0), (2, 0), (0, 2) and query (0.5, 0.5) the areas are 1.125,
// 0.5625 and 0.5625. Divided by their sum 2.25 they become 0.5, 0.25 and 0.25, which average the
// corners back to the query point.
void NaturalNeighbourInterpolator::addTriangle(std::int32_t t, double x, double y) {
    const auto& tr = tri_.triangles()[static_cast<std::size_t>(t)];
    const auto& vertices = tri_.vertices();
    Point q[3];
    for (int k = 0; k < 3; ++k) {
        const auto& r = vertices[static_cast<std::size_t>(tr.corner[k])];
        q[k] = {r.x, r.y};
    }
    const Point o =
        HoleTriangulation::circumcentre(q[0][0], q[0][1], q[1][0], q[1][1], q[2][0], q[2][1]);
    // P_k: circumcentre of p with the edge from corner k to corner k + 1.
    Point pe[3];
    for (int k = 0; k < 3; ++k) {
        const Point& r = q[(k + 1) % 3];
        pe[k] = HoleTriangulation::circumcentre(x, y, q[k][0], q[k][1], r[0], r[1]);
    }
    // Corner k lies between edge k - 1 (ending at it) and edge k (starting at it).
    for (int k = 0; k < 3; ++k) {
        const Point& before = pe[(k + 2) % 3];
        // A single contribution may be negative and be offset by another triangle's share, so the
        // sign has to be kept until the sum is complete.
        weight_[static_cast<std::size_t>(tr.corner[k])] +=
            0.5 * cross(minus(pe[k], before), minus(o, before));
    }
}

bool NaturalNeighbourInterpolator::weights(float x, float y, std::int32_t start) {
    result_.clear();
    if (start < 0 || static_cast<std::size_t>(start) >= tri_.triangles().size()) {
        start = 0;
    }
    const std::optional<HoleTriangulation::Location> at = tri_.locate(x, y, start);
    if (!at) {
        return false;
    }
    // Stored before the outside test, so even a query beyond the hull leaves a nearby starting
    // triangle for the next one.
    lastTriangle_ = at->triangle;
    if (at->place == HoleTriangulation::Place::Outside) {
        return false;
    }
    const auto& located = tri_.triangles()[static_cast<std::size_t>(at->triangle)];
    if (at->place == HoleTriangulation::Place::OnVertex) {
        // The areas degenerate on a vertex; the vertex's own value is the interpolant there.
        for (int k = 0; k < 3; ++k) {
            const auto& v = tri_.vertices()[static_cast<std::size_t>(located.corner[k])];
            if (v.x == x && v.y == y) {
                result_.push_back({located.corner[k], 1.0});
                return true;
            }
        }
    }
    cavity_.clear();
    cavityVertices_.clear();
    stack_.clear();
    // Must come before searchCavity, which would otherwise take the previous query's stamps for
    // its own and leave triangles and vertices out.
    advanceGenerations();
    const double px = x, py = y;
    searchCavity(at->triangle, px, py);
    bool ok = true;
    std::int32_t skipA = -1, skipB = -1;
    if (at->place == HoleTriangulation::Place::OnEdge) {
        addEdgeCase(*at, px, py, ok);
        if (!ok) {
            return false;
        }
        // addEdgeCase has already counted these two triangles; addTriangle would count them again
        // and meet the flat edge. With the default -1 no triangle is skipped.
        skipA = at->triangle;
        skipB = located.neighbour[at->edge];
    }
    for (const std::int32_t t : cavity_) {
        if (t != skipA && t != skipB) {
            addTriangle(t, px, py);
        }
    }
    for (const std::int32_t v : cavityVertices_) {
        const double w = weight_[static_cast<std::size_t>(v)];
        // A zero divisor in circumcentre shows up here as an infinity or NaN. The partial result
        // is dropped so that a failed query does not leave some of its weights behind.
        if (!std::isfinite(w)) {
            result_.clear();
            return false;
        }
        result_.push_back({v, std::max(w, 0.0)});
    }
    return true;
}

}  // namespace orb
