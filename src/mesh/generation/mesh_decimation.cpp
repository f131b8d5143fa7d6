#include "mesh/generation/mesh_decimation.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <unordered_map>
#include <vector>

#include "document/components/mesh.h"
#include "document/components/mesh_model.h"
#include "document/photos/meta_data.h"
#include "foundation/matrix.h"
#include "foundation/parallel_for.h"
#include "foundation/progress.h"
#include "mesh/kernels/decimation_mesh.h"
#include "mesh/kernels/quadric_decimator.h"

namespace orb {

namespace {

// Replaces the destination's mesh arrays (and drops its textures and history).
void fillDestination(MeshModel& destination, std::vector<Mesh::Vertex> vertices,
                     std::vector<Mesh::Face> faces, bool hasVertexColors) {
    destination.clearMesh();
    destination.clearTextures();
    const std::shared_ptr<Mesh> mesh = destination.mesh();
    mesh->vertices = std::move(vertices);
    mesh->faces = std::move(faces);
    mesh->hasVertexColors = hasVertexColors;
    mesh->modified = true;
    destination.validate();
    destination.updateStatistics();
}

void copyPath(MeshModel& source, MeshModel& destination) {
    const std::shared_ptr<Mesh> from = source.mesh();
    const std::shared_ptr<Mesh> to = destination.mesh();
    if (from == to) {
        // One mesh: emptying the destination first would empty the source with it. Only the
        // texture data goes.
        to->texVertices.clear();
        to->texFaces.clear();
        destination.clearTextures();
        destination.validate();
        destination.updateStatistics();
        return;
    }
    fillDestination(destination, from->vertices, from->faces, from->hasVertexColors);
}

// Collapses edges until at most `target` faces are live or no contraction is left, reporting
// the share of removed faces.
void collapse(QuadricDecimator& decimator, std::uint64_t n, std::uint64_t target, float timeSlice,
              const ProgressCallback& progress) {
    std::uint64_t last = ~std::uint64_t{0};
    for (;;) {
        if (!decimator.decimate(static_cast<std::uint32_t>(target), timeSlice)) {
            return;
        }
        const std::uint64_t c = decimator.liveFaces();
        if (c <= target) {
            return;
        }
        const std::uint64_t p = (n - c) * 100 / (n - target);
        if (p != last) {
            progress.setProgress(static_cast<double>(p));
            last = p;
        }
    }
}

// The centre of the model's bounding box, to which decimation takes positions relative.
vector3<float> decimationCentre(const MeshModel& model) {
    const Box3 box = model.bounds(Matrix4x4::identity());
    return {static_cast<float>((box[0] + box[3]) / 2), static_cast<float>((box[1] + box[4]) / 2),
            static_cast<float>((box[2] + box[5]) / 2)};
}

// The destination's mesh from a decimated working copy: vertices left without faces dropped,
// the others in order, back around the centre; the live faces in order.
void writeDecimated(DecimationMesh& work, const vector3<float>& centre, bool colours,
                    MeshModel& destination) {
    for (auto& v : work.vertices()) {
        if (v.firstFace == DecimationMesh::kNone) {
            v.flags = static_cast<std::uint8_t>(v.flags & ~DecimationMesh::kLive);
        }
    }
    work.compactVertices();
    std::vector<Mesh::Vertex> vertices(work.vertices().size());
    for (std::size_t v = 0; v < vertices.size(); ++v) {
        vertices[v].position = centre + work.vertices()[v].position;
        vertices[v].color = work.vertices()[v].color;
    }
    std::vector<Mesh::Face> faces;
    for (const auto& f : work.faces()) {
        if (f.flags & DecimationMesh::kLive) {
            faces.push_back({f.corners, 0});
        }
    }
    fillDestination(destination, std::move(vertices), std::move(faces), colours);
}

}  // namespace

void decimateMesh(MeshModel& source, MeshModel& destination, const ProgressCallback& progress,
                  std::uint64_t targetFaces, float timeSlice) {
    const std::shared_ptr<Mesh> from = source.mesh();
    const std::uint64_t n = from->faces.size();
    if (targetFaces >= n) {
        copyPath(source, destination);
        return;
    }
    DecimationMesh work(from->vertices.size(), from->faces.size());
    const vector3<float> centre = decimationCentre(source);
    for (std::size_t v = 0; v < from->vertices.size(); ++v) {
        work.vertices()[v].position = from->vertices[v].position - centre;
        work.vertices()[v].color = from->vertices[v].color;
    }
    for (std::size_t f = 0; f < from->faces.size(); ++f) {
        work.faces()[f].corners = from->faces[f].v;
    }
    work.buildAdjacency();
    QuadricDecimator decimator(work);
    decimator.initialize();
    collapse(decimator, n, targetFaces, timeSlice, progress);
    writeDecimated(work, centre, from->hasVertexColors, destination);
}

namespace {
// --- Decimation in pieces ---

// A piece is decimated to this much of its share of the target (beside the faces its cut holds):
// the last fifth is left to the joined pieces' one decimation, whose order of contractions is the
// whole mesh's (the surface then lies as close to the original as the whole decimation's does).
constexpr double kPieceShareSlack = 1.25;

// A mesh's faces as the vertices' lists: the faces of vertex v, ascending, are
// face[start[v]] .. face[start[v + 1] - 1]. Faces that decimation drops (a repeated or missing
// corner) are in no list.
struct VertexFaces {
    std::vector<std::uint32_t> start, face;

