/*
 * Keeps a triangle mesh that shrinks by contracting a vertex w into a vertex u. The faces around a
 * vertex form a singly linked list that starts at the vertex and runs through the faces' own next
 * entries, one per corner; buildAdjacency sets these lists up and must run before anything that
 * walks them. A contraction is tested by canCollapse, worked out by prepareCollapse and carried
 * out by applyCollapse, and compactVertices later closes the gaps. Several queries use the tags in
 * vertices and faces as scratch space, so they must not run at the same time on one mesh.
 */
#include "mesh/kernels/decimation_mesh.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace orb {

namespace {

bool isLiveFlags(std::uint8_t flags) {
    return (flags & DecimationMesh::kLive) != 0;
}

}  // namespace

DecimationMesh::DecimationMesh(std::size_t vertexCount, std::size_t faceCount) {
    // Index kNone means "none": a record at that index could never be told from the end of a
    // list.
    if (vertexCount >= kNone || faceCount >= kNone) {
        throw std::length_error("DecimationMesh: more than 4294967294 vertices or faces");
    }
    vertices_.resize(vertexCount);
    faces_.resize(faceCount);
}

// The corner must already name its vertex, and the face must not be in that list yet, or the list
// would loop. Adding face 7 to the list 4, 2 gives 7, 4, 2.
void DecimationMesh::linkAtHead(std::uint32_t face, int corner) {
    Vertex& v = vertices_[faces_[face].corners[corner]];
    faces_[face].next[corner] = v.firstFace;
    v.firstFace = face;
}

void DecimationMesh::buildAdjacency() {
    for (Vertex& v : vertices_) {
        // Assigning the flags clears any others and makes every vertex live, even one without
        // faces.
        v.flags = kLive;
        v.firstFace = kNone;
    }
    const std::size_t vertexCount = vertices_.size();
    // Linking at the head reverses the order: a vertex of faces 0, 3 and 5 lists them as 5, 3, 0.
    for (std::uint32_t f = 0; f < faces_.size(); ++f) {
        Face& face = faces_[f];
        face.flags = kLive;
        face.next = {kNone, kNone, kNone};
        const auto& c = face.corners;
        // Faces with an out-of-range corner are dropped like degenerate ones rather than linked
        // into memory that is not there.
        if (c[0] == c[1] || c[1] == c[2] || c[0] == c[2] || c[0] >= vertexCount ||
            c[1] >= vertexCount || c[2] >= vertexCount) {
            // A dropped face keeps its slot, so the indices of the other faces stand.
            face.flags = 0;
            continue;
        }
        for (int k = 0; k < 3; ++k) {
            linkAtHead(f, k);
        }
    }
}

// Moves live vertices down over dead ones in their old order. If vertex 1 of 0, 1, 2 is dead,
// vertex 2 becomes 1 and its faces are renumbered. Indices held by callers go stale, and dead
// faces, which are in no list, keep their old corners.
void DecimationMesh::compactVertices() {
    std::uint32_t i = 0;
    for (std::uint32_t j = 0; j < vertices_.size(); ++j) {
        if (!isLiveFlags(vertices_[j].flags)) {
            continue;
        }
        if (j != i) {
            vertices_[i] = vertices_[j];
            vertices_[i].flags |= kLive;
            for (std::uint32_t f = vertices_[i].firstFace; f != kNone;) {
                Face& face = faces_[f];
                // The face still names the vertex by its old index j, so the corner is looked up
                // before it is overwritten; the same corner then leads to the next face.
                const int k = cornerOf(face, j);
                face.corners[k] = i;
                f = face.next[k];
            }
        }
        ++i;
    }
    vertices_.resize(i);
}

std::vector<std::uint32_t> DecimationMesh::facesOfVertex(std::uint32_t v) const {
    std::vector<std::uint32_t> out;
    forEachFace(v, [&](std::uint32_t f) { out.push_back(f); });
    return out;
}

