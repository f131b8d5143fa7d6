/*
 * Grows a Delaunay triangulation one vertex at a time. tryInsert() finds the place with locate(),
 * has splitKeepsOrientation() veto splits that would fold a triangle, restructures with
 * splitTriangle(), splitEdge() or addOutside(), and passes the returned corner to legalize(),
 * which flips edges around the new vertex. Until three vertices off a common line have arrived,
 * insertFirst() collects them instead. The methods share vertices_ and triangles_, tied together
 * by indices, and link() keeps the two sides of an edge in step. Appending can reallocate either
 * vector, so old records are copied first and references are taken only after the append.
 */
#include "dense/building/ground_triangulation.h"

#include <cmath>
#include <limits>
#include <stdexcept>

#include "numeric/orientation.h"

namespace orb {
namespace {

// Caps the element count at 2147483647, so the highest index handed out is 2147483646 and -1 stays
// free to mean "no triangle".
constexpr std::size_t kMaxIndex =
    static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max());

// Edge i runs from corner i to corner next(i), and the corner opposite it is prev(i). The
// restructuring code below relies on both facts.
int next(int i) {
    return (i + 1) % 3;
}
// Adds 2 rather than subtracting 1 because -1 % 3 is -1 in C++, which would index before the
// array.
int prev(int i) {
    return (i + 2) % 3;
}

// Sign of the incircle determinant over the exact values of the float coordinates.
int inCircleExact(const vector3<float>& a, const vector3<float>& b, const vector3<float>& c,
                  const vector3<float>& d) {
    // The subtractions are done on rationals too: the difference of two floats of very different
    // magnitude can already round in double.
    const ExactRational adx = toRational(a.x) - toRational(d.x);
    const ExactRational ady = toRational(a.y) - toRational(d.y);
    const ExactRational bdx = toRational(b.x) - toRational(d.x);
    const ExactRational bdy = toRational(b.y) - toRational(d.y);
    const ExactRational cdx = toRational(c.x) - toRational(d.x);
    const ExactRational cdy = toRational(c.y) - toRational(d.y);
    const ExactRational det = (adx * adx + ady * ady) * (bdx * cdy - cdx * bdy) +
                              (bdx * bdx + bdy * bdy) * (cdx * ady - adx * cdy) +
                              (cdx * cdx + cdy * cdy) * (adx * bdy - bdx * ady);
    return det > 0 ? 1 : (det < 0 ? -1 : 0);
}

}  // namespace

// Twice the signed area of (a, b, p), not a distance. For a = (0, 0), b = (2, 0), p = (1, 3) it
// gives 2 * 3 - 0 * 1 = 6. A fixed tolerance on it is therefore a band that narrows as the edge
// gets longer: 1e-6 on an edge of length 10 is a distance of 1e-7.
double GroundTriangulation::cross(const vector3<float>& a, const vector3<float>& b,
                                  const vector3<float>& p) {
    return (double(b.x) - double(a.x)) * (double(p.y) - double(a.y)) -
           (double(b.y) - double(a.y)) * (double(p.x) - double(a.x));
}

