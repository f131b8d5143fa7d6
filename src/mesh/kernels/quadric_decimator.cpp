/*
 * Runs a greedy edge contraction over a heap whose outdated entries are left in place.
 * Initialisation gives the vertices their quadrics and pushes the edges; decimate pops the
 * cheapest entry, drops it if stale, and otherwise contracts it, after which applyCollapse merges
 * the quadrics, stamps the survivor and pushes its edges again. Staleness rests on
 * collapseCounter_, the vertex stamps and the entry stamps agreeing, so they must change together.
 * Without a prior initialize the heap is empty and decimate gives up at once when above the
 * target.
 */
#include "mesh/kernels/quadric_decimator.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <utility>

namespace orb {

namespace {

// The cheapest entry on top of the standard (max-)heap algorithms, the oldest first among equal
// costs: on a plane every contraction costs nothing, and taking the newest first would contract
// one vertex again and again into a fan of hundreds of edges, each later pop paying for all of
// them. A function object rather than a function pointer, so that the heap operations inline it.
struct Costlier {
    // True when a must leave the heap after b. With equal costs and stamps 3 and 7, the entry
    // stamped 3 comes out first; entries pushed by the same contraction share a stamp and have no
    // order among themselves.
    bool operator()(const HeapEntry& a, const HeapEntry& b) const {
        return a.cost > b.cost || (a.cost == b.cost && a.stamp > b.stamp);
    }
};
constexpr Costlier costlier;

bool isLiveVertex(const DecimationMesh::Vertex& v) {
    return (v.flags & DecimationMesh::kLive) != 0;
}

}  // namespace

QuadricDecimator::QuadricDecimator(DecimationMesh& mesh)
    : mesh_(mesh), quadrics_(mesh.vertices().size()) {
    for (const DecimationMesh::Face& f : mesh.faces()) {
        liveFaces_ += (f.flags & DecimationMesh::kLive) != 0 ? 1 : 0;
    }
}

void QuadricDecimator::initialize() {
    // Must run first: it clears the quadrics, while addBoundaryConstraints only adds to them.
    computeQuadrics();
    addBoundaryConstraints();
    // Entries pushed by collectEdges carry the current counter, so a higher stamp left on a vertex
    // by an earlier decimation would make them stale from the start.
    for (DecimationMesh::Vertex& v : mesh_.vertices()) {
        v.stamp = collapseCounter_;
    }
    collectEdges();
}

void QuadricDecimator::initialize(std::vector<Quadric> quadrics) {
    if (quadrics.size() != mesh_.vertices().size()) {
        throw std::invalid_argument("QuadricDecimator: one quadric per vertex expected");
    }
    // Taken over as given, with no border planes added. The size check comes before the move, so a
    // rejected call leaves the old quadrics in place.
    quadrics_ = std::move(quadrics);
    for (DecimationMesh::Vertex& v : mesh_.vertices()) {
        v.stamp = collapseCounter_;
    }
    collectEdges();
}

Quadric QuadricDecimator::faceQuadric(const vector3<double>& p0, const vector3<double>& p1,
                                      const vector3<double>& p2) {
    // The cross product is twice the area long. Corners (0,0,1), (2,0,1), (0,2,1) give c =
    // (0,0,4), so n = (0,0,1), area 2 and a quadric with c2 = 2, cd = -2, d2 = 2. Near zero length
    // the division is skipped, since 0 / 0 would put NaN into the quadrics of the corners.
    const vector3<double> c = (p1 - p0).cross(p2 - p0);
    const double length = c.norm();
    const vector3<double> n = length < DecimationMesh::kZeroLength ? vector3<double>() : c / length;
    const double area = length / 2.0;
    return Quadric::fromPlane(n.x, n.y, n.z, -n.dot(p0)) * area;
}

Quadric QuadricDecimator::borderQuadric(const vector3<double>& pi, const vector3<double>& pj,
                                        const vector3<double>& normal) {
    const vector3<double> e = pj - pi;
    // Perpendicular to both edge and face normal, so the plane contains the edge and stands
    // upright on the face. An edge of length 2 gets weight 1000 * 4 = 4000: moving 0.1 off the
    // plane costs 40, sliding along the edge nothing.
    const vector3<double> c = e.cross(normal);
    const double length = c.norm();
    const vector3<double> n = length < DecimationMesh::kZeroLength ? vector3<double>() : c / length;
    return Quadric::fromPlane(n.x, n.y, n.z, -n.dot(pi)) * kBoundaryWeight * e.norm2();
}

void QuadricDecimator::computeQuadrics() {
    std::fill(quadrics_.begin(), quadrics_.end(), Quadric{});
    const auto& faces = mesh_.faces();
    const auto& vertices = mesh_.vertices();
    for (std::uint32_t f = 0; f < faces.size(); ++f) {
        if ((faces[f].flags & DecimationMesh::kLive) == 0) {
            continue;
        }
        const auto& c = faces[f].corners;
        const Quadric q = faceQuadric(vector3<double>(vertices[c[0]].position),
                                      vector3<double>(vertices[c[1]].position),
                                      vector3<double>(vertices[c[2]].position));
        // Each corner gets the whole quadric, not a third, so a face containing both ends of an
        // edge counts twice in the sum evaluateEdge forms.
        for (const std::uint32_t v : c) {
            quadrics_[v] += q;
        }
    }
}

void QuadricDecimator::addBoundaryConstraints() {
    const auto vertexCount = static_cast<std::uint32_t>(mesh_.vertices().size());
    for (std::uint32_t i = 0; i < vertexCount; ++i) {
        mesh_.neighboursOfVertex(i, neighbours_);
        for (const std::uint32_t j : neighbours_) {
            if (j <= i) {
                continue;
            }
            // Written to its own scratch vector because the loop is still walking neighbours_.
            mesh_.sharedFaces(i, j, shared_);
            if (shared_.size() != 1) {
                continue;  // inner (or non-manifold) edge: no constraint
            }
            const Quadric q = borderQuadric(vector3<double>(mesh_.vertices()[i].position),
                                            vector3<double>(mesh_.vertices()[j].position),
                                            mesh_.faceNormal(shared_[0], true));
            quadrics_[i] += q;
            quadrics_[j] += q;
        }
    }
}

void QuadricDecimator::collectEdges() {
    const auto vertexCount = static_cast<std::uint32_t>(mesh_.vertices().size());
    std::int64_t edges = 0;
    for (std::uint32_t i = 0; i < vertexCount; ++i) {
        mesh_.neighboursOfVertex(i, neighbours_);
        edges += std::count_if(neighbours_.begin(), neighbours_.end(),
                               [i](std::uint32_t j) { return j > i; });
    }
    // Counts locked edges too, although they are not pushed. 30 edges give a threshold of 33;
    // below ten edges the integer division leaves no slack.
    compactionThreshold_ = edges + edges / 10;
    heap_.clear();
    heap_.reserve(static_cast<std::size_t>(compactionThreshold_));
    for (std::uint32_t i = 0; i < vertexCount; ++i) {
        mesh_.neighboursOfVertex(i, neighbours_);
        for (const std::uint32_t j : neighbours_) {
            // Locks are tested only before a push, here and in applyCollapse, so decimate can rely
            // on popped entries being free.
            if (j > i && isFree(i, j)) {
                pushEdge(i, j);
            }
        }
    }
}

bool QuadricDecimator::isFree(std::uint32_t a, std::uint32_t b) const {
    const auto locked = [](const DecimationMesh::Vertex& v) {
        return (v.flags & DecimationMesh::kLocked) != 0;
    };
    return !locked(mesh_.vertices()[a]) && !locked(mesh_.vertices()[b]);
}

EdgeCandidate QuadricDecimator::evaluateEdge(std::uint32_t first, std::uint32_t second) const {
    // The same sum that applyCollapse leaves in the survivor.
    const Quadric q = quadrics_[first] + quadrics_[second];
    const Quadric::Placement p =
        q.bestPlacement(vector3<double>(mesh_.vertices()[first].position),
                        vector3<double>(mesh_.vertices()[second].position));
    // The error is a sum of squares: below zero is rounding, and a vertex whose summed quadrics
    // round below zero would draw every contraction of its plane into itself.
    return {first, second, p.point, static_cast<float>(std::max(0.0, p.cost))};
}

bool QuadricDecimator::isValid(const HeapEntry& e) const {
    const DecimationMesh::Vertex& a = mesh_.vertices()[e.first];
    const DecimationMesh::Vertex& b = mesh_.vertices()[e.second];
    // An entry stamped 5 is valid between vertices stamped 0 and 3, but stale once either is
    // restamped 6. The vertex contracted away is not restamped by this class, so its entries are
    // retired by the live test.
    return isLiveVertex(a) && isLiveVertex(b) && e.stamp >= a.stamp && e.stamp >= b.stamp;
}

void QuadricDecimator::pushEdge(std::uint32_t a, std::uint32_t b) {
    heap_.push_back({a, b, collapseCounter_, evaluateEdge(a, b).cost});
    std::push_heap(heap_.begin(), heap_.end(), costlier);
}

bool QuadricDecimator::decimate(std::uint32_t target, float timeLimit) {
    // A monotonic clock: a wall clock set back would stretch a slice without bound.
    const auto start = std::chrono::steady_clock::now();
    // One contraction may remove several faces, so the count can step past the target instead of
    // meeting it.
    while (liveFaces_ > target) {
        if (heap_.empty()) {
            return false;
        }
        std::pop_heap(heap_.begin(), heap_.end(), costlier);
        const HeapEntry e = heap_.back();
        heap_.pop_back();
        if (!isValid(e)) {
            continue;
        }
        // Neither endpoint changed since the push, so this is the pushed cost again.
        const EdgeCandidate c = evaluateEdge(e.first, e.second);
        if (!mesh_.canCollapse(e.first, e.second)) {
            continue;  // pushed again only when an endpoint survives a later contraction
        }
        mesh_.prepareCollapse(e.first, e.second, record_, c.placement);
        applyCollapse(record_);
        // Checked after the contraction, so even a tiny limit lets each call that finds a valid
        // edge make progress. Running out of time also returns true; liveFaces() tells the two
        // cases apart.
        if (timeLimit != 0) {
            const double elapsed =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            if (std::max(0.0, elapsed) > timeLimit) {
                return true;
            }
        }
    }
    return true;
}

void QuadricDecimator::applyCollapse(const CollapseRecord& record) {
    liveFaces_ -= static_cast<std::uint32_t>(record.removedFaces.size());
    quadrics_[record.u] += quadrics_[record.w];
    mesh_.applyCollapse(record);
    // Raised before the survivor is stamped: with the old value, entries pushed after the previous
    // contraction would equal the stamp and still pass isValid with outdated costs.
    ++collapseCounter_;
    mesh_.vertices()[record.u].stamp = collapseCounter_;
    // Read only after the mesh has changed, so that the edges pushed below are those of the
    // contracted mesh.
    mesh_.neighboursOfVertex(record.u, neighbours_);
    // Done after the restamp, so the survivor's old entries are dropped as well, and before the
    // pushes. With a threshold of 33, a heap of 30 and 4 neighbours make 34 and trigger it; 29 and
    // 4 do not.
    if (static_cast<std::int64_t>(heap_.size() + neighbours_.size()) > compactionThreshold_) {
        compactHeap();
    }
    for (const std::uint32_t n : neighbours_) {
        if (isFree(record.u, n)) {
            pushEdge(record.u, n);
        }
    }
}

void QuadricDecimator::compactHeap() {
    for (std::size_t i = 0; i < heap_.size();) {
        if (isValid(heap_[i])) {
            ++i;
        } else {
            // The last entry fills the gap and i stays put, because that entry has not been
            // checked yet. This destroys the heap order, hence the rebuild at the end.
            heap_[i] = heap_.back();
            heap_.pop_back();
        }
    }
    std::make_heap(heap_.begin(), heap_.end(), costlier);
}

}  // namespace orb
