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

// Of the unmarked faces on l's three vertices (l the first of them), keeps one and marks the
// others; removing every copy would leave a hole where the face was. The copy kept is l unless
// the surrounding faces run l's edges the same way more often than the other way and a copy of
// the other orientation exists: then the first such copy, so that the kept face agrees with its
// neighbours. Returns whether it marked anything.
bool markDuplicates(const EdgeRingTable& table, std::int32_t l, std::vector<std::uint8_t>& marks) {
    const EdgeRingTable::Face& face = table.face(static_cast<std::size_t>(l));
    // Every face on the same three vertices holds l's edge 0, so one walk finds the group.
    std::vector<std::int32_t> copies;
    std::int32_t firstReversed = -1;
    table.walk(l, 0, [&](std::int32_t g, int e) {
        const EdgeRingTable::Face& other = table.face(static_cast<std::size_t>(g));
        if (marks[static_cast<std::size_t>(g)] == 0 && opposite(other, e) == opposite(face, 0)) {
            copies.push_back(g);
            if (other.v[static_cast<std::size_t>(e)] != face.v[0] &&
                (firstReversed < 0 || g < firstReversed)) {
                firstReversed = g;
            }
        }
    });
    if (copies.empty()) {
        return false;
    }
    // Neighbours (faces not of the group) running an edge of l the other way agree with l.
    int agreement = 0;
    for (int k = 0; k < 3; ++k) {
        table.walk(l, k, [&](std::int32_t g, int e) {
            const EdgeRingTable::Face& other = table.face(static_cast<std::size_t>(g));
            if (marks[static_cast<std::size_t>(g)] == 0 &&
                opposite(other, e) != opposite(face, k)) {
                agreement +=
                    other.v[static_cast<std::size_t>(e)] == face.v[static_cast<std::size_t>(k)] ? -1
                                                                                                : 1;
            }
        });
    }
    const std::int32_t keep = agreement < 0 && firstReversed >= 0 ? firstReversed : l;
    copies.push_back(l);
    for (const std::int32_t g : copies) {
        if (g != keep) {
            marks[static_cast<std::size_t>(g)] = 1;
        }
    }
    return true;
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