// The sign of the determinant means "inside" only when a, b, c are counter-clockwise; swapping two
// of them reverses the answer.
bool GroundTriangulation::inCircumcircle(const vector3<float>& a, const vector3<float>& b,
                                         const vector3<float>& c, const vector3<float>& p) {
    const double adx = double(a.x) - p.x, ady = double(a.y) - p.y;
    const double bdx = double(b.x) - p.x, bdy = double(b.y) - p.y;
    const double cdx = double(c.x) - p.x, cdy = double(c.y) - p.y;
    const double alift = adx * adx + ady * ady;
    const double blift = bdx * bdx + bdy * bdy;
    const double clift = cdx * cdx + cdy * cdy;
    const double det = alift * (bdx * cdy - cdx * bdy) + blift * (cdx * ady - adx * cdy) +
                       clift * (adx * bdy - bdx * ady);
    // A NaN would fail both comparisons below and reach the rational conversion, so a non-finite
    // determinant counts as not inside, which means no flip.
    if (!std::isfinite(det)) {
        return false;
    }
    // Forward error bound of the expression above (Shewchuk's incircle filter).
    const double permanent = (std::fabs(bdx * cdy) + std::fabs(cdx * bdy)) * alift +
                             (std::fabs(cdx * ady) + std::fabs(adx * cdy)) * blift +
                             (std::fabs(adx * bdy) + std::fabs(bdx * ady)) * clift;
    // Half of epsilon, 2^-53, is the largest relative error of one rounded double operation, the
    // unit in which the bound is stated.
    constexpr double eps = std::numeric_limits<double>::epsilon() / 2;
    const double bound = (10.0 + 96.0 * eps) * eps * permanent;
    if (det > bound) {
        return true;
    }
    if (det < -bound) {
        return false;
    }
    // Reached only when rounding could have changed the sign. With a = (0, 0), b = (1, 0), c = (0,
    // 1), p = (1, 1) the terms are -2 + 1 + 1 = 0 against a small positive bound, and the exact
    // sign 0 yields false, so a square cell is not flipped.
    return inCircleExact(a, b, c, p) > 0;
}

// The reference points into vertices_ and must not be kept across appendVertex(). Neither index is
// checked.
const vector3<float>& GroundTriangulation::vertex(std::int32_t t, int corner) const {
    return vertices_[static_cast<std::size_t>(triangles_[static_cast<std::size_t>(t)].v[corner])];
}

std::int32_t GroundTriangulation::appendVertex(const vector3<float>& p) {
    if (vertices_.size() >= kMaxIndex) {
        throw std::length_error("Too many ground surface vertices");
    }
    vertices_.push_back(p);
    return static_cast<std::int32_t>(vertices_.size() - 1);
}

// The new record starts with all three edges on the hull and done cleared; the caller must link
// it. References into triangles_ may dangle after this call.
std::int32_t GroundTriangulation::appendTriangle(std::int32_t a, std::int32_t b, std::int32_t c) {
    if (triangles_.size() >= kMaxIndex) {
        throw std::length_error("Too many ground surface triangles");
    }
    GroundTriangle t;
    t.v[0] = a;
    t.v[1] = b;
    t.v[2] = c;
    triangles_.push_back(t);
    return static_cast<std::int32_t>(triangles_.size() - 1);
}

// Writes both directions of the adjacency, so callers link each shared edge once. When other is a
// hull link, only t's side is written.
void GroundTriangulation::link(std::int32_t t, int i, GroundTriangle::Link other) {
    triangles_[static_cast<std::size_t>(t)].adjacent[i] = other;
    if (other.triangle >= 0) {
        triangles_[static_cast<std::size_t>(other.triangle)].adjacent[other.edge] = {t, i};
    }
}

