#include "mesh/kernels/mesh_metrics.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <tuple>
#include <vector>

#include "document/components/mesh.h"
#include "document/components/mesh_model.h"
#include "document/model/chunk.h"
#include "foundation/exceptions.h"
#include "mesh/kernels/internal/zero_normal.h"

namespace orb {

namespace {

bool faceInRange(const Mesh& mesh, const Mesh::Face& face) {
    const std::size_t n = mesh.vertices.size();
    return face.v[0] < n && face.v[1] < n && face.v[2] < n;
}

// One face edge with its vertex indices ordered smaller first.
struct EdgeRecord {
    std::uint32_t lo = 0;
    std::uint32_t hi = 0;
    std::uint32_t face = 0;
    std::uint32_t edge = 0;
    bool operator<(const EdgeRecord& o) const {
        return std::tie(lo, hi, face, edge) < std::tie(o.lo, o.hi, o.face, o.edge);
    }
};

// Whether some face edge has no neighbour but its own face. The records of one edge are linked in
// a ring, each to the next and the last to the first; sorting by face within an edge puts a
// face's repeated uses of an edge side by side, so such a face is always linked to itself.
bool isOpen(const Mesh& mesh) {
    std::vector<EdgeRecord> records;
    records.reserve(3 * mesh.faces.size());
    for (std::size_t f = 0; f < mesh.faces.size(); ++f) {
        const Mesh::Face& face = mesh.faces[f];
        if (!faceInRange(mesh, face)) {
            continue;
        }
        for (std::uint32_t k = 0; k < 3; ++k) {
            const std::uint32_t a = face.v[k];
            const std::uint32_t b = face.v[(k + 1) % 3];
            records.push_back({std::min(a, b), std::max(a, b), std::uint32_t(f), k});
        }
    }
    std::sort(records.begin(), records.end());
    for (std::size_t begin = 0; begin < records.size();) {
        std::size_t end = begin + 1;
        while (end < records.size() && records[end].lo == records[begin].lo &&
               records[end].hi == records[begin].hi) {
            ++end;
        }
        for (std::size_t i = begin; i < end; ++i) {
            const std::size_t linked = i + 1 < end ? i + 1 : begin;
            if (records[linked].face == records[i].face) {
                return true;
            }
        }
        begin = end;
    }
    return false;
}

// Area and, for a closed surface, the volume by the divergence theorem about the centre of the
// vertices' box, each face taken in double from its stored corners: in float, products of
// coordinates overflow from 1.8e19 on, and at survey coordinates a thin face's cross product
// and a flat solid's sum cancel away.
MeshMetrics measureMesh(const Mesh& mesh) {
    MeshMetrics m;
    const bool open = isOpen(mesh);
    vector3<double> centre{0, 0, 0};
    if (!mesh.vertices.empty()) {
        const Box3f box = mesh.bounds();
        centre = vector3<double>(double(box[0]) + box[3], double(box[1]) + box[4],
                                 double(box[2]) + box[5]) *
                 0.5;
    }
    double volume = 0;
    for (const Mesh::Face& face : mesh.faces) {
        if (!faceInRange(mesh, face)) {
            continue;
        }
        const vector3<double> p0(mesh.vertices[face.v[0]].position);
        const vector3<double> p1(mesh.vertices[face.v[1]].position);
        const vector3<double> p2(mesh.vertices[face.v[2]].position);
        const vector3<double> cross = (p1 - p0).cross(p2 - p0);
        const double length = cross.norm();
        const double area = length * 0.5;
        m.area += area;
        if (!open && length >= internal::kZeroNormalLength) {
            const vector3<double> offset = (p0 + p1 + p2) / 3.0 - centre;
            volume += area * (cross / length).dot(offset);
        }
    }
    m.volume = open ? 0.0 : volume / 3;
    return m;
}

}  // namespace

void measureAreaVolume(MeshMetrics& metrics, const std::shared_ptr<MeshModel>& model) {
    if (!model) {
        throw null_model();
    }
    // A model without a mesh holds an empty one here (also when its mesh could not be read).
    const std::shared_ptr<Mesh> mesh = model->mesh();
    if (!mesh || (mesh->vertices.empty() && mesh->faces.empty())) {
        throw null_model();
    }
    MeshMetrics m = measureMesh(*mesh);
    if (const std::shared_ptr<Chunk> chunk = model->chunk()) {
        const Matrix4x4 t = chunk->frameBase()->transform().matrix();
        double s2 = 0;
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c) {
                s2 += t(r, c) * t(r, c);
            }
        }
        s2 /= 3;
        if (s2 > 0) {
            m.area *= s2;
            m.volume *= s2 * std::sqrt(s2);
        } else {
            m = MeshMetrics{};
        }
    }
    metrics = m;
}

}  // namespace orb
