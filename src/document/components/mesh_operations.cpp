// The geometric operations of Mesh: validation, normals, bounds, resolution, selection rings,
// picking, copies and the derived meshes (page, subset, clipping and cropping).

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <ostream>
#include <unordered_map>
#include <vector>

#include "document/components/mesh.h"
#include "foundation/log.h"
#include "foundation/parallel_for.h"
#include "numeric/vector_kernels.h"

namespace orb {

namespace {

void warn(const std::string& text) {
    logOut() << "Warning: " << text << std::endl;  // endl: the line is flushed at once
}

std::shared_ptr<Mesh> newMesh() {
    return std::make_shared<Mesh>();
}

// k must be 0, 1 or 2. The callers take the result as the direction in space of the region's k-th
// local axis.
vector3<double> column(const Matrix3x3& m, int k) {
    return {m(0, k), m(1, k), m(2, k)};
}

// Local coordinates of a point in the region (along the columns of its rotation).
vector3<double> localCoordinates(const Region& region, const vector3<float>& p) {
    // The point is widened to double before the centre is subtracted, so a centre with large
    // coordinates is not rounded to float first.
    const vector3<double> d = vector3<double>(p) - region.center;
    return {column(region.rot, 0).dot(d), column(region.rot, 1).dot(d),
            column(region.rot, 2).dot(d)};
}

}  // namespace

// Brings the lists to a state where the other methods can index them directly: resolution, pick
// and the selection rings look up vertices without a range check. A bad index is redirected to
// element 0 rather than its face removed, so the face count and the pairing of faces with texFaces
// by position are kept.
void Mesh::validate() {
    // Both empty checks come first because the repair below writes index 0, which is valid only if
    // the list has at least one element. Faces over an empty vertex list are removed instead.
    if (texVertices.empty()) {
        texFaces.clear();
    }
    if (vertices.empty()) {
        faces.clear();
    }
    // texFaces[f] belongs to faces[f], so with different counts the pairing can't be relied on and
    // all UV data goes. This also catches texFaces left over when faces was cleared just above.
    if (!texFaces.empty() && texFaces.size() != faces.size()) {
        texFaces.clear();
        texVertices.clear();
        warn("UV faces count mismatch fixed");
    }
    std::uint64_t badVertices = 0;
    for (Face& face : faces) {
        for (std::uint32_t& index : face.v) {
            if (index >= vertices.size()) {
                index = 0;
                ++badVertices;
            }
        }
    }
    if (badVertices != 0) {
        warn(std::to_string(badVertices) + " invalid vertex indices fixed");
    }
    std::uint64_t badUVs = 0;
    for (TexFace& face : texFaces) {
        for (std::uint32_t& index : face.t) {
            if (index >= texVertices.size()) {
                index = 0;
                ++badUVs;
            }
        }
    }
    if (badUVs != 0) {
        warn(std::to_string(badUVs) + " invalid uv indices fixed");
    }
}

// Sums the cross products of the faces around each vertex, then scales each sum to unit length. A
// cross product is twice as long as the triangle's area, so large faces weigh more than small
// ones.
void Mesh::vertexNormals(std::vector<vector3<float>>& normals) const {
    normals.assign(vertices.size(), vector3<float>());
    const std::size_t nv = vertices.size();
    for (const Face& face : faces) {
        // A face with an index out of range is skipped whole, so this method also works on a mesh
        // that has not been validated.
        if (face.v[0] >= nv || face.v[1] >= nv || face.v[2] >= nv) {
            continue;
        }
        const vector3<float>& p0 = vertices[face.v[0]].position;
        const vector3<float> n =
            (vertices[face.v[1]].position - p0).cross(vertices[face.v[2]].position - p0);
        // This loop stays on one thread because neighbouring faces add to the same normals. The
        // scaling below touches one element per step and can be split up.
        for (std::uint32_t index : face.v) {
            normals[index] += n;
        }
    }
    internal::parallelForEach(nv, [&](std::size_t i) {
        vector3<float>& n = normals[i];
        const float length = n.norm();
        // A vertex with no faces, or whose faces cancel out or have no area, gets the zero vector
        // instead of a division by almost zero.
        n = length < 1e-20f ? vector3<float>() : n / length;
    });
}

// The box holds the three minima, then the three maxima. With no vertices it keeps its inverted
// start values, each minimum above its maximum, so callers can tell that it is empty.
Box3f Mesh::bounds() const {
    const float big = std::numeric_limits<float>::max();
    Box3f box = {big, big, big, -big, -big, -big};
    for (const Vertex& v : vertices) {
        for (int k = 0; k < 3; ++k) {
            box[k] = std::min(box[k], v.position[k]);
            box[k + 3] = std::max(box[k + 3], v.position[k]);
        }
    }
    return box;
}

// Counts pages as the largest page number plus one: pages 0 and 4 alone give 5. Without texFaces,
// or with negative pages alone, the result is 1.
std::uint32_t Mesh::textureCount() const {
    std::int32_t largest = 0;
    for (const TexFace& t : texFaces) {
        largest = std::max(largest, t.page);
    }
    return std::uint32_t(largest) + 1;
}

// Gives a typical edge length of the finer faces: the size at the lower tenth of all face sizes,
// so a few huge triangles hardly move it. The vertex indices must be valid.
double Mesh::resolution() const {
    if (faces.empty()) {
        return 0;
    }
    std::vector<float> sizes(faces.size());
    for (std::size_t f = 0; f < faces.size(); ++f) {
        const vector3<float>& p0 = vertices[faces[f].v[0]].position;
        const vector3<float>& p1 = vertices[faces[f].v[1]].position;
        const vector3<float>& p2 = vertices[faces[f].v[2]].position;
        // The size of a face is the root mean square of its three edges; edges 3, 4 and 5 give
        // sqrt(50 / 3), about 4.08.
        sizes[f] = std::sqrt(((p1 - p0).norm2() + (p2 - p0).norm2() + (p2 - p1).norm2()) / 3.0f);
    }
    // The position is rounded down: 25 faces give index 2, the third smallest size, and fewer than
    // 10 faces give the smallest. It is always below the size, so nth can be dereferenced.
    // nth_element puts the right value there without a full sort.
    const auto nth = sizes.begin() + std::ptrdiff_t(sizes.size() / 10);
    std::nth_element(sizes.begin(), nth, sizes.end());
    return double(*nth);
}

std::size_t Mesh::selectedFaceCount() const {
    std::size_t n = 0;
    for (const Face& face : faces) {
        n += (face.flags & kSelected) != 0 ? 1 : 0;
    }
    return n;
}

// Clears the selection bit alone; other bits in flags stay as they are.
void Mesh::clearSelection() {
    for (Face& face : faces) {
        face.flags &= ~kSelected;
    }
}

void Mesh::invertSelection() {
    internal::parallelForEach(faces.size(), [&](std::size_t f) { faces[f].flags ^= kSelected; });
}

// Each ring adds the faces that share at least one vertex with the selection, so touching at a
// corner is enough. Returns false only when there are no vertices or no faces; zero rings return
// true and change nothing.
bool Mesh::growSelection(int rings) {
    if (vertices.empty() || faces.empty()) {
        return false;
    }
    std::vector<std::uint8_t> marks(vertices.size());
    for (int ring = 0; ring < rings; ++ring) {
        // Marks are rebuilt for each ring from the selection the previous ring left.
        std::fill(marks.begin(), marks.end(), 0);
        // Several faces may write the same mark: they all write 1.
        internal::parallelForEach(faces.size(), [&](std::size_t f) {
            const Face& face = faces[f];
            if (face.flags & kSelected) {
                for (std::uint32_t index : face.v) {
                    marks[index] = 1;
                }
            }
        });
        // Selecting is a second pass, after all marks are set. Done in the marking pass, a face
        // just selected could mark its own vertices and the selection would spread by more than
        // one ring, depending on the face order.
        internal::parallelForEach(faces.size(), [&](std::size_t f) {
            Face& face = faces[f];
            if (!(face.flags & kSelected) &&
                (marks[face.v[0]] || marks[face.v[1]] || marks[face.v[2]])) {
                face.flags |= kSelected;
            }
        });
    }
    return true;
}

// The reverse of growSelection: each ring deselects the faces that share a vertex with an
// unselected face. An open border of the mesh does not count as unselected, so a fully selected
// mesh stays fully selected.
bool Mesh::shrinkSelection(int rings) {
    if (vertices.empty() || faces.empty()) {
        return false;
    }
    std::vector<std::uint8_t> marks(vertices.size());
    for (int ring = 0; ring < rings; ++ring) {
        // Here a mark of 1 means that no unselected face uses the vertex. Unselected faces clear
        // the marks of their corners, and a selected face must find all three still set to stay
        // selected.
        std::fill(marks.begin(), marks.end(), 1);
        internal::parallelForEach(faces.size(), [&](std::size_t f) {
            const Face& face = faces[f];
            if (!(face.flags & kSelected)) {
                for (std::uint32_t index : face.v) {
                    marks[index] = 0;
                }
            }
        });
        internal::parallelForEach(faces.size(), [&](std::size_t f) {
            Face& face = faces[f];
            if ((face.flags & kSelected) &&
                (!marks[face.v[0]] || !marks[face.v[1]] || !marks[face.v[2]])) {
                face.flags &= ~kSelected;
            }
        });
    }
    return true;
}

// Returns the index of the nearest face hit by the ray from origin through target, or -1. The
// target gives only the direction, so faces beyond it count too. When nothing is hit, the hit
// argument is left unchanged.
std::int64_t Mesh::pick(const vector3<float>& origin, const vector3<float>& target,
                        vector3<float>& hit) const {
    vector3<float> d = target - origin;
    const float length = d.norm();
    // The direction is scaled to unit length so that the distances below are in mesh units. If
    // origin and target coincide it stays zero, which avoids dividing by zero.
    if (length > 0) {
        d = d / length;
    }
    float bestDistance = std::numeric_limits<float>::max();
    std::int64_t bestFace = -1;
    vector3<float> bestHit;
    // The nearest face of each contiguous part, merged in part order: on equal distances the
    // lowest face wins, as it does on one thread.
    struct Nearest {
        float distance = std::numeric_limits<float>::max();
        std::int64_t face = -1;
        vector3<float> hit;
    };
    const int parts = internal::loopThreads();
    // One slot per part, and at least one. Each part writes to its own slot, so the search needs
    // no lock.
    std::vector<Nearest> nearest(std::size_t(std::max(1, parts)));
    internal::parallelParts(
        faces.size(), parts, [&](std::size_t part, std::size_t begin, std::size_t end) {
            Nearest& near = nearest[part];
            for (std::size_t f = begin; f < end; ++f) {
                const Face& face = faces[f];
                float t = 0;
                float u = 0;
                float v = 0;
                if (!intersectRayTriangle(origin, d, vertices[face.v[0]].position,
                                          vertices[face.v[1]].position,
                                          vertices[face.v[2]].position, t, u, v) ||
                    t < 0) {
                    continue;
                }
                const vector3<float> p = origin + d * t;
                const float distance = (p - origin).dot(d);
                // The strict comparison keeps the earlier face on a tie; the merge below compares
                // in the same way, and both are needed for the lowest face to win.
                if (distance < near.distance) {
                    near.distance = distance;
                    near.face = std::int64_t(f);
                    near.hit = p;
                }
            }
        });
    for (const Nearest& near : nearest) {
        if (near.face >= 0 && near.distance < bestDistance) {
            bestDistance = near.distance;
            bestFace = near.face;
            bestHit = near.hit;
        }
    }
    if (bestFace >= 0) {
        hit = bestHit;
    }
    return bestFace;
}

std::shared_ptr<Mesh> Mesh::copy() const {
    auto mesh = newMesh();
    mesh->vertices = vertices;
    mesh->faces = faces;
    mesh->texVertices = texVertices;
    mesh->texFaces = texFaces;
    mesh->hasVertexColors = hasVertexColors;
    return mesh;
}

// Collects the faces of one texture page with the vertices and UVs they use, renumbered from 0. In
// both maps -1 means unused, 0 means wanted, and the numbering passes then replace 0 by the new
// index. A page that no face uses gives an empty mesh.
std::shared_ptr<Mesh> Mesh::pageMesh(std::int32_t page) const {
    auto mesh = newMesh();
    // Faces without a matching texFace have no page and are left out.
    const std::size_t n = std::min(faces.size(), texFaces.size());
    std::vector<std::int64_t> vertexMap(vertices.size(), -1);
    std::vector<std::int64_t> uvMap(texVertices.size(), -1);
    for (std::size_t f = 0; f < n; ++f) {
        if (texFaces[f].page != page) {
            continue;
        }
        for (int k = 0; k < 3; ++k) {
            vertexMap[faces[f].v[k]] = 0;
            uvMap[texFaces[f].t[k]] = 0;
        }
    }
    // Numbering in a pass over the old list keeps the vertices in their original order. If
    // vertices 2, 5 and 7 are wanted, they become 0, 1 and 2. Each entry is visited once, so a new
    // index of 0 is not mistaken for the mark.
    for (std::size_t i = 0; i < vertices.size(); ++i) {
        if (vertexMap[i] == 0) {
            vertexMap[i] = std::int64_t(mesh->vertices.size());
            mesh->vertices.push_back(vertices[i]);
        }
    }
    for (std::size_t i = 0; i < texVertices.size(); ++i) {
        if (uvMap[i] == 0) {
            uvMap[i] = std::int64_t(mesh->texVertices.size());
            mesh->texVertices.push_back(texVertices[i]);
        }
    }
    for (std::size_t f = 0; f < n; ++f) {
        if (texFaces[f].page != page) {
            continue;
        }
        // The face is a copy, so its indices can be rewritten without touching this mesh; its
        // flags come along.
        Face face = faces[f];
        TexFace texFace;
        for (int k = 0; k < 3; ++k) {
            face.v[k] = std::uint32_t(vertexMap[face.v[k]]);
            texFace.t[k] = std::uint32_t(uvMap[texFaces[f].t[k]]);
        }
        mesh->faces.push_back(face);
        mesh->texFaces.push_back(texFace);
    }
    return mesh;
}

// Keeps the side where the dot product of normal and point is at least offset, and cuts the faces
// that straddle the plane. tolerance is in the units of that product, so it is a length when
// normal has unit length. texFaces are not updated, so a caller with UVs must deal with them
// first, as cropToRegion does.
void Mesh::clipByPlane(const vector3<double>& normal, double offset, double tolerance) {
    if (vertices.empty() || faces.empty()) {
        return;
    }
    const std::size_t vertexCount0 = vertices.size();
    std::vector<float> distance(vertexCount0);
    std::vector<std::int8_t> side(vertexCount0);  // 1 inside, -1 outside, 0 on the plane
    for (std::size_t i = 0; i < vertexCount0; ++i) {
        const vector3<float>& p = vertices[i].position;
        const double d =
            double(p.x) * normal.x + double(p.y) * normal.y + double(p.z) * normal.z - offset;
        distance[i] = float(d);
        // Vertices closer to the plane than the tolerance count as lying on it. They are kept
        // where they are instead of being cut, which avoids sliver triangles next to the plane.
        side[i] = d >= tolerance ? 1 : (d <= -tolerance ? -1 : 0);
    }
    // The crossing vertex of an edge, made once and shared by the faces on either side.
    std::unordered_map<std::uint64_t, std::uint32_t> crossings;
    auto crossing = [&](std::uint32_t a, std::uint32_t b) {
        // The smaller index goes in the high half, so the edge gives the same key from a to b as
        // from b to a. Neighbouring faces, which run along it in opposite directions, then find
        // the same vertex and no crack opens.
        const std::uint64_t key =
            (std::uint64_t(std::min(a, b)) << 32) | std::uint64_t(std::max(a, b));
        const auto found = crossings.find(key);
        if (found != crossings.end()) {
            return found->second;
        }
        // g is the share of the way from a to b. Distances 1 and -3 give 1 / 4, so the new vertex
        // is a quarter of b and three quarters of a. The two ends lie on opposite sides, so the
        // divisor is not a difference of equal signs.
        const double g = double(distance[a]) / (double(distance[a]) - double(distance[b]));
        const Vertex& va = vertices[a];
        const Vertex& vb = vertices[b];
        Vertex v;
        for (int k = 0; k < 3; ++k) {
            v.position[k] = float(double(vb.position[k]) * g + double(va.position[k]) * (1 - g));
            v.color[k] = std::uint8_t(double(vb.color[k]) * g + double(va.color[k]) * (1 - g));
        }
        const auto index = std::uint32_t(vertices.size());
        // va and vb refer into vertices, and push_back may move that storage, so they must not be
        // read after this line.
        vertices.push_back(v);
        crossings.emplace(key, index);
        return index;
    };

    // The loop stops at the original count: faces appended below are already cut, and they use new
    // vertices that have no entry in side.
    const std::size_t faceCount0 = faces.size();
    std::vector<std::uint8_t> dropped(faceCount0, 0);
    for (std::size_t f = 0; f < faceCount0; ++f) {
        // A copy, not a reference, because faces.push_back further down may move the list.
        const Face face = faces[f];
        int inside = 0;
        int outside = 0;
        for (std::uint32_t index : face.v) {
            inside += side[index] > 0 ? 1 : 0;
            outside += side[index] < 0 ? 1 : 0;
        }
        // A face with no corner strictly inside is dropped, even one lying flat in the plane. A
        // face with no corner outside is kept untouched.
        if (inside == 0) {
            dropped[f] = 1;
            continue;
        }
        if (outside == 0) {
            continue;
        }
        std::uint32_t polygon[6];
        int count = 0;
        // Walks the edges in order and collects the outline of the kept part. A kept corner is
        // added as the end b of its edge, so each appears once, and the winding of the face is
        // preserved.
        for (int e = 0; e < 3; ++e) {
            const std::uint32_t a = face.v[e];
            const std::uint32_t b = face.v[(e + 1) % 3];
            const int sa = side[a];
            const int sb = side[b];
            if ((sa > 0 && sb < 0) || (sa < 0 && sb > 0)) {
                polygon[count++] = crossing(a, b);
                // Coming in from outside, the outline first meets the crossing and then b. Going
                // out, b is cut away and the crossing alone is added.
                if (sa < 0) {
                    polygon[count++] = b;
                }
            } else if ((sa > 0 || sb > 0) && sa >= 0 && sb >= 0) {
                polygon[count++] = b;
            } else if (sa <= 0 && sb <= 0 && sb == 0) {
                polygon[count++] = b;
            }
        }
        // One corner inside and two outside leave a triangle; two inside and one outside leave
        // four points, split into two triangles along the diagonal from polygon[0]. The first
        // takes the place of the old face, the second goes to the end of the list.
        if (count == 3 || count == 4) {
            faces[f].v = {polygon[0], polygon[1], polygon[2]};
        }
        if (count == 4) {
            Face extra;
            extra.v = {polygon[0], polygon[2], polygon[3]};
            faces.push_back(extra);
        }
    }
    // Drop the marked faces in order, then the vertices no face uses.
    std::size_t kept = 0;
    for (std::size_t f = 0; f < faces.size(); ++f) {
        // dropped covers the original faces alone, so the index is checked before it is read;
        // appended faces are all kept.
        if (f < faceCount0 && dropped[f]) {
            continue;
        }
        faces[kept++] = faces[f];
    }
    faces.resize(kept);
    std::vector<std::int64_t> remap(vertices.size(), -1);
    for (const Face& face : faces) {
        for (std::uint32_t index : face.v) {
            remap[index] = 0;
        }
    }
    std::size_t next = 0;
    for (std::size_t i = 0; i < vertices.size(); ++i) {
        if (remap[i] < 0) {
            continue;
        }
        remap[i] = std::int64_t(next);
        // Compacting in place works because next never exceeds i, so no vertex is overwritten
        // before it has been read.
        vertices[next++] = vertices[i];
    }
    vertices.resize(next);
    internal::parallelForEach(faces.size(), [&](std::size_t f) {
        for (std::uint32_t& index : faces[f].v) {
            index = std::uint32_t(remap[index]);
        }
    });
}

// Cuts the mesh by the six sides of the region, one plane after the other. UVs are removed first
// because the cuts change the face list without keeping texFaces in step.
void Mesh::cropToRegion(const Region& region, double tolerance) {
    texVertices.clear();
    texFaces.clear();
    for (int sign : {-1, 1}) {
        for (int k = 0; k < 3; ++k) {
            // The sign picks the side to keep. With centre 10 and size 4 along an axis, +1 gives
            // offset 8 and keeps x >= 8, while -1 gives offset -12 and keeps -x >= -12, that is x
            // <= 12.
            const vector3<double> axis = column(region.rot, k) * double(sign);
            clipByPlane(axis, region.center.dot(axis) - region.size[k] / 2, tolerance);
        }
    }
}

// Leaves this mesh unchanged and clips a smaller copy: faces that can't meet the region are sorted
// out first, so the six cuts work on fewer faces. The result has no UVs.
std::shared_ptr<Mesh> Mesh::cropped(const Region& region, double tolerance) const {
    auto mesh = newMesh();
    std::vector<std::uint8_t> taken(faces.size(), 0);
    std::vector<std::int64_t> remap(vertices.size(), -1);
    for (std::size_t f = 0; f < faces.size(); ++f) {
        vector3<double> lo(std::numeric_limits<double>::max(), std::numeric_limits<double>::max(),
                           std::numeric_limits<double>::max());
        vector3<double> hi = -lo;
        for (std::uint32_t index : faces[f].v) {
            const vector3<double> l = localCoordinates(region, vertices[index].position);
            for (int k = 0; k < 3; ++k) {
                lo[k] = std::min(lo[k], l[k]);
                hi[k] = std::max(hi[k], l[k]);
            }
        }
        bool meets = true;
        for (int k = 0; k < 3; ++k) {
            // Compares the face's extent along each region axis with half the size. A face is
            // rejected only if it lies wholly beyond one side, so some that pass a corner without
            // entering may be taken; cropToRegion removes them.
            if (hi[k] < -region.size[k] / 2 || lo[k] > region.size[k] / 2) {
                meets = false;
            }
        }
        if (meets) {
            taken[f] = 1;
            for (std::uint32_t index : faces[f].v) {
                remap[index] = 0;
            }
        }
    }
    for (std::size_t i = 0; i < vertices.size(); ++i) {
        if (remap[i] == 0) {
            remap[i] = std::int64_t(mesh->vertices.size());
            mesh->vertices.push_back(vertices[i]);
        }
    }
    for (std::size_t f = 0; f < faces.size(); ++f) {
        if (taken[f]) {
            Face face = faces[f];
            for (std::uint32_t& index : face.v) {
                index = std::uint32_t(remap[index]);
            }
            mesh->faces.push_back(face);
        }
    }
    mesh->hasVertexColors = hasVertexColors;
    mesh->cropToRegion(region, tolerance);
    return mesh;
}

// Builds a mesh from the listed faces, in the order of the list. Indices out of range are skipped,
// and a face listed twice appears twice but shares its vertices. UVs are not carried over.
std::shared_ptr<Mesh> Mesh::subset(const std::vector<std::size_t>& faceIndices) const {
    auto mesh = newMesh();
    std::vector<std::int64_t> remap(vertices.size(), -1);
    for (std::size_t f : faceIndices) {
        if (f >= faces.size()) {
            continue;
        }
        Face face = faces[f];
        for (std::uint32_t& index : face.v) {
            // Vertices are numbered at first use, not in their old order as in pageMesh: a first
            // face with corners 7, 9 and 2 becomes 0, 1 and 2.
            if (remap[index] < 0) {
                remap[index] = std::int64_t(mesh->vertices.size());
                mesh->vertices.push_back(vertices[index]);
            }
            index = std::uint32_t(remap[index]);
        }
        mesh->faces.push_back(face);
    }
    mesh->hasVertexColors = hasVertexColors;
    return mesh;
}

}  // namespace orb