GroundTriangulation::Location GroundTriangulation::locate(const vector3<float>& p,
                                                          std::int32_t start) const {
    Location loc;
    if (start < 0 || static_cast<std::size_t>(start) >= triangles_.size() || !std::isfinite(p.x) ||
        !std::isfinite(p.y)) {
        return loc;  // a non-finite position would pass every tolerance test as "on an edge"
    }
    std::int32_t t = start;
    int steps = 0;
    while (true) {
        const GroundTriangle& tri = triangles_[static_cast<std::size_t>(t)];
        // w[i] belongs to edge i and is negative when p lies beyond it.
        const double w[3] = {cross(vertex(t, 0), vertex(t, 1), p),
                             cross(vertex(t, 1), vertex(t, 2), p),
                             cross(vertex(t, 2), vertex(t, 0), p)};
        // Picks the edge that p is furthest beyond; on a tie the lower index stays. For (0, 0),
        // (4, 0), (0, 4) and p = (3, 3), w is 12, -8, 12, so the walk leaves through edge 1.
        int i = 0;
        if (w[1] < w[i]) {
            i = 1;
        }
        if (w[2] < w[i]) {
            i = 2;
        }
        const double m = w[i];
        // Crossing only beyond the tolerance keeps a point on a shared edge from sending the walk
        // back and forth between its two triangles.
        if (m < -kTolerance && tri.adjacent[i].triangle >= 0) {
            if (++steps > kMaxWalkSteps) {
                return Location{};
            }
            t = tri.adjacent[i].triangle;
            continue;
        }
        loc.triangle = t;
        loc.edge = i;
        // m is the smallest of the three measures, so this one test covers all edges.
        if (m > kTolerance) {
            loc.kind = LocationKind::inside;
        } else if (m < -kTolerance) {
            loc.kind = LocationKind::outside;
        } else {
            const vector3<float>& a = vertex(t, i);
            const vector3<float>& b = vertex(t, next(i));
            const bool same = (p.x == a.x && p.y == a.y) || (p.x == b.x && p.y == b.y);
            // Within the tolerance of a second edge as well, p sits at a corner rather than on
            // the edge: splitting the edge there would fold a triangle over, so it counts as a
            // duplicate of that corner.
            const bool atCorner = !(w[next(i)] > kTolerance && w[prev(i)] > kTolerance);
            loc.kind = same || atCorner ? LocationKind::duplicate : LocationKind::onEdge;
        }
        return loc;
    }
}

// The tolerance in locate() accepts points slightly beyond an edge, and in a thin triangle such a
// point can also lie past another side. Each triangle the split would create is therefore tested
// exactly before anything is changed.
bool GroundTriangulation::splitKeepsOrientation(const Location& loc,
                                                const vector3<float>& p) const {
    // Strictly counter-clockwise by the exact predicate (which reports a left turn as -1).
    auto ccw = [&](const vector3<float>& a, const vector3<float>& b) {
        return orientation2d(vector2<float>{a.x, a.y}, vector2<float>{b.x, b.y},
                             vector2<float>{p.x, p.y}) < 0;
    };
    const std::int32_t t = loc.triangle;
    if (loc.kind == LocationKind::inside) {
        return ccw(vertex(t, 0), vertex(t, 1)) && ccw(vertex(t, 1), vertex(t, 2)) &&
               ccw(vertex(t, 2), vertex(t, 0));
    }
    const int i = loc.edge;
    // Splitting edge i leaves two triangles in t, built on its other two edges, so those are the
    // ones p must be strictly left of. Edge i itself is not tested, since p may lie a little to
    // either side of it.
    if (!ccw(vertex(t, next(i)), vertex(t, prev(i))) || !ccw(vertex(t, prev(i)), vertex(t, i))) {
        return false;
    }
    // The neighbour is split too and needs the same test; on the hull there is none.
    const GroundTriangle::Link b = triangles_[static_cast<std::size_t>(t)].adjacent[i];
    return b.triangle < 0 ||
           (ccw(vertex(b.triangle, next(b.edge)), vertex(b.triangle, prev(b.edge))) &&
            ccw(vertex(b.triangle, prev(b.edge)), vertex(b.triangle, b.edge)));
}

bool GroundTriangulation::insert(const vector3<float>& p, std::int32_t start) {
    const LocationKind kind = tryInsert(p, start);
    return kind != LocationKind::duplicate && kind != LocationKind::failed;
}

GroundTriangulation::LocationKind GroundTriangulation::tryInsert(const vector3<float>& p,
                                                                 std::int32_t start) {
    // Checked here as well as in locate(), because insertFirst() runs without locating anything.
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) {
        return LocationKind::failed;
    }
    if (triangles_.empty()) {
        return insertFirst(p);
    }
    const Location loc = locate(p, start);
    // The refusal comes before any append, so a refused vertex leaves both vectors untouched.
    if ((loc.kind == LocationKind::inside || loc.kind == LocationKind::onEdge) &&
        !splitKeepsOrientation(loc, p)) {
        return LocationKind::duplicate;
    }
    Corner at;
    switch (loc.kind) {
        case LocationKind::inside:
            at = splitTriangle(loc.triangle, p);
            break;
        case LocationKind::onEdge:
            at = splitEdge(loc.triangle, loc.edge, p);
            break;
        case LocationKind::outside:
            at = addOutside(loc.triangle, loc.edge, p);
            break;
        default:
            return loc.kind;
    }
    // All three steps return a corner from which turning in legalize()'s direction reaches every
    // triangle around the new vertex.
    legalize(at.triangle, at.corner);
    return loc.kind;
}

