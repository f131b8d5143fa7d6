#include "numeric/contour_simplify.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <stdexcept>
#include <utility>

#include "numeric/internal/lexicographic.h"
#include "numeric/orientation.h"
#include "numeric/polyline_simplify.h"

namespace orb {

namespace {

// Tolerance of the first coarse outline of a contour, in point units, and the factor by which it
// shrinks while the outline has fewer than kCoarseMinPoints points.
constexpr double kCoarseTolerance = 50.0;
constexpr double kCoarseShrink = 1.5;
constexpr std::size_t kCoarseMinPoints = 5;
// Room reserved in the scanline, in nodes per event.
constexpr double kScanlineNodesPerEvent = 1.3;

// Whether p lies between a and b in lexicographic order, bounds included.
bool lexBetween(const vector2<double>& p, const vector2<double>& a, const vector2<double>& b) {
    const vector2<double>& lo = internal::lexLess(b, a) ? b : a;
    const vector2<double>& hi = internal::lexLess(b, a) ? a : b;
    return !internal::lexLess(p, lo) && !internal::lexLess(hi, p);
}

bool boxesOverlap(double minX, double minY, double maxX, double maxY, const Dcel::Face& f) {
    return !(minX > f.maxX || f.minX > maxX || minY > f.maxY || f.minY > maxY);
}

// Visits the half-edges of a face's chain: from Face::edge until the open end of a polyline
// (next is the twin) or until the chain closes (next is the first half-edge again).
template <class Visit>
void walkChain(const Dcel& dcel, std::uint64_t face, Visit&& visit) {
    const std::uint64_t start = dcel.faces[face].edge;
    std::uint64_t h = start;
    for (;;) {
        const Dcel::HalfEdge& he = dcel.halfEdges[h];
        visit(h);
        if (he.next == he.twin || he.next == start) {
            return;
        }
        h = he.next;
    }
}

std::uint64_t otherSideFace(const Dcel& dcel, std::uint64_t face) {
    return dcel.halfEdges[dcel.halfEdges[dcel.faces[face].edge].twin].face;
}

// Whether p lies inside the ring (crossing parity of a ray towards +x, decided with exact side
// tests). The ring is closed implicitly; a ring of two points has no inside.
bool insideRing(const std::vector<vector2<double>>& ring, const vector2<double>& p) {
    bool inside = false;
    for (std::size_t k = 0; k < ring.size(); ++k) {
        const vector2<double>& u = ring[k];
        const vector2<double>& v = ring[(k + 1) % ring.size()];
        if ((u.y > p.y) == (v.y > p.y)) {
            continue;
        }
        // The edge crosses the ray's line; the crossing lies right of p when p is on the left
        // of an upward edge or on the right of a downward one.
        const int side = orientation2d(u, v, p);
        if ((v.y > u.y && side == -1) || (v.y < u.y && side == 1)) {
            inside = !inside;
        }
    }
    return inside;
}

// A chord may pass by a contour lying wholly between it and the chain it replaces, which moves
// that contour to the other side of the simplified ring. The regions of the Dcel must follow,
// or later contours would no longer see that contour among their neighbours and could cross it.
// Moves every face of the two regions next to the ring whose side changed.
void updateRegionsAfterSimplification(Dcel& dcel, std::uint64_t face,
                                      const std::vector<vector2<double>>& before,
                                      const std::vector<vector2<double>>& after) {
    const std::uint64_t inner = otherSideFace(dcel, face);
    const std::uint64_t outsideRegion = dcel.faces[face].region;
    const std::uint64_t insideRegion = dcel.faces[inner].region;
    if (outsideRegion == insideRegion) {
        return;
    }
    const Dcel::Face& ring = dcel.faces[face];
    std::vector<std::uint64_t> neighbours = dcel.regions[insideRegion];
    const auto& more = dcel.regions[outsideRegion];
    neighbours.insert(neighbours.end(), more.begin(), more.end());
    for (const std::uint64_t g : neighbours) {
        if (g == face || g == inner) {
            continue;
        }
        const vector2<double>& p = dcel.vertices[dcel.halfEdges[dcel.faces[g].edge].origin];
        if (p.x < ring.minX || p.x > ring.maxX || p.y < ring.minY || p.y > ring.maxY) {
            continue;  // outside both rings
        }
        const bool wasInside = insideRing(before, p);
        const bool isInside = insideRing(after, p);
        if (wasInside == isInside) {
            continue;
        }
        const std::uint64_t from = dcel.faces[g].region;
        const std::uint64_t to = isInside ? insideRegion : outsideRegion;
        if (from == to) {
            continue;
        }
        auto& source = dcel.regions[from];
        source.erase(std::find(source.begin(), source.end(), g));
        auto& target = dcel.regions[to];
        target.insert(std::lower_bound(target.begin(), target.end(), g), g);
        dcel.faces[g].region = to;
    }
}

}  // namespace

std::uint64_t faceEdgeCount(const Dcel& dcel, std::uint64_t face) {
    std::uint64_t count = 0;
    walkChain(dcel, face, [&count](std::uint64_t) { ++count; });
    return count;
}

std::vector<vector2<double>> facePolyline(const Dcel& dcel, std::uint64_t face,
                                          bool withClosingPoint) {
    const std::uint64_t start = dcel.faces[face].edge;
    std::vector<vector2<double>> out;
    out.push_back(dcel.vertices[dcel.halfEdges[start].origin]);
    walkChain(dcel, face, [&](std::uint64_t h) {
        const Dcel::HalfEdge& he = dcel.halfEdges[h];
        const bool closing = he.next == start;
        if (!closing || withClosingPoint || out.size() == 1) {
            out.push_back(dcel.vertices[he.target]);
        }
    });
    return out;
}

double pointSegmentDistance(const vector2<double>& a, const vector2<double>& b,
                            const vector2<double>& p) {
    const vector2<double> d = b - a;
    const double length2 = d.dot(d);
    if (length2 == 0.0) {
        return (p - a).norm();
    }
    const double t = std::clamp((p - a).dot(d) / length2, 0.0, 1.0);
    return (p - (a + d * t)).norm();
}

bool segmentsIntersect(const vector2<double>& p1, const vector2<double>& p2,
                       const vector2<double>& q1, const vector2<double>& q2) {
    if (!(p1 == p2)) {
        const int o1 = orientation2d(p1, p2, q1);
        const int o2 = orientation2d(p1, p2, q2);
        if (o1 != o2) {
            return orientation2d(q1, q2, p1) != orientation2d(q1, q2, p2);
        }
        if (o1 != 0) {
            return false;
        }
        return lexBetween(q1, p1, p2) || lexBetween(q2, p1, p2) || lexBetween(p1, q1, q2) ||
               lexBetween(p2, q1, q2);
    }
    if (!(q1 == q2)) {
        return orientation2d(q1, q2, p1) == 0 && lexBetween(p1, q1, q2);
    }
    return p1 == q1;
}

double segmentDistance(const vector2<double>& p1, const vector2<double>& p2,
                       const vector2<double>& q1, const vector2<double>& q2) {
    if (segmentsIntersect(p1, p2, q1, q2)) {
        return 0.0;
    }
    return std::min({pointSegmentDistance(q1, q2, p2), pointSegmentDistance(q1, q2, p1),
                     pointSegmentDistance(p1, p2, q2), pointSegmentDistance(p1, p2, q1)});
}

ContourSimplifier::ContourSimplifier(Dcel& dcel_, std::uint64_t face_, double tolerance_)
    : dcel(dcel_), face(face_), tolerance(tolerance_) {}

void ContourSimplifier::prepare() {
    const Dcel::Face& own = dcel.faces[face];
    const double minX = own.minX, minY = own.minY, maxX = own.maxX, maxY = own.maxY;
    const bool closed = own.closed;

    // A coarse outline of the contour: edges far from it cannot meet any chord.
    const std::vector<vector2<double>> ownPoints = facePolyline(dcel, face, false);
    double coarse = kCoarseTolerance;
    std::vector<vector2<double>> outline = simplifyPolylineDouble(ownPoints, closed, coarse);
    while (outline.size() < kCoarseMinPoints && coarse > 2.0 * tolerance) {
        coarse /= kCoarseShrink;
        outline = simplifyPolylineDouble(ownPoints, closed, coarse);
    }

    // The contours bounding the areas on either side, each through one of its faces, and this
    // contour through the face being simplified.
    const std::uint64_t ownOther = otherSideFace(dcel, face);
    std::vector<std::uint64_t> listed = dcel.regions[own.region];
    if (closed) {
        const auto& more = dcel.regions[dcel.faces[ownOther].region];
        listed.insert(listed.end(), more.begin(), more.end());
    }
    std::set<std::uint64_t> candidates;
    for (const std::uint64_t g : listed) {
        if (!candidates.count(otherSideFace(dcel, g))) {
            candidates.insert(g);
        }
    }
    if (candidates.erase(ownOther) > 0) {
        candidates.insert(face);
    }

    std::vector<SweepEvent> events;
    for (const std::uint64_t g : candidates) {
        if (!boxesOverlap(minX, minY, maxX, maxY, dcel.faces[g])) {
            continue;
        }
        // A ring that an earlier call reduced to two points runs twice over one segment. Two
        // identical segments cannot be ordered on the scanline (the sweep would fail to find one
        // of them again), and a chord meets one exactly when it meets the other, so only the
        // first is swept.
        const Dcel::Face& other = dcel.faces[g];
        const bool collapsedRing =
            g != face && other.closed &&
            dcel.halfEdges[dcel.halfEdges[other.edge].next].next == other.edge;
        int number = 0;
        walkChain(dcel, g, [&](std::uint64_t h) {
            const int position = number++;
            if (collapsedRing && position > 0) {
                return;
            }
            const Dcel::HalfEdge& he = dcel.halfEdges[h];
            const vector2<double>& o = dcel.vertices[he.origin];
            const vector2<double>& d = dcel.vertices[he.target];
            if (minX > std::max(o.x, d.x) || std::min(o.x, d.x) > maxX ||
                minY > std::max(o.y, d.y) || std::min(o.y, d.y) > maxY) {
                return;
            }
            if (!outline.empty()) {
                double distance = pointSegmentDistance(o, d, outline[0]);
                for (std::size_t k = 0; k + 1 < outline.size(); ++k) {
                    distance =
                        std::min(distance, segmentDistance(outline[k], outline[k + 1], o, d));
                }
                if (closed) {
                    distance =
                        std::min(distance, segmentDistance(outline.back(), outline[0], o, d));
                }
                if (distance > coarse + tolerance) {
                    return;
                }
            }
            if (internal::lexLess(o, d)) {
                events.push_back({h, o.x, o.y, true});
                events.push_back({h, d.x, d.y, false});
            } else {
                events.push_back({he.twin, d.x, d.y, true});
                events.push_back({he.twin, o.x, o.y, false});
            }
            if (g == face) {
                edgePositions[h] = position;
                edgePositions[he.twin] = position;
            }
        });
    }

    points = facePolyline(dcel, face, true);
    std::sort(events.begin(), events.end(), sweepEventBefore);
    sweep(events);
    removed.assign(points.size(), false);
}

void ContourSimplifier::sweep(const std::vector<SweepEvent>& events) {
    scanline.reserve(
        static_cast<std::size_t>(kScanlineNodesPerEvent * static_cast<double>(events.size())));
    for (const SweepEvent& e : events) {
        scanline.sweepX = e.x;
        const Dcel::HalfEdge& he = dcel.halfEdges[e.edge];
        const vector2<double>& o = dcel.vertices[he.origin];
        const vector2<double>& d = dcel.vertices[he.target];
        const PersistentSkipList::Segment segment{o.x, o.y, d.x, d.y, e.edge};
        if (e.begin) {
            insertVersions.push_back(scanline.insert(segment));
            insertX.push_back(e.x);
            insertEdges.push_back(e.edge);
        } else {
            scanline.remove(segment);
        }
    }
}

bool ContourSimplifier::edgeConflicts(std::uint64_t edge, std::size_t i, std::size_t j,
                                      const vector2<double>& a, const vector2<double>& b) const {
    if (const auto it = edgePositions.find(edge); it != edgePositions.end()) {
        const auto p = static_cast<std::size_t>(it->second);
        if (i <= p && p < j) {
            return false;  // an edge the chord replaces
        }
    }
    const Dcel::HalfEdge& he = dcel.halfEdges[edge];
    vector2<double> e1 = dcel.vertices[he.origin];
    vector2<double> e2 = dcel.vertices[he.target];
    if (internal::lexLess(e2, e1)) {
        std::swap(e1, e2);
    }
    if (e1 == a) {
        return e2 == b;  // the same segment as the chord
    }
    if (e2 == b || e1 == b || e2 == a) {
        return false;  // shares one endpoint with the chord
    }
    return segmentsIntersect(e1, e2, a, b);
}

bool ContourSimplifier::chordConflicts(std::size_t i, std::size_t j) const {
    vector2<double> a = points[i];
    vector2<double> b = points[j];
    if (internal::lexLess(b, a)) {
        std::swap(a, b);
    }
    // Every edge on the scanline just after the last insertion strictly left of a.x ... (A
    // vertical chord meets edges that are inserted and removed again at x = a.x, or that end
    // there, before the last insertion at a.x; reading the scanline at that insertion would miss
    // them. For any other chord both read points give the same answer.)
    const auto after = std::lower_bound(insertX.begin(), insertX.end(), a.x);
    std::size_t k = static_cast<std::size_t>(after - insertX.begin());
    if (k > 0) {
        int version = insertVersions[k - 1];
        if (version == scanline.version()) {
            version = PersistentSkipList::kLatestVersion;
        }
        for (const auto& segment : scanline.segmentsAt(version)) {
            if (edgeConflicts(segment.edge, i, j, a, b)) {
                return true;
            }
        }
    }
    // ... and every edge inserted from there up to b.x.
    for (; k < insertX.size() && insertX[k] <= b.x; ++k) {
        if (edgeConflicts(insertEdges[k], i, j, a, b)) {
            return true;
        }
    }
    return false;
}

void ContourSimplifier::simplifyRange(std::size_t i, std::size_t j) {
    std::vector<std::pair<std::size_t, std::size_t>> pending{{i, j}};
    while (!pending.empty()) {
        const auto [first, last] = pending.back();
        pending.pop_back();
        if (last <= first + 1) {
            continue;
        }
        std::size_t farthest = first + 1;
        double best = 0.0;
        for (std::size_t k = first + 1; k < last; ++k) {
            const double d = pointSegmentDistance(points[first], points[last], points[k]);
            if (d >= best) {
                best = d;
                farthest = k;
            }
        }
        if (best > tolerance || chordConflicts(first, last)) {
            // (first, farthest) is handled first, as a recursion would.
            pending.emplace_back(farthest, last);
            pending.emplace_back(first, farthest);
            continue;
        }
        for (std::size_t k = first + 1; k < last; ++k) {
            removed[k] = true;
        }
    }
}

std::shared_ptr<contours::Segment> simplifyDcel(Dcel& dcel, std::uint64_t face, double tolerance) {
    if (!(tolerance >= 0.0)) {
        throw std::invalid_argument("Contour simplification tolerance must not be negative");
    }
    const Dcel::Face& own = dcel.faces[face];
    const bool closed = own.closed;
    auto result = std::make_shared<contours::Segment>();
    result->value = own.value;
    result->polygon = closed;

    const std::uint64_t edges = faceEdgeCount(dcel, face);
    if ((closed && edges <= 3) || (!closed && edges <= 1)) {
        result->vertices = facePolyline(dcel, face, false);
        return result;
    }

    ContourSimplifier simplifier(dcel, face, tolerance);
    simplifier.prepare();
    const std::vector<vector2<double>>& points = simplifier.points;
    const std::size_t m = points.size();
    if (closed) {
        // Split the ring at the point farthest from its first point (later points win ties).
        std::size_t split = 1;
        double best = 0.0;
        for (std::size_t k = 1; k + 1 < m; ++k) {
            const double d = pointSegmentDistance(points[0], points[m - 1], points[k]);
            if (d >= best) {
                best = d;
                split = k;
            }
        }
        simplifier.simplifyRange(0, split);
        simplifier.simplifyRange(split, m - 1);
    } else {
        simplifier.simplifyRange(0, m - 1);
    }

    // Merge every removed point out of the chain. The half-edges dropped here stay in the vector
    // with nothing referring to them; the face's first half-edge and that of the other side stay
    // on their chains.
    auto& he = dcel.halfEdges;
    const std::uint64_t first = dcel.faces[face].edge;
    std::uint64_t e = first;
    std::size_t w = 1;
    while (w < m) {
        const std::uint64_t n = he[e].next;
        const std::uint64_t t = he[e].twin;
        if (n == t) {
            break;
        }
        if (simplifier.removed[w]) {
            he[e].target = he[n].target;
            he[e].next = he[n].next;
            const std::uint64_t u = he[n].twin;
            he[e].twin = u;
            he[u].next = he[t].next;
            he[u].target = he[t].target;
            he[u].twin = e;
        } else {
            e = n;
            if (e == first) {
                break;
            }
        }
        ++w;
    }

    for (std::size_t k = 0; k < m; ++k) {
        if (!simplifier.removed[k]) {
            result->vertices.push_back(points[k]);
        }
    }
    if (result->vertices.size() > 1 && result->vertices.back() == result->vertices.front()) {
        result->vertices.pop_back();
    }
    if (closed && result->vertices.size() + 1 < m) {
        updateRegionsAfterSimplification(
            dcel, face, std::vector<vector2<double>>(points.begin(), points.end() - 1),
            result->vertices);
    }
    return result;
}

}  // namespace orb
