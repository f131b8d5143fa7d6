#include "mesh/generation/mesh_hole_closing.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <stdexcept>
#include <tuple>

#include "document/components/mesh.h"
#include "document/components/mesh_model.h"
#include "foundation/exceptions.h"
#include "foundation/log.h"
#include "foundation/progress.h"
#include "mesh/generation/mesh_topology_repair.h"

namespace orb {

namespace {

constexpr char kCantClose[] = "Can't close holes";

// A face with, per edge slot s (from its vertex at s to the one at s + 1), the face and slot
// across that edge; a boundary edge is linked to its own face and slot.
struct HoleFace {
    std::array<std::uint32_t, 3> v{};
    std::array<std::uint32_t, 3> face{};
    std::array<std::uint8_t, 3> slot{};
};

// One boundary edge: the edge of `face` at `slot`, starting at that face's vertex there.
struct LoopEntry {
    std::uint32_t face;
    std::uint8_t slot;
    bool operator==(const LoopEntry&) const = default;
};

bool isBoundary(const std::vector<HoleFace>& faces, std::uint32_t f, int s) {
    return faces[f].face[std::size_t(s)] == f && faces[f].slot[std::size_t(s)] == s;
}

void link(std::vector<HoleFace>& faces, std::uint32_t f, int s, std::uint32_t g, int t) {
    faces[f].face[std::size_t(s)] = g;
    faces[f].slot[std::size_t(s)] = std::uint8_t(t);
    faces[g].face[std::size_t(t)] = f;
    faces[g].slot[std::size_t(t)] = std::uint8_t(s);
}

[[noreturn]] void refuse(const char* defect) {
    logOut() << "Error: " << defect << " detected" << std::endl;
    throw std::runtime_error(kCantClose);
}

// The faces with their adjacency: the three edge keys of every face sorted by vertex pair, each
// run of equal pairs linked into a ring (an edge alone links to itself), then checked.
std::vector<HoleFace> adjacency(const Mesh& mesh) {
    const std::size_t n = mesh.faces.size();
    if (n > std::numeric_limits<std::uint32_t>::max() / 4) {
        throw std::length_error("Too many faces");
    }
    std::vector<HoleFace> faces(n);
    struct Key {
        std::uint32_t lo, hi, face;
        std::uint8_t slot;
    };
    // Keys in (lo, hi, face, slot) order in linear time: placed by their lower vertex with
    // counts (faces and slots arrive in order), then each vertex's few keys sorted by upper
    // vertex, stably, so equal pairs keep their face and slot order.
    std::vector<std::uint32_t> start(mesh.vertices.size() + 1, 0);
    for (std::uint32_t f = 0; f < n; ++f) {
        faces[f].v = mesh.faces[f].v;
        for (int s = 0; s < 3; ++s) {
            if (faces[f].v[std::size_t(s)] >= mesh.vertices.size()) {
                throw std::runtime_error(kCantClose);
            }
            const std::uint32_t a = faces[f].v[std::size_t(s)];
            const std::uint32_t b = faces[f].v[std::size_t((s + 1) % 3)];
            ++start[std::min(a, b) + 1];
            faces[f].face[std::size_t(s)] = f;
            faces[f].slot[std::size_t(s)] = std::uint8_t(s);
        }
    }
    for (std::size_t v = 1; v < start.size(); ++v) {
        start[v] += start[v - 1];
    }
    std::vector<Key> keys(3 * n);
    {
        std::vector<std::uint32_t> fill(start.begin(), start.end() - 1);
        for (std::uint32_t f = 0; f < n; ++f) {
            for (int s = 0; s < 3; ++s) {
                const std::uint32_t a = faces[f].v[std::size_t(s)];
                const std::uint32_t b = faces[f].v[std::size_t((s + 1) % 3)];
                const std::uint32_t lo = std::min(a, b);
                keys[fill[lo]++] = {lo, std::max(a, b), f, std::uint8_t(s)};
            }
        }
    }
    // Insertion sort for the handful of keys a vertex usually has (stable); a full sort on
    // (hi, face, slot), the same order, for a vertex of many faces such as a cone's apex.
    for (std::size_t v = 0; v + 1 < start.size(); ++v) {
        if (start[v + 1] - start[v] > 32) {
            std::sort(keys.begin() + start[v], keys.begin() + start[v + 1],
                      [](const Key& x, const Key& y) {
                          return std::tie(x.hi, x.face, x.slot) < std::tie(y.hi, y.face, y.slot);
                      });
            continue;
        }
        for (std::size_t i = start[v] + 1; i < start[v + 1]; ++i) {
            const Key key = keys[i];
            std::size_t j = i;
            for (; j > start[v] && keys[j - 1].hi > key.hi; --j) {
                keys[j] = keys[j - 1];
            }
            keys[j] = key;
        }
    }
    for (std::size_t begin = 0; begin < keys.size();) {
        std::size_t end = begin + 1;
        while (end < keys.size() && keys[end].lo == keys[begin].lo &&
               keys[end].hi == keys[begin].hi) {
            ++end;
        }
        for (std::size_t k = begin; k < end; ++k) {
            const Key& next = keys[k + 1 < end ? k + 1 : begin];
            faces[keys[k].face].face[keys[k].slot] = next.face;
            faces[keys[k].face].slot[keys[k].slot] = next.slot;
        }
        begin = end;
    }
    for (std::uint32_t f = 0; f < n; ++f) {
        for (int s = 0; s < 3; ++s) {
            if (isBoundary(faces, f, s)) {
                continue;
            }
            const std::uint32_t g = faces[f].face[std::size_t(s)];
            const int t = faces[f].slot[std::size_t(s)];
            if (faces[g].face[std::size_t(t)] != f) {
                refuse("multiple edges");
            }
            if (faces[f].v[std::size_t(s)] == faces[g].v[std::size_t(t)]) {
                refuse("flipped normals");
            }
        }
    }
    return faces;
}

// The boundary edge after (d, t): around the edge's end vertex through the faces across the
// edges there. A well-formed fan ends within the face count; a longer turn is refused.
LoopEntry nextBoundary(const std::vector<HoleFace>& faces, LoopEntry at) {
    const std::size_t limit = faces.size() + 1;
    std::uint32_t d = at.face;
    int u = (at.slot + 1) % 3;
    for (std::size_t steps = 0; !isBoundary(faces, d, u); ++steps) {
        if (steps > limit) {
            throw std::runtime_error(kCantClose);
        }
        const std::uint32_t e = faces[d].face[std::size_t(u)];
        const int w = faces[d].slot[std::size_t(u)];
        d = e;
        u = (w + 1) % 3;
    }
    return {d, std::uint8_t(u)};
}

vector3<double> positionOf(const Mesh& mesh, std::uint32_t v) {
    const vector3<float>& p = mesh.vertices[v].position;
    return vector3<double>(p.x, p.y, p.z);
}

// Ear clipping of one loop; the new faces join `faces`, linked to the edges they close.
MeshHole fillLoop(const Mesh& mesh, std::vector<HoleFace>& faces, std::vector<LoopEntry> loop) {
    MeshHole hole;
    const auto start = [&](const LoopEntry& e) { return faces[e.face].v[e.slot]; };
    while (loop.size() > 2) {
        const std::size_t n = loop.size();
        long best = -1;
        double bestScore = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const LoopEntry& p = loop[(i + n - 1) % n];
            const LoopEntry& l = loop[i];
            if (p.face == l.face) {
                continue;
            }
            const vector3<double> T = positionOf(mesh, start(p));
            const vector3<double> V = positionOf(mesh, start(l));
            const vector3<double> N = positionOf(mesh, start(loop[(i + 1) % n]));
            const double area = (V - T).cross(N - T).norm();
            const double longest = std::max({(V - N).norm2(), (N - T).norm2(), (V - T).norm2()});
            const double score = area == 0 ? 0.0 : area / longest;
            if (best < 0 || score > bestScore) {
                best = long(i);
                bestScore = score;
            }
        }
        if (best < 0) {
            break;  // no ear can be chosen: the loop stays open
        }
        const std::size_t i = std::size_t(best);
        const std::size_t pi = (i + n - 1) % n;
        const LoopEntry p = loop[pi];
        const LoopEntry l = loop[i];
        const LoopEntry nx = loop[(i + 1) % n];
        const std::uint32_t T = start(p);
        const std::uint32_t V = start(l);
        const std::uint32_t N = start(nx);
        const auto f = std::uint32_t(faces.size());
        HoleFace added;
        added.v = {N, V, T};
        added.face = {f, f, f};
        added.slot = {0, 1, 2};
        faces.push_back(added);
        link(faces, f, 0, l.face, l.slot);
        link(faces, f, 1, p.face, p.slot);
        hole.triangles.push_back({N, V, T});
        if (n == 3) {
            link(faces, f, 2, nx.face, nx.slot);
            loop.clear();
        } else {
            loop[i] = {f, 2};
            loop.erase(loop.begin() + std::ptrdiff_t(pi));
        }
    }
    for (const auto& t : hole.triangles) {
        const vector3<float>& A = mesh.vertices[t[0]].position;
        const vector3<float>& B = mesh.vertices[t[1]].position;
        const vector3<float>& C = mesh.vertices[t[2]].position;
        const vector3<float> u = B - A;
        const vector3<float> w = C - A;
        const float cx = u.y * w.z - u.z * w.y;
        const float cy = u.z * w.x - u.x * w.z;
        const float cz = u.x * w.y - u.y * w.x;
        hole.area += double(0.5f * std::sqrt(cx * cx + cy * cy + cz * cz));
    }
    return hole;
}

}  // namespace