GroundTriangulation::LocationKind GroundTriangulation::insertFirst(const vector3<float>& p) {
    for (const vector3<float>& v : vertices_) {
        if (v.x == p.x && v.y == p.y) {
            return LocationKind::duplicate;
        }
    }
    (void)appendVertex(p);
    const std::size_t n = vertices_.size();
    if (n < 3) {
        return LocationKind::inside;
    }
    const vector3<float> a = vertices_[n - 3], b = vertices_[n - 2], c = vertices_[n - 1];
    // Only the last three arrivals are tried. After (0, 0), (1, 0), (2, 0) the measure is 0;
    // adding (2, 1) tests the last three, gives 1 and makes the triangle, with (0, 0) left as
    // held.
    if (std::fabs(cross(a, b, c)) < kTolerance) {
        return LocationKind::inside;  // collinear so far: wait for a vertex off the line
    }
    // Vertices are renumbered here: the triple takes indices 0 to 2 and the held ones follow. In
    // the example above (0, 0) moves from index 0 to 3, so indices noted earlier no longer apply.
    const std::vector<vector3<float>> held(vertices_.begin(), vertices_.end() - 3);
    vertices_.clear();
    vertices_ = {a, b, c};
    // The exact predicate reports a left turn (counter-clockwise) as -1.
    const bool ccw = orientation2d(vector2<float>{a.x, a.y}, vector2<float>{b.x, b.y},
                                   vector2<float>{c.x, c.y}) < 0;
    (void)(ccw ? appendTriangle(0, 1, 2) : appendTriangle(0, 2, 1));
    for (const vector3<float>& h : held) {
        // A held vertex that cannot be placed (a failed walk) is dropped, as any failed insert.
        (void)insert(h, 0);
    }
    return LocationKind::inside;
}

GroundTriangulation::Corner GroundTriangulation::splitTriangle(std::int32_t t,
                                                               const vector3<float>& p) {
    // Copied because the appends below may move the records and the links overwrite the old
    // neighbours.
    const GroundTriangle old = triangles_[static_cast<std::size_t>(t)];
    const std::int32_t a = old.v[0], b = old.v[1], c = old.v[2];
    const std::int32_t P = appendVertex(p);
    const std::int32_t t1 = appendTriangle(P, b, c);
    const std::int32_t t2 = appendTriangle(a, P, c);
    GroundTriangle& tri = triangles_[static_cast<std::size_t>(t)];
    // t shrinks to (a, b, P) and keeps its edge 0 with that neighbour; the other two outer edges
    // pass to t1 and t2.
    tri.v[2] = P;
    tri.done = 0;
    link(t, 1, {t1, 0});
    link(t, 2, {t2, 0});
    link(t1, 1, old.adjacent[1]);
    link(t1, 2, {t2, 1});
    link(t2, 2, old.adjacent[2]);
    return {t, 2};
}

