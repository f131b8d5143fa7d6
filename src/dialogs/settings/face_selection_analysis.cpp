/*
 * Ranks the faces of a mesh and turns a level into a selection. analyzeFaces gives each face a
 * running total, either of component sizes or of areas, so that a single comparison per face in
 * applyFaceSelection picks everything up to the level. The costly sorting therefore happens once,
 * and a change of level needs just the stored values and their maximum. The link between the two
 * steps is FaceAnalysis, whose complete flag and face count must fit the mesh before any face is
 * selected.
 */
#include "dialogs/settings/face_selection_analysis.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <utility>

#include "document/components/mesh.h"

namespace orb {

namespace {

// Half-edges are numbered in 32 bits, three per face. 715827882 faces give 2147483646 and pass;
// one face more gives 2147483649 and is refused before anything is allocated here.
constexpr std::uint64_t kMaxHalfEdges = std::uint64_t(1) << 31;

std::uint32_t rootOf(std::vector<std::uint32_t>& parent, std::uint32_t f) {
    while (parent[f] != f) {
        parent[f] = parent[parent[f]];  // path halving: the roots stay the smallest indices
        f = parent[f];
    }
    return f;
}

bool componentValues(const Mesh& mesh, const ProgressCallback& progress,
                     std::vector<float>& values) {
    const std::size_t faceCount = mesh.faces.size();
    if (3 * std::uint64_t(faceCount) > kMaxHalfEdges) {
        return false;
    }
    // Half-edge h starts at corner h % 3 of face h / 3, so 7 runs from corner 1 to corner 2 of
    // face 2. Putting the smaller vertex index first gives neighbours that run along the edge in
    // opposite directions the same key.
    auto edgeKey = [&mesh](std::uint32_t h) {
        const auto& v = mesh.faces[h / 3].v;
        const std::uint32_t a = v[h % 3];
        const std::uint32_t b = v[(h % 3 + 1) % 3];
        return std::pair(std::min(a, b), std::max(a, b));
    };
    std::vector<std::uint32_t> halfEdges(3 * faceCount);
    std::iota(halfEdges.begin(), halfEdges.end(), 0u);
    std::sort(halfEdges.begin(), halfEdges.end(),
              [&](std::uint32_t x, std::uint32_t y) { return edgeKey(x) < edgeKey(y); });
    std::vector<std::uint32_t> parent(faceCount);
    std::iota(parent.begin(), parent.end(), 0u);
    // After the sort equal keys lie side by side, so one run is one edge. Its faces are joined to
    // the first face of the run, which also covers an edge shared by three or more faces.
    for (std::size_t start = 0; start < halfEdges.size();) {
        const auto key = edgeKey(halfEdges[start]);
        std::size_t end = start + 1;
        for (; end < halfEdges.size() && edgeKey(halfEdges[end]) == key; ++end) {
            const std::uint32_t a = rootOf(parent, halfEdges[start] / 3);
            const std::uint32_t b = rootOf(parent, halfEdges[end] / 3);
            if (a != b) {
                // The larger root goes under the smaller, so a root is its component's smallest
                // face index. The labelling below needs this: it meets the root first, and
                // label[root] is set by the time another face of the component reads it.
                parent[std::max(a, b)] = std::min(a, b);
            }
        }
        start = end;
    }
    std::vector<std::uint32_t> label(faceCount);
    std::uint32_t labels = 0;
    for (std::size_t f = 0; f < faceCount; ++f) {
        label[f] = parent[f] == f ? labels++ : label[rootOf(parent, std::uint32_t(f))];
    }
    progress.setProgress(99);
    std::vector<std::pair<std::uint64_t, std::uint32_t>> sizes(labels, {0, 0});
    for (std::uint32_t l = 0; l < labels; ++l) {
        sizes[l].second = l;
    }
    for (std::uint32_t l : label) {
        ++sizes[l].first;
    }
    // Sorts by size, then by label, and labels follow the smallest face index. Components 0, 1 and
    // 2 of 5, 2 and 2 faces come out as 1, 2, 0 with totals 2, 4 and 9; the last total is the face
    // count.
    std::sort(sizes.begin(), sizes.end());
    std::vector<std::uint64_t> total(labels);
    std::uint64_t running = 0;
    for (const auto& [count, l] : sizes) {
        running += count;
        total[l] = running;
    }
    for (std::size_t f = 0; f < faceCount; ++f) {
        values[f] = float(total[label[f]]);
    }
    return true;
}

void polygonValues(const Mesh& mesh, const ProgressCallback& progress, std::vector<float>& values) {
    const std::size_t faceCount = mesh.faces.size();
    auto corner = [&mesh](std::uint32_t v) { return mesh.vertices[v].position; };
    std::vector<float> longest(faceCount);
    for (std::size_t f = 0; f < faceCount; ++f) {
        const auto& v = mesh.faces[f].v;
        float best = 0;
        for (int k = 0; k < 3; ++k) {
            const vector3<float> a = corner(v[k]);
            const vector3<float> b = corner(v[(k + 1) % 3]);
            const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
            // Squared lengths are enough to find the longest edge, which leaves one square root
            // per face.
            best = std::max(best, dx * dx + dy * dy + dz * dz);
        }
        longest[f] = std::sqrt(best);
    }
    progress.setProgress(7);
    std::vector<std::uint32_t> order(faceCount);
    std::iota(order.begin(), order.end(), 0u);
    std::sort(order.begin(), order.end(),
              [&](std::uint32_t a, std::uint32_t b) { return longest[a] > longest[b]; });
    progress.setProgress(90);
    for (std::size_t f = 0; f < faceCount; ++f) {
        const auto& v = mesh.faces[f].v;
        const vector3<float> a = corner(v[0]), b = corner(v[1]), c = corner(v[2]);
        const float ux = b.x - a.x, uy = b.y - a.y, uz = b.z - a.z;
        const float wx = c.x - a.x, wy = c.y - a.y, wz = c.z - a.z;
        const float cx = uy * wz - uz * wy, cy = uz * wx - ux * wz, cz = ux * wy - uy * wx;
        values[f] = 0.5f * std::sqrt(cx * cx + cy * cy + cz * cz);
    }
    // Turns areas into running totals along the order, so it must start from the second face and
    // go forward. With areas 3, 1, 2 and longest edges 2, 5, 4 the order is 1, 2, 0 and the values
    // become 6, 1, 3.
    for (std::size_t i = 1; i < faceCount; ++i) {
        values[order[i]] += values[order[i - 1]];
    }
}

}  // namespace

void analyzeFaces(const Mesh& mesh, FaceCriterion criterion, const ProgressCallback& progress,
                  FaceAnalysis& out) {
    const std::size_t faceCount = mesh.faces.size();
    // The result is reset to incomplete before any progress call, and the work goes into a local
    // vector. An exception or a refused mesh thus leaves zeros with complete false, never
    // half-filled values.
    out.faceValues.assign(faceCount, 0.0f);
    out.valueMax = 0;
    out.complete = false;
    if (faceCount == 0) {
        out.complete = true;
        return;
    }
    progress.setStatus("Analyzing mesh...");
    std::vector<float> values(faceCount, 0.0f);
    if (criterion == FaceCriterion::ComponentSize) {
        if (!componentValues(mesh, progress, values)) {
            return;
        }
    } else {
        polygonValues(mesh, progress, values);
    }
    out.valueMax = *std::max_element(values.begin(), values.end());
    out.faceValues = std::move(values);
    out.complete = true;
}

void applyFaceSelection(Mesh& mesh, const FaceAnalysis& a, FaceCriterion criterion, int level) {
    const bool usable = a.complete && a.faceValues.size() == mesh.faces.size();
    const float t = float(level) * a.valueMax / 100.0f;
    for (std::size_t f = 0; f < mesh.faces.size(); ++f) {
        // With valueMax 9 and level 50, t is 4.5, so values 2 and 4 are selected and 9 is not. An
        // unusable analysis clears the bit on every face, which also removes an earlier selection.
        const bool selected = usable && t >= a.faceValues[f];
        std::uint32_t& flags = mesh.faces[f].flags;
        flags = selected ? flags | Mesh::kSelected : flags & ~Mesh::kSelected;
    }
    if (usable && criterion == FaceCriterion::PolygonSize) {
        growFaceSelection(mesh);
    }
}

void growFaceSelection(Mesh& mesh) {
    if (mesh.vertices.empty() || mesh.faces.empty()) {
        return;
    }
    // Two serial passes: tags from the selection as it was, then the faces they enclose.
    std::vector<std::uint8_t> tagged(mesh.vertices.size(), 0);
    auto inRange = [&mesh](const Mesh::Face& face) {
        return face.v[0] < mesh.vertices.size() && face.v[1] < mesh.vertices.size() &&
               face.v[2] < mesh.vertices.size();
    };
    for (const Mesh::Face& face : mesh.faces) {
        if ((face.flags & Mesh::kSelected) != 0 && inRange(face)) {
            tagged[face.v[0]] = tagged[face.v[1]] = tagged[face.v[2]] = 1;
        }
    }
    // Faces added here do not tag their corners, so the growth stops after one ring of enclosed
    // faces whatever the face order.
    for (Mesh::Face& face : mesh.faces) {
        if ((face.flags & Mesh::kSelected) == 0 && inRange(face) && tagged[face.v[0]] &&
            tagged[face.v[1]] && tagged[face.v[2]]) {
            face.flags |= Mesh::kSelected;
        }
    }
}

}  // namespace orb