std::vector<MeshHole> findMeshHoles(const Mesh& mesh) {
    std::vector<HoleFace> faces = adjacency(mesh);
    const auto original = std::uint32_t(faces.size());
    // A loop holds at most every boundary edge of the mesh once.
    const std::size_t limit = 3 * std::size_t(original) + 3;
    std::vector<MeshHole> holes;
    for (std::uint32_t f = 0; f < original; ++f) {
        for (int s = 0; s < 3; ++s) {
            if (!isBoundary(faces, f, s)) {
                continue;
            }
            const LoopEntry first{f, std::uint8_t(s)};
            std::vector<LoopEntry> loop = {first};
            for (LoopEntry at = nextBoundary(faces, first); !(at == first);
                 at = nextBoundary(faces, at)) {
                if (loop.size() > limit) {
                    throw std::runtime_error(kCantClose);
                }
                loop.push_back(at);
            }
            holes.push_back(fillLoop(mesh, faces, std::move(loop)));
        }
    }
    return holes;
}

std::vector<std::size_t> holesWithinBudget(const std::vector<MeshHole>& holes, int level) {
    double total = 0;
    for (const MeshHole& h : holes) {
        total += h.area;
    }
    std::vector<std::size_t> order(holes.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return holes[a].area < holes[b].area; });
    const double v = double(level) / 100.0;
    double budget = v * (total * 1.01 * v);
    std::vector<std::size_t> taken;
    if (order.empty()) {
        return taken;
    }
    budget -= holes[order[0]].area;
    for (std::size_t k = 0; budget >= 0 && k < order.size(); ++k) {
        taken.push_back(order[k]);
        if (k + 1 < order.size()) {
            budget -= holes[order[k + 1]].area;
        }
    }
    return taken;
}

std::size_t closeHoles(MeshModel* model, int level) {
    if (!model) {
        throw null_model();
    }
    CmdFixMesh repair(model);
    repair.analyze(ProgressCallback());
    (void)repair.apply();  // the count is printed by the repair itself
    const std::vector<MeshHole> holes = findMeshHoles(*model->mesh());
    std::vector<Mesh::Face> added;
    for (const std::size_t h : holesWithinBudget(holes, level)) {
        for (const auto& t : holes[h].triangles) {
            Mesh::Face face;
            face.v = t;
            face.flags = Mesh::kSelected;
            added.push_back(face);
        }
    }
    if (added.empty()) {
        return 0;
    }
    if (!model->appendFaces(added)) {
        throw std::runtime_error(kCantClose);
    }
    return added.size();
}

}  // namespace orb