GroundTriangulation::Corner GroundTriangulation::splitEdge(std::int32_t t, int i,
                                                           const vector3<float>& p) {
    const GroundTriangle old = triangles_[static_cast<std::size_t>(t)];
    const std::int32_t u = old.v[i], x = old.v[prev(i)];
    const GroundTriangle::Link across = old.adjacent[i];
    const std::int32_t P = appendVertex(p);

    // t becomes (P, w, x) with P at corner i; n1 = (u, P, x) with P at corner i + 1.
    std::int32_t n1 = appendTriangle(-1, -1, -1);
    GroundTriangle& t1 = triangles_[static_cast<std::size_t>(n1)];
    t1.v[i] = u;
    t1.v[next(i)] = P;
    t1.v[prev(i)] = x;
    triangles_[static_cast<std::size_t>(t)].v[i] = P;
    triangles_[static_cast<std::size_t>(t)].done = 0;
    // Makes the shortened edge a hull edge for now; if there is a triangle across, the last link
    // of this method joins it to n2.
    triangles_[static_cast<std::size_t>(t)].adjacent[i] = {};
    link(t, prev(i), {n1, next(i)});
    link(n1, prev(i), old.adjacent[prev(i)]);

    if (across.triangle >= 0) {
        // b = (w, u, y) with edge e from w to u becomes (P, u, y); n2 = (w, P, y).
        const std::int32_t bt = across.triangle;
        const int e = across.edge;
        const GroundTriangle oldB = triangles_[static_cast<std::size_t>(bt)];
        const std::int32_t n2 = appendTriangle(-1, -1, -1);
        // This append may have moved the records, so t1 must not be used from here on.
        GroundTriangle& t2 = triangles_[static_cast<std::size_t>(n2)];
        t2.v[e] = oldB.v[e];
        t2.v[next(e)] = P;
        t2.v[prev(e)] = oldB.v[prev(e)];
        triangles_[static_cast<std::size_t>(bt)].v[e] = P;
        triangles_[static_cast<std::size_t>(bt)].done = 0;
        link(bt, e, {n1, i});
        link(bt, prev(e), {n2, next(e)});
        link(n2, prev(e), oldB.adjacent[prev(e)]);
        link(n2, e, {t, i});
    }
    // On a hull edge the circle around P is open, and turning from t reaches n1 before it ends.
    // Starting from n1 would miss t.
    return {t, i};
}

GroundTriangulation::Corner GroundTriangulation::addOutside(std::int32_t t, int i,
                                                            const vector3<float>& p) {
    // The hull edge that follows (ht, hk), found by turning around its end vertex.
    auto nextHull = [&](std::int32_t ht, int hk) {
        // Edge next(hk) starts at the pivot vertex. Seen from the neighbour the same edge ends
        // there, so next(l.edge) starts at the pivot again, until an edge without a neighbour is
        // found.
        int k = next(hk);
        while (triangles_[static_cast<std::size_t>(ht)].adjacent[k].triangle >= 0) {
            const GroundTriangle::Link l = triangles_[static_cast<std::size_t>(ht)].adjacent[k];
            ht = l.triangle;
            k = next(l.edge);
        }
        return GroundTriangle::Link{ht, k};
    };
    // The hull edge that precedes (ht, hk), found by turning around its start vertex.
    auto prevHull = [&](std::int32_t ht, int hk) {
        int k = prev(hk);
        while (triangles_[static_cast<std::size_t>(ht)].adjacent[k].triangle >= 0) {
            const GroundTriangle::Link l = triangles_[static_cast<std::size_t>(ht)].adjacent[k];
            ht = l.triangle;
            k = prev(l.edge);
        }
        return GroundTriangle::Link{ht, k};
    };
    // An edge from s to e is visible from p when p lies at least the tolerance to its right.
    auto visible = [&](GroundTriangle::Link h) {
        // The end points are passed in reverse so that the right-hand side is positive. An edge
        // nearly in line with p does not count as visible, which avoids a flat triangle.
        return cross(vertex(h.triangle, next(h.edge)), vertex(h.triangle, h.edge), p) >= kTolerance;
    };

    // Both hull walks are bounded by the triangle count: a point outside a closed hull cannot
    // see all of it, but the bound keeps a damaged hull from looping.
    const std::size_t maxSteps = triangles_.size();
    // First walks forward to the last visible edge, so that the fan can then be built in one
    // backward pass over the whole visible stretch, including edge i of t.
    GroundTriangle::Link last{t, i};
    std::size_t steps = 0;
    for (GroundTriangle::Link f = nextHull(t, i);
         visible(f) && !(f.triangle == t && f.edge == i) && steps < maxSteps;
         f = nextHull(f.triangle, f.edge), ++steps) {
        last = f;
    }
    const std::int32_t P = appendVertex(p);
    std::int32_t first = -1;
    std::int32_t made = -1;
    GroundTriangle::Link h = last;
    while (true) {
        const std::int32_t a = triangles_[static_cast<std::size_t>(h.triangle)].v[h.edge];
        const std::int32_t b = triangles_[static_cast<std::size_t>(h.triangle)].v[next(h.edge)];
        // p is right of a -> b, so (P, b, a) is counter-clockwise. Its edge 1 lies on the old hull
        // edge, edge 0 meets the previous fan triangle and edge 2 the next. For a square with
        // corners (0, 0) and (4, 4) and p = (6, -1), the right side gets a triangle first, then
        // the bottom side.
        const std::int32_t nt = appendTriangle(P, b, a);
        link(nt, 1, h);
        if (made >= 0) {
            link(nt, 0, {made, 2});
        } else {
            first = nt;
        }
        made = nt;
        // Still valid after h was covered, since the turn begins at the edge before h and not at h
        // itself.
        const GroundTriangle::Link before = prevHull(h.triangle, h.edge);
        if (!visible(before) || ++steps > 2 * maxSteps) {
            break;
        }
        h = before;
    }
    // legalize() leaves each triangle through edge 2 here, so starting at the first fan triangle
    // takes it through the whole fan.
    return {first, 0};
}

