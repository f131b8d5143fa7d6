/*
 * Turns contour lines into a half-edge structure and finds, by a left-to-right sweep, which
 * contour sides lie in the same area of the plane. buildDcel appends each contour through
 * addContour, emits one insertion and one removal per segment, and replays the sorted events on a
 * skip-list scanline ordered by EdgesComparator. When a contour's leftmost turn or a polyline's
 * left-hand free end arrives, its face is joined in a DisjointSets with the face below the next
 * edge above. The final sets become the regions. The comparator reads the sweep position x, so x
 * must be moved before the scanline is used for an event.
 */
#include "numeric/dcel.h"

#include <algorithm>
#include <climits>
#include <stdexcept>

#include "numeric/internal/lexicographic.h"
#include "numeric/orientation.h"
#include "numeric/skip_list.h"

namespace orb {

namespace {

// The tests compare these texts word for word and the header quotes them, so a change here has to
// be made in all three places.
constexpr const char* kComparatorFailed =
    "Scanline invariant for DCEL generation EdgesComparator failed!";
constexpr const char* kDcelEdgeNotRemoved =
    "Edge wasn't removed from DCEL scanline - was not found!";
constexpr const char* kNotEmpty = "Scanline is not empty on finishing DCEL generation!";
constexpr const char* kNoOuter = "Both contour parts are not outers after DCEL generation!";
constexpr const char* kTooFewPoints = "Contour has fewer than two distinct points!";
constexpr const char* kNullContour = "Null contour segment!";

// The enclosing face of a left-to-right half-edge g about to enter the scanline: the area just
// below the next edge above it, or the unbounded area when there is none.
std::uint64_t enclosingFace(const Dcel& dcel, SkipList<std::uint64_t, EdgesComparator>& scanline,
                            std::uint64_t g, std::uint64_t unbounded) {
    const auto above = scanline.neighbours(g).second;
    if (!above) {
        return unbounded;
    }
    // Scanline edges run left to right, so an edge's own face lies above it and its twin's face
    // below it. The area around g is therefore the twin's face of the edge above.
    return dcel.halfEdges[dcel.halfEdges[*above].twin].face;
}

}  // namespace

// Half-edges are appended in pairs, forward at f and backward at f + 1. Four corners in an empty
// list give forward 0, 2, 4, 6 and backward 1, 3, 5, 7; the backward chain runs 7, 5, 3, 1, and
// closing the ring links 6 to 0 and 1 to 7.
std::uint64_t Dcel::addContour(const contours::Segment& segment) {
    const std::vector<vector2<double>>& p = segment.vertices;
    const std::size_t n = p.size();
    // Count the points that survive the dropping rule before anything is appended, so that a
    // rejected contour leaves the list unchanged.
    std::size_t distinct = n > 0 ? 1 : 0;
    for (std::size_t i = 1, last = 0; i < n; ++i) {
        if (!(p[i] == p[last]) && !(p[i] == p[0])) {
            ++distinct;
            last = i;
        }
    }
    if (distinct < 2) {
        throw std::runtime_error(kTooFewPoints);
    }

    // Two distinct points guarantee that p[0] exists, that n - 1 below does not wrap, and that at
    // least one pair is appended, which the links after the loop rely on.
    const std::uint64_t faceA = faces.size();
    Face face;
    face.value = segment.value;
    face.closed = segment.polygon;
    faces.push_back(face);
    std::uint64_t faceB = faceA;
    if (segment.polygon) {
        faceB = faces.size();
        faces.push_back(face);
    }

    const std::uint64_t first = vertices.size();
    vertices.push_back(p[0]);
    double minX = p[0].x, minY = p[0].y, maxX = p[0].x, maxY = p[0].y;
    std::uint64_t prev = first;
    bool any = false;
    std::uint64_t firstF = 0, firstR = 0, lastF = 0, lastR = 0;
    // A polygon takes one extra step, i == n, in which d stays at the first vertex and the closing
    // segment is added.
    const std::size_t end = segment.polygon ? n : n - 1;
    for (std::size_t i = 1; i <= end; ++i) {
        std::uint64_t d = first;
        if (i < n) {
            // This must be the same rule as in the counting loop above. A return to the first
            // point in mid-contour is dropped too: (0,0), (1,0), (0,0), (0,1) joins (1,0) directly
            // to (0,1).
            if (p[i] == vertices[prev] || p[i] == vertices[first]) {
                continue;
            }
            d = vertices.size();
            vertices.push_back(p[i]);
            minX = std::min(minX, p[i].x);
            minY = std::min(minY, p[i].y);
            maxX = std::max(maxX, p[i].x);
            maxY = std::max(maxY, p[i].y);
        }
        const std::uint64_t f = halfEdges.size();
        const std::uint64_t r = f + 1;
        halfEdges.push_back({prev, d, 0, r, faceA});
        halfEdges.push_back({d, prev, 0, f, faceB});
        if (!any) {
            firstF = f;
            firstR = r;
            any = true;
        } else {
            halfEdges[lastF].next = f;
            halfEdges[r].next = lastR;
        }
        lastF = f;
        lastR = r;
        prev = d;
    }

    if (segment.polygon) {
        halfEdges[firstR].next = lastR;
        halfEdges[lastF].next = firstF;
    } else {
        halfEdges[firstR].next = firstF;
        halfEdges[lastF].next = lastR;
    }
    faces[faceA].edge = firstF;
    if (segment.polygon) {
        faces[faceB].edge = lastR;
    }
    for (const std::uint64_t f : {faceA, faceB}) {
        faces[f].minX = minX;
        faces[f].minY = minY;
        faces[f].maxX = maxX;
        faces[f].maxY = maxY;
    }
    return faceA;
}

bool sweepEventBefore(const SweepEvent& a, const SweepEvent& b) {
    if (a.x != b.x) {
        return a.x < b.x;
    }
    // The endpoints of a vertical edge share x, so ascending y is what inserts it at its lower end
    // before removing it at its upper end.
    if (a.y != b.y) {
        return a.y < b.y;
    }
    // Two chained edges meet where one ends and the next begins. The comparator would find neither
    // below the other there, so the ending edge has to leave before the next one enters.
    if (a.begin != b.begin) {
        return !a.begin;  // removals first
    }
    return a.edge > b.edge;
}

// Both edges must run left to right, so that a point on the left of an edge is above it. Each case
// picks an endpoint known to be level with the other edge and tests its side.
bool EdgesComparator::operator()(std::uint64_t a, std::uint64_t b) const {
    if (a == b) {
        return false;
    }
    const Dcel::HalfEdge& ha = dcel->halfEdges[a];
    const Dcel::HalfEdge& hb = dcel->halfEdges[b];
    const auto& v = dcel->vertices;
    const vector2<double>& oa = v[ha.origin];
    const vector2<double>& ta = v[ha.target];
    const vector2<double>& ob = v[hb.origin];
    const vector2<double>& tb = v[hb.target];
    // With a common origin, testing ob against a would be degenerate, so the targets decide.
    if (ha.origin == hb.origin) {
        return orientation2d(oa, ta, tb) == -1;
    }
    if (ha.target == hb.target || ob.x == x) {
        return orientation2d(oa, ta, ob) == -1;
    }
    if (tb.x == x) {
        return orientation2d(oa, ta, tb) == -1;
    }
    // Here the point belongs to a and is tested against b, so a is below when the sign is 1
    // instead of -1.
    if (oa.x == x) {
        return orientation2d(ob, tb, oa) == 1;
    }
    if (ta.x == x) {
        return orientation2d(ob, tb, ta) == 1;
    }
    throw std::runtime_error(kComparatorFailed);
}

DisjointSets::DisjointSets(int n)
    : parent_(static_cast<std::size_t>(n), -1), rank_(static_cast<std::size_t>(n), 0) {}

// Needs 0 <= i < n. Nothing is compressed, so the method can stay const; union by rank keeps the
// parent chains short.
int DisjointSets::find(int i) const {
    while (parent_[static_cast<std::size_t>(i)] != -1) {
        i = parent_[static_cast<std::size_t>(i)];
    }
    return i;
}

int DisjointSets::unite(int a, int b) {
    const int ra = find(a);
    const int rb = find(b);
    if (ra == rb) {
        return ra;
    }
    auto& rankA = rank_[static_cast<std::size_t>(ra)];
    auto& rankB = rank_[static_cast<std::size_t>(rb)];
    if (rankA < rankB) {
        parent_[static_cast<std::size_t>(ra)] = rb;
        return rb;
    }
    if (rankB < rankA) {
        parent_[static_cast<std::size_t>(rb)] = ra;
        return ra;
    }
    // On equal ranks a's root wins and its rank grows by one, since the joined tree may now be one
    // level deeper.
    parent_[static_cast<std::size_t>(rb)] = ra;
    ++rankA;
    return ra;
}

int DisjointSets::countSets() const {
    return static_cast<int>(std::count(parent_.begin(), parent_.end(), -1));
}

Dcel buildDcel(const std::vector<std::shared_ptr<contours::Segment>>& contours) {
    Dcel dcel;
    std::vector<SweepEvent> events;
    // Per face: the lexicographically smallest vertex of its chain.
    std::vector<vector2<double>> leftmost;

    for (const auto& contour : contours) {
        if (!contour) {
            throw std::runtime_error(kNullContour);
        }
        const std::uint64_t f = dcel.addContour(*contour);
        dcel.contourFaces.push_back(f);
        leftmost.resize(dcel.faces.size());
        const std::uint64_t start = dcel.faces[f].edge;
        leftmost[f] = dcel.vertices[dcel.halfEdges[start].origin];
        std::uint64_t h = start;
        for (;;) {
            const Dcel::HalfEdge& he = dcel.halfEdges[h];
            const vector2<double>& p0 = dcel.vertices[he.origin];
            const vector2<double>& p1 = dcel.vertices[he.target];
            if (p1.x < leftmost[f].x || (p1.x == leftmost[f].x && p1.y <= leftmost[f].y)) {
                leftmost[f] = p1;
            }
            if (internal::lexLess(p0, p1)) {
                events.push_back({h, p0.x, p0.y, true});
                events.push_back({h, p1.x, p1.y, false});
            } else {
                events.push_back({he.twin, p1.x, p1.y, true});
                events.push_back({he.twin, p0.x, p0.y, false});
            }
            // A closed contour ends when it returns to its start, an open one where the last
            // forward half-edge turns into its twin. Either way each segment is visited once and
            // gets one pair of events.
            if (he.next == he.twin || he.next == start) {
                break;
            }
            h = he.next;
        }
        if (contour->polygon) {
            leftmost[dcel.halfEdges[dcel.halfEdges[h].twin].face] = leftmost[f];
        }
    }

    std::sort(events.begin(), events.end(), sweepEventBefore);

    // Face indices pass through the disjoint sets as int.
    if (dcel.faces.size() >= static_cast<std::size_t>(INT_MAX)) {
        throw std::length_error("Too many contour faces for DCEL generation");
    }
    const int faceCount = static_cast<int>(dcel.faces.size());
    const std::uint64_t unbounded = dcel.faces.size();
    // The extra last element stands for the unbounded area. The size check above keeps faceCount +
    // 1 within int.
    DisjointSets sets(faceCount + 1);
    SkipList<std::uint64_t, EdgesComparator> scanline(EdgesComparator{&dcel, 0.0});

    for (const SweepEvent& e : events) {
        // At this x an endpoint of the event's own edge lies exactly on the sweep line, so the
        // comparator can order that edge by exact equality of coordinates.
        scanline.comparator().x = e.x;
        const std::uint64_t g = e.edge;
        if (!e.begin) {
            if (!scanline.erase(g)) {
                throw std::runtime_error(kDcelEdgeNotRemoved);
            }
            continue;
        }
        const Dcel::HalfEdge& he = dcel.halfEdges[g];
        const std::uint64_t face = he.face;
        // The successor of the twin is the other half-edge leaving p, or g itself at a free end.
        // For a counter-clockwise square from (0,0), the edge up to (0,4) passes the turn test
        // below because (4,0) is on its right; the bottom edge fails it because (0,4) is on its
        // left.
        const std::uint64_t n = dcel.halfEdges[he.twin].next;
        const vector2<double>& p = dcel.vertices[he.origin];
        if (n == g) {
            // A free end of a polyline: its face continues into the enclosing area.
            sets.unite(static_cast<int>(face),
                       static_cast<int>(enclosingFace(dcel, scanline, g, unbounded)));
        } else if (leftmost[face] == p &&
                   orientation2d(p, dcel.vertices[he.target],
                                 dcel.vertices[dcel.halfEdges[n].target]) == 1) {
            // The ring of this face turns right (clockwise) at its leftmost vertex: the face is
            // the outside of its contour and belongs to the area enclosing it.
            sets.unite(static_cast<int>(face),
                       static_cast<int>(enclosingFace(dcel, scanline, g, unbounded)));
            if (dcel.faces[face].closed) {
                dcel.faces[face].outer = true;
            }
        }
        scanline.insert(g);
    }
    if (!scanline.values().empty()) {
        throw std::runtime_error(kNotEmpty);
    }

    std::vector<std::int64_t> regionOfRoot(dcel.faces.size() + 1, -1);
    // Walking faces in ascending order keeps each list ascending and numbers regions by their
    // smallest face. The unbounded element is not visited, so it appears in no list.
    for (int i = 0; i < faceCount; ++i) {
        const auto root = static_cast<std::size_t>(sets.find(i));
        if (regionOfRoot[root] < 0) {
            regionOfRoot[root] = static_cast<std::int64_t>(dcel.regions.size());
            dcel.regions.emplace_back();
        }
        const auto region = static_cast<std::uint64_t>(regionOfRoot[root]);
        dcel.faces[static_cast<std::size_t>(i)].region = region;
        dcel.regions[region].push_back(static_cast<std::uint64_t>(i));
    }

    // Entries so far name the forward face, which is the inside of a counter-clockwise contour;
    // those are switched to the twin's face.
    for (std::uint64_t& f : dcel.contourFaces) {
        if (dcel.faces[f].closed && !dcel.faces[f].outer) {
            const std::uint64_t other =
                dcel.halfEdges[dcel.halfEdges[dcel.faces[f].edge].twin].face;
            if (!dcel.faces[other].outer) {
                throw std::runtime_error(kNoOuter);
            }
            f = other;
        }
    }
    return dcel;
}

}  // namespace orb
