// Border straightening between the regions of a partitioned chart.
#include "texture/atlas/proxy_clustering.h"

#include <algorithm>
#include <cmath>

namespace orb::geom {
namespace {

// A move of one vertex's fan into the region `target`, shortening the border by `gain`.
struct RegionMove {
    std::int32_t vertex;
    std::int32_t target;
    double gain;
};

// A face of the fan around a vertex: the face and the vertex's slot in it.
struct Corner {
    std::int32_t face = -1;
    std::int32_t slot = -1;
};

// Finds and applies single-vertex moves for one smoothing pass. Each pass runs markInterior, then
// candidates, then apply, because the later steps read the interior and touched flags set by the
// first. Labels are edited in place through the caller's vector.
class FanWalker {
  public:
    FanWalker(const Chart& chart, std::vector<std::int32_t>& labels)
        : chart_(chart),
          labels_(labels),
          corners_(chart.vertices.size()),
          interior_(chart.vertices.size(), 1),
          touched_(chart.vertices.size(), 0) {
        for (std::size_t f = 0; f < chart.faces.size(); ++f) {
            for (int s = 0; s < 3; ++s) {
                // The last face listing a vertex wins, and any of its faces can start a walk. A
                // vertex in no face keeps face -1 and must not be walked.
                corners_[chart.faces[f].v[s]] = {std::int32_t(f), s};
            }
        }
    }

    // Calls visit(corner, next) for each face around v, starting at v's corner, `next` being the
    // following face's corner (face -1 at a border, where the walk stops). Returns false when the
    // walk met a border. A walk never takes more steps than there are faces.
    template <class Visit>
    bool walk(std::size_t v, Visit visit) const {
        const Corner start = corners_[v];
        Corner c = start;
        for (std::size_t steps = 0; steps <= chart_.faces.size(); ++steps) {
            const ChartFace& face = chart_.faces[c.face];
            // Edge (slot + 2) % 3 runs from the third corner back to v. The neighbour traverses it
            // the other way, starting at v, so adjEdge is also v's slot there.
            const int e = (c.slot + 2) % 3;
            const Corner next{face.adj[e], face.adj[e] >= 0 ? face.adjEdge[e] : -1};
            visit(c, next);
            if (next.face < 0) {
                return false;
            }
            if (next.face == start.face) {
                return true;
            }
            c = next;
        }
        return false;
    }

    void markInterior();
    std::vector<RegionMove> candidates() const;
    bool apply(const RegionMove& move);
    bool touched(std::size_t v) const { return touched_[v] != 0; }

  private:
    std::uint32_t rim(const Corner& c, int k) const {
        return chart_.faces[c.face].v[(c.slot + k) % 3];
    }
    double uvDistance(std::uint32_t a, std::uint32_t b) const {
        const ChartVertex& p = chart_.vertices[a];
        const ChartVertex& q = chart_.vertices[b];
        return std::hypot(double(p.u) - q.u, double(p.v) - q.v);
    }
    bool candidate(std::size_t v, RegionMove& move) const;