void DecimationMesh::neighboursOfVertex(std::uint32_t v, std::vector<std::uint32_t>& out) {
    out.clear();
    // Clearing the tags of the whole ring first makes leftovers from earlier calls harmless.
    forEachFace(v, [&](std::uint32_t f) {
        for (const std::uint32_t c : faces_[f].corners) {
            vertices_[c].tag = 0;
        }
    });
    // Tagging v itself keeps it out of its own neighbours.
    vertices_[v].tag = 1;
    forEachFace(v, [&](std::uint32_t f) {
        for (const std::uint32_t c : faces_[f].corners) {
            if (vertices_[c].tag == 0) {
                vertices_[c].tag = 1;
                out.push_back(c);
            }
        }
    });
}

void DecimationMesh::sharedFaces(std::uint32_t a, std::uint32_t b,
                                 std::vector<std::uint32_t>& out) {
    out.clear();
    forEachFace(a, [&](std::uint32_t f) { faces_[f].tag = 1; });
    // This walk overwrites the first, so among a's faces only those that b also has are left at 0.
    forEachFace(b, [&](std::uint32_t f) { faces_[f].tag = 0; });
    forEachFace(a, [&](std::uint32_t f) {
        if (faces_[f].tag == 0) {
            faces_[f].tag = 1;
            out.push_back(f);
        }
    });
}

// Refuses the contraction when u and w have a common neighbour that is not a corner of a face they
// share. If both touch a, b and x but their shared faces hold only a and b, x keeps tag 1 and the
// answer is false.
bool DecimationMesh::canCollapse(std::uint32_t u, std::uint32_t w) {
    const auto tagCorners = [&](std::uint32_t f, std::uint8_t value) {
        for (const std::uint32_t c : faces_[f].corners) {
            vertices_[c].tag = value;
        }
    };
    forEachFace(w, [&](std::uint32_t f) { tagCorners(f, 0); });
    // This must follow the walk over w: a vertex in both rings has to end at 1 until a shared face
    // clears it.
    forEachFace(u, [&](std::uint32_t f) { tagCorners(f, 1); });
    forEachFace(w, [&](std::uint32_t f) {
        const auto& c = faces_[f].corners;
        if (c[0] == u || c[1] == u || c[2] == u) {
            tagCorners(f, 0);
        }
    });
    bool allowed = true;
    forEachFace(w, [&](std::uint32_t f) {
        for (const std::uint32_t c : faces_[f].corners) {
            allowed = allowed && vertices_[c].tag != 1;
        }
    });
    return allowed;
}

// Changes nothing in the mesh but face tags. The record holds differences from u's present state,
// so it fits only until u or the faces around u and w change.
void DecimationMesh::prepareCollapse(std::uint32_t u, std::uint32_t w, CollapseRecord& record,
                                     const vector3<float>& placement) {
    const Vertex& vu = vertices_[u];
    const Vertex& vw = vertices_[w];
    record.u = u;
    record.w = w;
    record.offset = placement - vu.position;

    const float du = (placement - vu.position).norm2();
    const float dw = (placement - vw.position).norm2();
    for (int k = 0; k < 3; ++k) {
        const float cu = vu.color[k], cw = vw.color[k];
        // Each colour is weighted by the other vertex's squared distance, so the nearer one counts
        // more: du = 1, dw = 3, cu = 100 and cw = 20 give (20 + 300) / 4 = 80. When both vertices
        // lie at the placement, the plain mean avoids 0 / 0.
        const float mixed = du + dw > 0.0f ? (cw * du + cu * dw) / (du + dw) : (cu + cw) * 0.5f;
        // The float quotient can land a hair below an exact whole value (77·du + 77·dw over
        // du + dw giving 76.99999), which truncation would turn into a darker colour at every
        // contraction; a blend never leaves the range of its two colours.
        const float value = std::clamp(std::trunc(mixed), std::min(cu, cw), std::max(cu, cw));
        // The change is kept modulo 256: from 100 to 80 it is 236, and adding that to 100 in
        // applyCollapse wraps round to 80.
        record.colorChange[k] =
            static_cast<std::uint8_t>(static_cast<std::uint8_t>(value) - vu.color[k]);
    }

    // Faces holding both vertices end with tag 2, the others with 1.
    forEachFace(w, [&](std::uint32_t f) { faces_[f].tag = 0; });
    forEachFace(u, [&](std::uint32_t f) { faces_[f].tag = 1; });
    forEachFace(w, [&](std::uint32_t f) { ++faces_[f].tag; });

    record.keptFaces.clear();
    record.removedFaces.clear();
    const auto sort = [&](std::uint32_t f) {
        if (faces_[f].tag == 1) {
            record.keptFaces.push_back(f);
        } else if (faces_[f].tag == 2) {
            record.removedFaces.push_back(f);
        }
        // Resetting the tag stops a shared face from being listed again in the walk over w.
        faces_[f].tag = 0;
    };
    forEachFace(u, sort);
    // Faces of u alone come before this index and faces of w alone from it on; only the latter
    // need a new corner.
    record.wFacesStart = static_cast<std::uint32_t>(record.keptFaces.size());
    forEachFace(w, sort);
}