// Corner c of t holds the new vertex throughout: each pass tests the edge opposite it, flips if
// needed, or turns to the next triangle around the vertex.
void GroundTriangulation::legalize(std::int32_t t, int c) {
    const std::int32_t startT = t;
    const int startC = c;
    while (true) {
        GroundTriangle& tri = triangles_[static_cast<std::size_t>(t)];
        const int opposite = next(c);
        const GroundTriangle::Link f = tri.adjacent[opposite];
        if (f.triangle >= 0) {
            const GroundTriangle& ft = triangles_[static_cast<std::size_t>(f.triangle)];
            const vector3<float>& pv = vertices_[static_cast<std::size_t>(tri.v[c])];
            if (inCircumcircle(vertex(f.triangle, 0), vertex(f.triangle, 1), vertex(f.triangle, 2),
                               pv)) {
                const int k = f.edge;
                const int g = prev(k);
                // Both records are copied because tri, ft and pv refer to storage that the next
                // lines rewrite.
                const GroundTriangle oldT = tri;
                const GroundTriangle oldF = ft;
                // With t = (P, q, r) and neighbour (r, q, s), the diagonal q-r becomes P-s: t
                // turns into (P, q, s) and the neighbour into (r, P, s). Two outer edges change
                // owner and are relinked; the other two stay where they were.
                triangles_[static_cast<std::size_t>(t)].v[prev(c)] = oldF.v[g];
                triangles_[static_cast<std::size_t>(f.triangle)].v[next(k)] = oldT.v[c];
                link(t, opposite, oldF.adjacent[next(k)]);
                link(f.triangle, k, oldT.adjacent[prev(c)]);
                link(t, prev(c), {f.triangle, next(k)});
                triangles_[static_cast<std::size_t>(t)].done = 0;
                triangles_[static_cast<std::size_t>(f.triangle)].done = 0;
                // t now has a new edge opposite P, so it is tested again before moving on. The
                // rewritten neighbour also contains P and is the next one reached by turning.
                continue;
            }
        }
        const GroundTriangle::Link around =
            triangles_[static_cast<std::size_t>(t)].adjacent[prev(c)];
        // P lies on the hull, so the turn ends here instead of coming back to the start.
        if (around.triangle < 0) {
            return;
        }
        t = around.triangle;
        // The shared edge ends at P in the old triangle and starts at P in this one, so its index
        // is also P's corner.
        c = around.edge;
        if (t == startT && c == startC) {
            return;
        }
    }
}

}  // namespace orb