    VertexFaces(const std::vector<Mesh::Face>& faces, std::size_t vertexCount,
                const std::vector<std::uint8_t>& valid)
        : start(vertexCount + 1, 0) {
        for (std::size_t f = 0; f < faces.size(); ++f) {
            if (valid[f] != 0) {
                for (const std::uint32_t v : faces[f].v) {
                    ++start[v + 1];
                }
            }
        }
        for (std::size_t v = 0; v < vertexCount; ++v) {
            start[v + 1] += start[v];
        }
        face.resize(start[vertexCount]);
        std::vector<std::uint32_t> next(start.begin(), start.end() - 1);
        for (std::size_t f = 0; f < faces.size(); ++f) {
            if (valid[f] != 0) {
                for (const std::uint32_t v : faces[f].v) {
                    face[next[v]++] = static_cast<std::uint32_t>(f);
                }
            }
        }
    }
};

// Whether the face has three distinct corners among the vertices: the faces DecimationMesh
// keeps.
bool decimatedFace(const Mesh::Face& face, std::size_t vertexCount) {
    const auto& c = face.v;
    return c[0] != c[1] && c[1] != c[2] && c[0] != c[2] && c[0] < vertexCount &&
           c[1] < vertexCount && c[2] < vertexCount;
}

// The quadric of every vertex as QuadricDecimator::initialize() forms it over the whole mesh:
// its faces' planes in face order, then the constraint planes of the border edges (edges of one
// face) at either end.
std::vector<Quadric> wholeMeshQuadrics(const std::vector<Mesh::Face>& faces,
                                       const std::vector<vector3<float>>& positions,
                                       const std::vector<std::uint8_t>& valid,
                                       const VertexFaces& lists) {
    const auto at = [&](std::uint32_t v) { return vector3<double>(positions[v]); };
    std::vector<Quadric> planes(faces.size());
    internal::parallelForEach(faces.size(), [&](std::size_t f) {
        if (valid[f] != 0) {
            const auto& c = faces[f].v;
            planes[f] = QuadricDecimator::faceQuadric(at(c[0]), at(c[1]), at(c[2]));
        }
    });
    std::vector<Quadric> quadrics(positions.size());
    internal::parallelForEach(positions.size(), [&](std::size_t v) {
        for (std::uint32_t k = lists.start[v]; k < lists.start[v + 1]; ++k) {
            quadrics[v] += planes[lists.face[k]];
        }
    });
    // Border edges: the faces in the list of one end that hold the other end as well.
    std::vector<std::uint8_t> border(3 * faces.size(), 0);
    internal::parallelForEach(faces.size(), [&](std::size_t f) {
        if (valid[f] == 0) {
            return;
        }
        for (int e = 0; e < 3; ++e) {
            const std::uint32_t a = faces[f].v[e], b = faces[f].v[(e + 1) % 3];
            int holding = 0;
            for (std::uint32_t k = lists.start[a]; k < lists.start[a + 1]; ++k) {
                const auto& o = faces[lists.face[k]].v;
                holding += o[0] == b || o[1] == b || o[2] == b ? 1 : 0;
            }
            border[3 * f + e] = holding == 1 ? 1 : 0;
        }
    });
    for (std::size_t f = 0; f < faces.size(); ++f) {
        for (int e = 0; e < 3; ++e) {
            if (border[3 * f + e] == 0) {
                continue;
            }
            const std::uint32_t a = faces[f].v[e], b = faces[f].v[(e + 1) % 3];
            const std::uint32_t i = std::min(a, b), j = std::max(a, b);
            const auto& c = faces[f].v;
            const vector3<double> cross = (at(c[1]) - at(c[0])).cross(at(c[2]) - at(c[0]));
            const double length = cross.norm();
            const vector3<double> normal =
                length < DecimationMesh::kZeroLength ? vector3<double>() : cross / length;
            const Quadric q = QuadricDecimator::borderQuadric(at(i), at(j), normal);
            quadrics[i] += q;
            quadrics[j] += q;
        }
    }
    return quadrics;
}

// The valid faces cut into parts of at most `pieceFaces`: a part too large is halved at the
// median of its face centres along the widest side of their box (ties by face number), the lower
// half first. Each part lists its faces ascending.
std::vector<std::vector<std::uint32_t>> cutIntoPieces(const std::vector<Mesh::Face>& faces,
                                                      const std::vector<vector3<float>>& positions,
                                                      const std::vector<std::uint8_t>& valid,
                                                      std::uint64_t pieceFaces) {
    std::vector<vector3<float>> centres(faces.size());
    std::vector<std::uint32_t> order;
    for (std::size_t f = 0; f < faces.size(); ++f) {
        if (valid[f] != 0) {
            const auto& c = faces[f].v;
            centres[f] = (positions[c[0]] + positions[c[1]] + positions[c[2]]) / 3.0f;
            order.push_back(static_cast<std::uint32_t>(f));
        }
    }
    std::vector<std::vector<std::uint32_t>> pieces;
    struct Range {
        std::size_t begin, end;
    };
    std::vector<Range> stack{{0, order.size()}};
    while (!stack.empty()) {
        const Range r = stack.back();
        stack.pop_back();
        if (r.end - r.begin <= pieceFaces) {
            std::vector<std::uint32_t> piece(order.begin() + r.begin, order.begin() + r.end);
            std::sort(piece.begin(), piece.end());
            pieces.push_back(std::move(piece));
            continue;
        }
        vector3<float> lo = centres[order[r.begin]], hi = lo;
        for (std::size_t k = r.begin; k < r.end; ++k) {
            for (int a = 0; a < 3; ++a) {
                lo[a] = std::min(lo[a], centres[order[k]][a]);
                hi[a] = std::max(hi[a], centres[order[k]][a]);
            }
        }
        int axis = 0;
        for (int a = 1; a < 3; ++a) {
            axis = hi[a] - lo[a] > hi[axis] - lo[axis] ? a : axis;
        }
        const std::size_t middle = r.begin + (r.end - r.begin) / 2;
        std::nth_element(order.begin() + r.begin, order.begin() + middle, order.begin() + r.end,
                         [&](std::uint32_t a, std::uint32_t b) {
                             const float ca = centres[a][axis], cb = centres[b][axis];
                             return ca != cb ? ca < cb : a < b;
                         });
        stack.push_back({middle, r.end});  // taken after the lower half
        stack.push_back({r.begin, middle});
    }
    return pieces;
}

// What decimating one piece left: its surviving vertices (the whole mesh's number of a vertex
// on a cut, kNone for one of the piece's own), their positions, colours and quadrics, and the
// live faces over them.
struct DecimatedPiece {
    std::vector<std::uint32_t> original;
    std::vector<vector3<float>> positions;
    std::vector<std::array<std::uint8_t, 3>> colours;
    std::vector<Quadric> quadrics;
    std::vector<std::array<std::uint32_t, 3>> faces;
};

DecimatedPiece decimatePiece(const std::vector<std::uint32_t>& piece,
                             const std::vector<Mesh::Face>& faces,
                             const std::vector<Mesh::Vertex>& vertices,
                             const std::vector<vector3<float>>& positions,
                             const std::vector<Quadric>& quadrics,
                             const std::vector<std::uint8_t>& onCut, std::uint64_t target) {
    // The piece's vertices in the order its faces first name them.
    std::unordered_map<std::uint32_t, std::uint32_t> local;
    std::vector<std::uint32_t> global;
    for (const std::uint32_t f : piece) {
        for (const std::uint32_t v : faces[f].v) {
            if (local.emplace(v, static_cast<std::uint32_t>(global.size())).second) {
                global.push_back(v);
            }
        }
    }
    DecimationMesh work(global.size(), piece.size());
    std::vector<Quadric> own(global.size());
    for (std::size_t i = 0; i < global.size(); ++i) {
        work.vertices()[i].position = positions[global[i]];
        work.vertices()[i].color = vertices[global[i]].color;
        own[i] = quadrics[global[i]];
    }
    for (std::size_t k = 0; k < piece.size(); ++k) {
        for (int c = 0; c < 3; ++c) {
            work.faces()[k].corners[c] = local.at(faces[piece[k]].v[c]);
        }
    }
    work.buildAdjacency();
    for (std::size_t i = 0; i < global.size(); ++i) {
        if (onCut[global[i]] != 0) {
            work.vertices()[i].flags |= DecimationMesh::kLocked;
        }
    }
    // The faces at the cut cannot go here: the piece's share of the target is for the others.
    std::uint64_t held = 0;
    for (const DecimationMesh::Face& f : work.faces()) {
        const auto locked = [&](std::uint32_t v) {
            return (work.vertices()[v].flags & DecimationMesh::kLocked) != 0;
        };
        held += locked(f.corners[0]) || locked(f.corners[1]) || locked(f.corners[2]) ? 1 : 0;
    }
    QuadricDecimator decimator(work);
    decimator.initialize(std::move(own));
    // Out of contractions before the target is an end like any other.
    (void)decimator.decimate(
        static_cast<std::uint32_t>(std::min<std::uint64_t>(
            std::uint64_t(double(target) * kPieceShareSlack) + held, DecimationMesh::kNone - 1)),
        0.0f);
    DecimatedPiece out;
    std::vector<std::uint32_t> kept(global.size(), DecimationMesh::kNone);
    for (std::size_t i = 0; i < global.size(); ++i) {
        const DecimationMesh::Vertex& v = work.vertices()[i];
        if ((v.flags & DecimationMesh::kLive) != 0 && v.firstFace != DecimationMesh::kNone) {
            kept[i] = static_cast<std::uint32_t>(out.original.size());
            out.original.push_back(onCut[global[i]] != 0 ? global[i] : DecimationMesh::kNone);
            out.positions.push_back(v.position);
            out.colours.push_back(v.color);
            out.quadrics.push_back(decimator.quadrics()[i]);
        }
    }
    for (const DecimationMesh::Face& f : work.faces()) {
        if ((f.flags & DecimationMesh::kLive) != 0) {
            out.faces.push_back({kept[f.corners[0]], kept[f.corners[1]], kept[f.corners[2]]});
        }
    }
    return out;
}

}  // namespace

void decimateMeshInPieces(MeshModel& source, MeshModel& destination,
                          const ProgressCallback& progress, std::uint64_t targetFaces,
                          std::uint64_t pieceFaces) {
    const std::shared_ptr<Mesh> from = source.mesh();
    const std::uint64_t n = from->faces.size();
    if (targetFaces >= n || pieceFaces == 0 || n <= pieceFaces) {
        decimateMesh(source, destination, progress, targetFaces);
        return;
    }
    const std::vector<Mesh::Vertex>& vertices = from->vertices;
    const std::vector<Mesh::Face>& faces = from->faces;
    if (vertices.size() >= DecimationMesh::kNone || faces.size() >= DecimationMesh::kNone) {
        throw std::length_error("DecimationMesh: more than 4294967294 vertices or faces");
    }
    progress.setProgress(0);
    const vector3<float> centre = decimationCentre(source);
    std::vector<vector3<float>> positions(vertices.size());
    internal::parallelForEach(vertices.size(),
                              [&](std::size_t v) { positions[v] = vertices[v].position - centre; });
    std::vector<std::uint8_t> valid(faces.size());
    internal::parallelForEach(faces.size(), [&](std::size_t f) {
        valid[f] = decimatedFace(faces[f], vertices.size()) ? 1 : 0;
    });
    const VertexFaces lists(faces, vertices.size(), valid);
    const std::vector<Quadric> quadrics = wholeMeshQuadrics(faces, positions, valid, lists);
    const std::vector<std::vector<std::uint32_t>> pieces =
        cutIntoPieces(faces, positions, valid, pieceFaces);
    std::vector<std::uint32_t> pieceOf(faces.size(), DecimationMesh::kNone);
    std::uint64_t validFaces = 0;
    for (std::size_t p = 0; p < pieces.size(); ++p) {
        for (const std::uint32_t f : pieces[p]) {
            pieceOf[f] = static_cast<std::uint32_t>(p);
        }
        validFaces += pieces[p].size();
    }
    // A vertex of faces of two pieces lies on a cut.
    std::vector<std::uint8_t> onCut(vertices.size(), 0);
    internal::parallelForEach(vertices.size(), [&](std::size_t v) {
        for (std::uint32_t k = lists.start[v]; k + 1 < lists.start[v + 1]; ++k) {
            if (pieceOf[lists.face[k]] != pieceOf[lists.face[k + 1]]) {
                onCut[v] = 1;
                break;
            }
        }
    });
    progress.setProgress(10);
    std::vector<DecimatedPiece> decimated(pieces.size());
    internal::parallelFor(pieces.size(), 1, internal::loopThreads(), [&](std::size_t p) {
        const std::uint64_t share =
            validFaces == 0 ? 0 : targetFaces * pieces[p].size() / validFaces;
        decimated[p] = decimatePiece(pieces[p], faces, vertices, positions, quadrics, onCut, share);
    });
    progress.setProgress(80);

    // The pieces joined: the vertices on cuts first (by their number), then each piece's own.
    std::vector<std::uint32_t> joinedCut(vertices.size(), DecimationMesh::kNone);
    std::size_t joinedVertices = 0, joinedFaces = 0;
    for (std::size_t v = 0; v < vertices.size(); ++v) {
        if (onCut[v] != 0) {
            joinedCut[v] = static_cast<std::uint32_t>(joinedVertices++);
        }
    }
    for (const DecimatedPiece& piece : decimated) {
        for (const std::uint32_t original : piece.original) {
            joinedVertices += original == DecimationMesh::kNone ? 1 : 0;
        }
        joinedFaces += piece.faces.size();
    }
    DecimationMesh joined(joinedVertices, joinedFaces);
    std::vector<Quadric> carried(joinedVertices);
    for (std::size_t v = 0; v < vertices.size(); ++v) {
        if (onCut[v] != 0) {
            joined.vertices()[joinedCut[v]].position = positions[v];
            joined.vertices()[joinedCut[v]].color = vertices[v].color;
            carried[joinedCut[v]] = quadrics[v];
        }
    }
    std::size_t nextVertex = 0, nextFace = 0;
    for (std::size_t v = 0; v < vertices.size(); ++v) {
        nextVertex += onCut[v] != 0 ? 1 : 0;
    }
    std::vector<std::uint32_t> joinedOf;
    for (const DecimatedPiece& piece : decimated) {
        joinedOf.resize(piece.original.size());
        for (std::size_t i = 0; i < piece.original.size(); ++i) {
            if (piece.original[i] != DecimationMesh::kNone) {
                joinedOf[i] = joinedCut[piece.original[i]];
                continue;
            }
            joinedOf[i] = static_cast<std::uint32_t>(nextVertex++);
            joined.vertices()[joinedOf[i]].position = piece.positions[i];
            joined.vertices()[joinedOf[i]].color = piece.colours[i];
            carried[joinedOf[i]] = piece.quadrics[i];
        }
        for (const auto& f : piece.faces) {
            joined.faces()[nextFace++].corners = {joinedOf[f[0]], joinedOf[f[1]], joinedOf[f[2]]};
        }
    }
    joined.buildAdjacency();
    QuadricDecimator decimator(joined);
    decimator.initialize(std::move(carried));
    collapse(decimator, joinedFaces, std::min<std::uint64_t>(targetFaces, joinedFaces),
             kDecimationTimeSlice, ProgressAdaptor(progress, 80, 100));
    writeDecimated(joined, centre, from->hasVertexColors, destination);
}

std::shared_ptr<MeshModel> decimatedModel(MeshModel& source, std::uint64_t targetFaces,
                                          const ProgressCallback& progress) {
    const std::shared_ptr<Mesh> mesh = source.mesh();
    if (targetFaces >= mesh->faces.size()) {
        return nullptr;
    }
    auto result = std::make_shared<MeshModel>();
    decimateMesh(source, *result, progress, targetFaces);
    result->mesh()->hasVertexColors = mesh->hasVertexColors;
    result->setColor(source.color());
    if (source.meta()) {
        *result->meta() = *source.meta();
    }
    result->updateStatistics();
    return result;
}

}  // namespace orb