// The list has no back links, so finding the predecessor means walking from the head.
void DecimationMesh::unlink(std::uint32_t face, std::uint32_t v) {
    std::uint32_t prev = kNone;
    std::uint32_t cur = vertices_[v].firstFace;
    while (cur != kNone && cur != face) {
        prev = cur;
        cur = faces_[cur].next[cornerOf(faces_[cur], v)];
    }
    if (cur == kNone) {
        return;  // not in the list: nothing to unlink
    }
    const std::uint32_t after = faces_[face].next[cornerOf(faces_[face], v)];
    if (prev == kNone) {
        vertices_[v].firstFace = after;
    } else {
        // The predecessor may hold v at a different corner than this face does, so its own corner
        // is looked up.
        faces_[prev].next[cornerOf(faces_[prev], v)] = after;
    }
}

void DecimationMesh::removeFace(std::uint32_t face) {
    Face& rec = faces_[face];
    if (!isLiveFlags(rec.flags)) {
        return;  // a dead face stands in no list
    }
    for (const std::uint32_t c : rec.corners) {
        unlink(face, c);
    }
    // The links are cleared only after all three corners are unlinked, because unlink reads them.
    // The corners keep their vertex numbers.
    rec.next = {kNone, kNone, kNone};
    rec.flags &= static_cast<std::uint8_t>(~kLive);
}

// Expects a record prepared on the mesh as it now stands. Offset and colour are added, so applying
// a record twice would move u twice.
void DecimationMesh::applyCollapse(const CollapseRecord& record) {
    Vertex& vu = vertices_[record.u];
    vu.position += record.offset;
    for (int k = 0; k < 3; ++k) {
        vu.color[k] = static_cast<std::uint8_t>(vu.color[k] + record.colorChange[k]);
    }
    // Shared faces go first, while w's list is whole: unlink walks it, and the relinking below
    // overwrites its next entries.
    for (const std::uint32_t f : record.removedFaces) {
        removeFace(f);
    }
    // w's list is dead from here on, so relinking its faces through their w corners is safe.
    for (std::size_t i = record.wFacesStart; i < record.keptFaces.size(); ++i) {
        const std::uint32_t f = record.keptFaces[i];
        Face& face = faces_[f];
        for (int k = 0; k < 3; ++k) {
            // A kept face from this part holds w but not u, so the change cannot give it the same
            // vertex twice.
            if (face.corners[k] == record.w) {
                face.corners[k] = record.u;
                linkAtHead(f, k);
            }
        }
    }
    // w keeps its slot and a stale list head until compactVertices drops it.
    vertices_[record.w].flags &= static_cast<std::uint8_t>(~kLive);
}

// The direction follows the corner order by the right-hand rule, and the unnormalised length is
// twice the area. A normalised face with next to no area gives the zero vector instead of a
// division by almost nothing.
vector3<double> DecimationMesh::faceNormal(std::uint32_t face, bool normalise) const {
    const auto& c = faces_[face].corners;
    const vector3<double> p0(vertices_[c[0]].position);
    const vector3<double> p1(vertices_[c[1]].position);
    const vector3<double> p2(vertices_[c[2]].position);
    const vector3<double> n = (p1 - p0).cross(p2 - p0);
    if (!normalise) {
        return n;
    }
    const double length = n.norm();
    return length < kZeroLength ? vector3<double>() : n / length;
}

double DecimationMesh::faceArea(std::uint32_t face) const {
    // Corners (0, 0, 0), (2, 0, 0) and (0, 3, 0) give a normal of length 6 and an area of 3.
    return faceNormal(face, false).norm() / 2.0;
}

}  // namespace orb