    const Chart& chart_;
    std::vector<std::int32_t>& labels_;
    std::vector<Corner> corners_;
    std::vector<char> interior_, touched_;
};

// A vertex is interior when its fan closes and carries one label, so no region border or chart
// border passes through it. Vertices without a labelled starting face stay interior, which keeps
// them out of candidates.
void FanWalker::markInterior() {
    for (std::size_t v = 0; v < corners_.size(); ++v) {
        touched_[v] = 0;
        interior_[v] = 1;
        if (corners_[v].face < 0 || labels_[corners_[v].face] < 0) {
            continue;
        }
        const std::int32_t label = labels_[corners_[v].face];
        const bool closed = walk(v, [&](const Corner& c, const Corner&) {
            interior_[v] = interior_[v] && labels_[c.face] == label;
        });
        interior_[v] = interior_[v] && closed;
    }
}

bool FanWalker::candidate(std::size_t v, RegionMove& move) const {
    if (!walk(v, [](const Corner&, const Corner&) {})) {
        return false;  // a fan on the chart's border
    }
    // Exactly two label changes around a closed fan mean two contiguous arcs. The border then
    // enters and leaves v along two spokes, and moving one arc replaces those spokes with that
    // arc's outer edges.
    int changes = 0;
    double spokes = 0.0, rim1 = 0.0, rim2 = 0.0;
    std::int32_t first = -1, second = -1;
    bool threeRegions = false;
    walk(v, [&](const Corner& c, const Corner& next) {
        const std::int32_t label = labels_[c.face];
        if (label != labels_[next.face]) {
            ++changes;
            spokes += uvDistance(std::uint32_t(v), rim(c, 2));
        }
        if (first < 0 || label == first) {
            first = label;
            rim1 += uvDistance(rim(c, 1), rim(c, 2));
        } else if (second < 0 || label == second) {
            second = label;
            rim2 += uvDistance(rim(c, 1), rim(c, 2));
        } else {
            threeRegions = true;
        }
    });
    if (threeRegions || changes != 2) {
        return false;
    }
    // Giving the first arc to `second` trades the spokes for rim1. If that arc is one right
    // triangle with unit legs meeting at v, spokes is 2, rim1 about 1.414 and the gain about
    // 0.586.
    move = {std::int32_t(v), second, std::max(spokes - rim1, 0.0)};
    if (spokes - rim2 > move.gain) {
        move = {std::int32_t(v), first, spokes - rim2};
    }
    return move.gain > 0.0;
}

std::vector<RegionMove> FanWalker::candidates() const {
    std::vector<RegionMove> moves;
    for (std::size_t v = 0; v < corners_.size(); ++v) {
        RegionMove move{};
        if (!interior_[v] && corners_[v].face >= 0 && candidate(v, move)) {
            moves.push_back(move);
        }
    }
    return moves;
}

// Checks the whole fan before changing a label, so a refused move leaves everything as it was.
// Earlier moves in the pass may have altered the surroundings since the candidate was measured.
bool FanWalker::apply(const RegionMove& move) {
    const auto v = std::size_t(move.vertex);
    bool allowed = true;
    walk(v, [&](const Corner& c, const Corner& next) {
        const std::int32_t label = labels_[c.face];
        if (label == move.target) {
            return;
        }
        const std::int32_t across = chart_.faces[c.face].adj[(c.slot + 1) % 3];
        // The outer edge of a moving face must lie inside its old region. Otherwise it would not
        // turn into new border, and the computed gain would not hold.
        if (across < 0 || labels_[across] != label) {
            // A rim vertex between two moving faces lands on the new border. If a border already
            // ran through it, the old region would be pinched at that point.
            allowed = false;
        } else if (next.face >= 0 && labels_[next.face] == label && !interior_[rim(c, 2)]) {
            allowed = false;
        }
    });
    if (!allowed) {
        return false;
    }
    interior_[v] = 1;
    walk(v, [&](const Corner& c, const Corner&) {
        // Gains of moves centred on the rim were measured with the old labels, so those vertices
        // sit out the rest of the pass.
        touched_[rim(c, 1)] = 1;
        if (labels_[c.face] != move.target) {
            labels_[c.face] = move.target;
            interior_[rim(c, 1)] = 0;
        }
    });
    return true;
}

}  // namespace

void smoothRegionBorders(const Chart& chart, std::vector<std::int32_t>& labels,
                         std::int32_t maxPasses) {
    if (maxPasses <= 0 || chart.vertices.empty() || labels.size() < chart.faces.size()) {
        return;
    }
    FanWalker walker(chart, labels);
    for (std::int32_t pass = 0; pass < maxPasses; ++pass) {
        walker.markInterior();
        std::vector<RegionMove> moves = walker.candidates();
        if (moves.empty()) {
            return;
        }
        std::sort(moves.begin(), moves.end(),
                  [](const RegionMove& a, const RegionMove& b) { return a.gain < b.gain; });
        int applied = 0;
        for (const RegionMove& move : moves) {
            // An applied move blocks its neighbours until markInterior clears the flags in the
            // next pass, so the order of the moves decides which of two adjacent ones is taken.
            if (!walker.touched(std::size_t(move.vertex)) && walker.apply(move)) {
                ++applied;
            }
        }
        if (applied == 0) {
            return;
        }
    }
}

}  // namespace orb::geom
