#include "mesh/generation/internal/edge_ring_table.h"

#include <algorithm>
#include <stdexcept>

namespace orb::internal {

namespace {

struct EdgeEntry {
    std::int32_t lo, hi;
    std::int32_t face;
    std::int32_t edge;
};

}  // namespace

EdgeRingTable::EdgeRingTable(const std::vector<std::array<std::int32_t, 3>>& faces) {
    if (faces.size() > kMaxFaces) {
        throw std::length_error("Too many faces for the edge table");
    }
    faces_.resize(faces.size());
    std::vector<EdgeEntry> entries(static_cast<std::size_t>(faceEdgeIndex(faces.size(), 0)));
    for (std::size_t f = 0; f < faces.size(); ++f) {
        faces_[f].v = faces[f];
        for (int k = 0; k < 3; ++k) {
            const std::int32_t a = faces[f][static_cast<std::size_t>(k)];
            const std::int32_t b = faces[f][static_cast<std::size_t>((k + 1) % 3)];
            entries[static_cast<std::size_t>(faceEdgeIndex(f, k))] = {
                std::min(a, b), std::max(a, b), static_cast<std::int32_t>(f), k};
        }
    }
    // Face and edge order inside a run keep the rings the same on every run.
    std::sort(entries.begin(), entries.end(), [](const EdgeEntry& x, const EdgeEntry& y) {
        if (x.lo != y.lo) {
            return x.lo < y.lo;
        }
        if (x.hi != y.hi) {
            return x.hi < y.hi;
        }
        return x.face != y.face ? x.face < y.face : x.edge < y.edge;
    });
    for (std::size_t begin = 0; begin < entries.size();) {
        std::size_t end = begin + 1;
        while (end < entries.size() && entries[end].lo == entries[begin].lo &&
               entries[end].hi == entries[begin].hi) {
            ++end;
        }
        for (std::size_t i = begin; i < end; ++i) {
            const EdgeEntry& to = entries[i + 1 < end ? i + 1 : begin];
            Face& from = faces_[static_cast<std::size_t>(entries[i].face)];
            from.next[static_cast<std::size_t>(entries[i].edge)] = to.face;
            from.nextEdge[static_cast<std::size_t>(entries[i].edge)] = to.edge;
        }
        begin = end;
    }
}

namespace {

bool faceRepeatsVertex(const EdgeRingTable::Face& f) {
    return f.v[0] == f.v[1] || f.v[1] == f.v[2] || f.v[0] == f.v[2];
}

std::int32_t opposite(const EdgeRingTable::Face& f, int edge) {
    return f.v[static_cast<std::size_t>((edge + 2) % 3)];
}

// Marks every unmarked face whose vertex opposite the shared edge equals this face's, around
// each of its edges in turn; then this face too. Returns whether it marked anything.
bool markDuplicates(const EdgeRingTable& table, std::int32_t l, std::vector<std::uint8_t>& marks) {
    const EdgeRingTable::Face& face = table.face(static_cast<std::size_t>(l));
    for (int k = 0; k < 3; ++k) {
        bool found = false;
        table.walk(l, k, [&](std::int32_t g, int e) {
            auto& mark = marks[static_cast<std::size_t>(g)];
            if (mark == 0 &&
                opposite(table.face(static_cast<std::size_t>(g)), e) == opposite(face, k)) {
                mark = 1;
                found = true;
            }
        });
        if (found) {
            marks[static_cast<std::size_t>(l)] = 1;
            return true;
        }
    }
    return false;
}

// 1 when an edge of l is shared by more than two faces, 2 when another face runs an edge of l
// the same way, 0 otherwise; l is marked in both cases.
int markNonManifold(const EdgeRingTable& table, std::int32_t l, std::vector<std::uint8_t>& marks) {
    const EdgeRingTable::Face& face = table.face(static_cast<std::size_t>(l));
    for (int k = 0; k < 3; ++k) {
        int faces = 1, sameWay = 0;
        table.walk(l, k, [&](std::int32_t g, int e) {
            if (marks[static_cast<std::size_t>(g)] != 0) {
                return;
            }
            ++faces;
            sameWay += table.face(static_cast<std::size_t>(g)).v[static_cast<std::size_t>(e)] ==
                       face.v[static_cast<std::size_t>(k)];
        });
        if (faces > 2 || sameWay > 0) {
            marks[static_cast<std::size_t>(l)] = 1;
            return faces > 2 ? 1 : 2;
        }
    }
    return 0;
}

bool isFloating(const EdgeRingTable& table, std::int32_t l,
                const std::vector<std::uint8_t>& marks) {
    for (int k = 0; k < 3; ++k) {
        bool shared = false;
        table.walk(l, k, [&](std::int32_t g, int) {
            shared = shared || marks[static_cast<std::size_t>(g)] == 0;
        });
        if (shared) {
            return false;
        }
    }
    return true;
}

}  // namespace

TopologyDefects markTopologyDefects(const EdgeRingTable& table, std::vector<std::uint8_t>& marks) {
    const auto n = static_cast<std::int32_t>(table.size());
    marks.assign(table.size(), 0);
    TopologyDefects found;
    for (std::int32_t l = 0; l < n; ++l) {
        if (faceRepeatsVertex(table.face(static_cast<std::size_t>(l)))) {
            marks[static_cast<std::size_t>(l)] = 1;
            found.nullFaces = true;
        }
    }
    for (std::int32_t l = 0; l < n; ++l) {
        if (marks[static_cast<std::size_t>(l)] == 0 && markDuplicates(table, l, marks)) {
            found.duplicateFaces = true;
        }
    }
    for (std::int32_t l = 0; l < n; ++l) {
        if (marks[static_cast<std::size_t>(l)] == 0) {
            const int kind = markNonManifold(table, l, marks);
            found.multipleEdges = found.multipleEdges || kind == 1;
            found.flippedNormals = found.flippedNormals || kind == 2;
        }
    }
    for (std::int32_t l = 0; l < n; ++l) {
        if (marks[static_cast<std::size_t>(l)] == 0 && isFloating(table, l, marks)) {
            marks[static_cast<std::size_t>(l)] = 1;
            found.floatingFaces = true;
        }
    }
    return found;
}

}  // namespace orb::internal
