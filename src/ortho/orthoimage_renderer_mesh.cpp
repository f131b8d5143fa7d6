/*
 * Measures where a mesh model lands in the output projection, cuts it into a spatial tree, and
 * answers which part a camera covers and which cameras see a rectangle. A setter picks system or
 * planar mode. analyzeMesh then writes each render vertex's output position as an offset from
 * origin, builds the partition from it and fills extent, outputRotation and resolution.
 * cameraFootprint and camerasForRegion read only that state, so they need analyzeMesh to have run
 * after the last change of projection. analyzeModel is the short path: it touches extent alone and
 * leaves the partition as it was.
 */
#include "ortho/orthoimage_renderer_mesh.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "crs/coordinate_transform.h"
#include "crs/projections.h"
#include "document/components/mesh.h"
#include "document/components/mesh_model.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/frame_base.h"
#include "document/photos/meta_data.h"
#include "foundation/block_pool.h"
#include "foundation/exceptions.h"
#include "foundation/parallel_for.h"
#include "foundation/progress.h"
#include "foundation/region.h"
#include "mesh/kernels/render_mesh.h"

namespace orb {
namespace {

// The chunk and model every analysis needs, checked in the documented order.
struct MeshAnalysisInputs {
    // Held as shared pointers so that the chunk and model stay alive for as long as the caller
    // keeps this struct.
    std::shared_ptr<Chunk> chunk;
    std::shared_ptr<MeshModel> model;
    Matrix4x4 chunkMatrix;
};

MeshAnalysisInputs meshAnalysisInputs(const std::shared_ptr<Frame>& frame) {
    if (!frame) {
        throw null_frame();
    }
    MeshAnalysisInputs in;
    in.chunk = frame->chunk();
    if (!in.chunk) {
        throw null_chunk();
    }
    in.model = frame->model();
    if (!in.model) {
        throw null_model();
    }
    in.chunkMatrix = in.chunk->frameBase()->transform().matrix();
    return in;
}

// Geocentric coordinates of the output datum from internal coordinates: the datum shift times
// the chunk transform. Checked before any output coordinate is computed.
Matrix4x4 meshInternalToOutputDatum(const Chunk& chunk, const CoordinateSystem& output,
                                    const Matrix4x4& chunkMatrix) {
    const CoordinateSystem source = chunk.frameBase()->crs();
    // The order of the product below matters: chunkMatrix acts first and takes internal points to
    // the source datum, then the shift is applied to that result.
    if (!isDatumTransformSupported(source.datum(), output.datum())) {
        throw UnsupportedDatumTransform();
    }
    return datumTransform(source.datum(), output.datum()) * chunkMatrix;
}

// Applies a full 4 x 4 matrix with the perspective divide. With a bottom row of (0, 0, 0, 1) w is
// 1 and the result is the plain affine one; a planar projection may have another bottom row, so
// the divide cannot be dropped.
vector3<double> meshProjective(const Matrix4x4& m, const vector3<double>& p) {
    const double w = m(3, 0) * p.x + m(3, 1) * p.y + m(3, 2) * p.z + m(3, 3);
    return transformPoint(m, p) / w;
}

// Runs point(i) for every vertex index in contiguous parts on the worker pool, each part keeping
// its own output box, merged at the end. The first failure is kept, the other parts stop early,
// and it is rethrown after the loop.
template <class PointFn>
OrthoExtent meshOutputBox(std::size_t n, PointFn&& point) {
    OrthoExtent merged = OrthoimageRendererMesh::kEmptyExtent;
    std::mutex mergeMutex;
    ExceptionHolder holder;
    internal::parallelParts(n, internal::loopThreads(),
                            [&](std::size_t, std::size_t begin, std::size_t end) {
                                OrthoExtent box = OrthoimageRendererMesh::kEmptyExtent;
                                runCapturing(holder, [&] {
                                    for (std::size_t i = begin; i < end && !holder.failed(); ++i) {
                                        const vector3<double> q = point(i);
                                        // The running bound stays the first argument on purpose:
                                        // std::min and std::max return their first argument when
                                        // the comparison is false, so a NaN coordinate leaves the
                                        // box unchanged instead of replacing it.
                                        box[0] = std::min(box[0], q.x);
                                        box[1] = std::min(box[1], q.y);
                                        box[2] = std::max(box[2], q.x);
                                        box[3] = std::max(box[3], q.y);
                                    }
                                });
                                // A part that took no point still has the inverted box, so it
                                // skips the lock. Workers meet only here, once per part, not once
                                // per vertex.
                                if (box[0] <= box[2] && box[1] <= box[3]) {
                                    const std::lock_guard<std::mutex> lock(mergeMutex);
                                    merged[0] = std::min(merged[0], box[0]);
                                    merged[1] = std::min(merged[1], box[1]);
                                    merged[2] = std::max(merged[2], box[2]);
                                    merged[3] = std::max(merged[3], box[3]);
                                }
                            });
    rethrowCaptured(holder);
    return merged;
}

// Written as a negated "in order" test so that a NaN bound also counts as empty. A box of zero
// width or height is not empty.
bool meshRectEmpty(const UVRect& r) {
    return !(r[0] <= r[2] && r[1] <= r[3]);
}

// The centre of the model's box in internal coordinates.
vector3<double> meshBoxCentre(const MeshModel& model) {
    const Box3f b = model.mesh()->bounds();
    return {(b[0] + b[3]) * 0.5f, (b[1] + b[4]) * 0.5f, (b[2] + b[5]) * 0.5f};
}

// The carrier of the model's points through `m` (internal to the output datum's geocentric) into
// the output system, the longitudes of a geographic one within half a turn of the model centre's,
// so that a model across 180° E keeps one unbroken range (180.1, not -179.9, beside 179.9), as a
// DEM's grid does.
CoordinateTransform meshToOutput(const Matrix4x4& m, const CoordinateSystem& crs,
                                 const vector3<double>& centre) {
    // The centre is transformed before any longitude centre is set, so the reference is its own
    // plain longitude; points transformed afterwards are placed relative to it.
    CoordinateTransform out(m, crs, Matrix4x4::identity());
    out.setLongitudeCentre(out.transformPoint(centre).x);
    return out;
}

}  // namespace

OrthoimageRendererMesh::OrthoimageRendererMesh() = default;

// Changes the mode only. origin, outputRotation and the partition still describe the last analysis
// until analyzeMesh runs again.
void OrthoimageRendererMesh::setCoordinateSystem(const CoordinateSystem& crs) {
    outputCrs = crs;
    useCrs = true;
}

void OrthoimageRendererMesh::setProjectionMatrix(const Matrix4x4& matrix) {
    projectionMatrix = matrix;
    // analyzeMesh later overwrites outputMatrix with the product that includes the chunk
    // transform, while projectionMatrix keeps the matrix as given.
    outputMatrix = matrix;
    useCrs = false;
}

void OrthoimageRendererMesh::analyzeModel(const std::shared_ptr<Frame>& frame,
                                          const ProgressCallback& /*progress*/) {
    const MeshAnalysisInputs in = meshAnalysisInputs(frame);
    // Reset after the input checks but before the datum check: a missing frame, chunk or model
    // leaves the former extent, while a later failure leaves an empty one.
    extent = kEmptyExtent;
    // This pointer keeps the mesh alive while the loop below reads its vertices by reference.
    const std::shared_ptr<Mesh> mesh = in.model->mesh();
    const std::vector<Mesh::Vertex>& vertices = mesh->vertices;
    const auto position = [&](std::size_t i) {
        const vector3<float>& p = vertices[i].position;
        return vector3<double>(p.x, p.y, p.z);
    };
    if (useCrs) {
        const Matrix4x4 m = meshInternalToOutputDatum(*in.chunk, outputCrs, in.chunkMatrix);
        const CoordinateTransform toOutput = meshToOutput(m, outputCrs, meshBoxCentre(*in.model));
        extent = meshOutputBox(vertices.size(),
                               [&](std::size_t i) { return toOutput.transformPoint(position(i)); });
    } else {
        const Matrix4x4 m = projectionMatrix * in.chunkMatrix;
        extent = meshOutputBox(vertices.size(),
                               [&](std::size_t i) { return meshProjective(m, position(i)); });
    }
}

// The steps depend on each other: origin must be set before the vertices are stored relative to
// it, and the offsets must be stored before the partition is built. The old partition is dropped
// early, so after an exception the analysis has to be repeated before the renderer is queried.
void OrthoimageRendererMesh::analyzeMesh(const std::shared_ptr<Frame>& frame,
                                         const ProgressCallback& progress) {
    const MeshAnalysisInputs in = meshAnalysisInputs(frame);
    progress.setStatus("Analyzing mesh...");

    // A fresh root: the previous tree's nodes must not survive a second analysis.
    partition = MeshPartition();
    buildRenderMesh(partition.mesh, in.model.get());
    RenderMesh& mesh = *partition.mesh;

    const vector3<double> c = meshBoxCentre(*in.model);

    const auto position = [&](std::size_t i) {
        const MeshRenderer::UVMeshVertex& v = mesh.vertices[i];
        return vector3<double>(v.x, v.y, v.z);
    };
    // Stores the output position as float offsets. A float near 5,000,000 moves in steps of 0.5,
    // so 5,000,000.25 would lose its fraction; relative to an origin of 5,000,000 the offset 0.25
    // is exact. Each call writes only its own vertex, so the parallel loop needs no lock. The
    // unrounded position is returned because meshOutputBox expects a point; the callers want its
    // parallel loop and error handling and discard the box.
    const auto store = [&](std::size_t i, const vector3<double>& out) {
        MeshRenderer::UVMeshVertex& v = mesh.vertices[i];
        v.u = static_cast<float>(out.x - origin.x);
        v.v = static_cast<float>(out.y - origin.y);
        v.w = static_cast<float>(out.z - origin.z);
        return out;
    };
    if (useCrs) {
        const Matrix4x4 m = meshInternalToOutputDatum(*in.chunk, outputCrs, in.chunkMatrix);
        const vector3<double> g = meshProjective(m, c);
        const CoordinateTransform toOutput = meshToOutput(m, outputCrs, c);
        origin = toOutput.transformPoint(c);
        (void)meshOutputBox(mesh.vertices.size(), [&](std::size_t i) {
            return store(i, toOutput.transformPoint(position(i)));
        });
        outputMatrix = m;
        // One local frame, taken at the model centre, gives the axes for the whole model. It needs
        // the geocentric centre g, not origin, which is already in output coordinates.
        outputRotation = rotationPart(outputCrs.localframe(g) * m);
    } else {
        // The projection as given is kept apart from the product, so that every analysis (also
        // the one that restores a saved renderer) applies the chunk transform exactly once.
        const Matrix4x4 m = projectionMatrix * in.chunkMatrix;
        origin = meshProjective(m, c);
        (void)meshOutputBox(mesh.vertices.size(), [&](std::size_t i) {
            return store(i, meshProjective(m, position(i)));
        });
        outputMatrix = m;
        outputRotation = rotationPart(m);
    }

    MeshPartition::build(partition, outputRotation, 0);
    extent = kEmptyExtent;
    // uvBounds are offsets, so origin is added back: with origin.x = 500000, bounds of -120 to 80
    // give 499880 to 500080. An empty partition keeps the inverted extent.
    if (!meshRectEmpty(partition.uvBounds)) {
        extent = {origin.x + partition.uvBounds[0], origin.y + partition.uvBounds[1],
                  origin.x + partition.uvBounds[2], origin.y + partition.uvBounds[3]};
    }

    // Cleared first so that a value from an earlier analysis cannot pass for a result of this one.
    resolution = 0;
    const std::shared_ptr<MetaData> meta = in.model->meta();
    if (meta) {
        const double r = stringToDouble(meta->value("model/resolution", ""));
        const int d = stringToInt(meta->value("model/depth_downscale", ""));
        // Both values must be positive, which also rules out a division by zero. For example 0.05
        // with a downscale of 4 and a chunk scale of 2 gives 0.05 / 4 * 2 = 0.025.
        if (d > 0 && r > 0) {
            resolution = r / d * in.chunk->frameBase()->transform().scale();
        }
    }
    if (resolution == 0) {
        // The estimate over the model seen by the aligned cameras stands in for the ground
        // sampling distance; none (no aligned camera sees the model) leaves 0, which the
        // builder reports.
        double estimate = 0;
        if (frame->estimateModelResolution(progress, *in.model, estimate)) {
            resolution = estimate;
        }
    }
}

// Unites the offset bounds of the leaves whose oriented boxes the camera sees and moves the result
// to output coordinates once, at the end. The answer is therefore as coarse as the leaves and can
// reach past the camera's real view.
OrthoExtent OrthoimageRendererMesh::cameraFootprint(const std::shared_ptr<Camera>& camera) const {
    if (!camera) {
        throw null_camera();
    }
    const CameraBase& base = *camera->base();
    OrthoExtent box = kEmptyExtent;
    for (const MeshPartition* leaf : MeshPartition::leaves(partition)) {
        if (meshRectEmpty(leaf->uvBounds)) {
            continue;
        }
        Region region;
        region.rot = leaf->rotation;
        region.center = leaf->center;
        region.size = leaf->size;
        if (!base.seesBox(region, 0)) {
            continue;
        }
        box[0] = std::min(box[0], double(leaf->uvBounds[0]));
        box[1] = std::min(box[1], double(leaf->uvBounds[1]));
        box[2] = std::max(box[2], double(leaf->uvBounds[2]));
        box[3] = std::max(box[3], double(leaf->uvBounds[3]));
    }
    // With no seen leaf the box is returned as kEmptyExtent, without origin being added.
    if (box[0] <= box[2] && box[1] <= box[3]) {
        box[0] += origin.x;
        box[2] += origin.x;
        box[1] += origin.y;
        box[3] += origin.y;
    }
    return box;
}

// Works in two stages: first it boxes the faces that meet the rectangle, then it tests each
// enabled camera against that one box. Unlike the analysis, it answers a missing frame or chunk
// with an empty set instead of throwing.
KeySet OrthoimageRendererMesh::camerasForRegion(const std::shared_ptr<Frame>& frame,
                                                const vector2<double>& first,
                                                const vector2<double>& second) const {
    KeySet keys;
    if (!frame || !frame->chunk()) {
        return keys;
    }
    // The corners become float offsets from origin, the same form as the vertices' u and v, so
    // they can be compared directly.
    const float ax = static_cast<float>(first.x - origin.x);
    const float ay = static_cast<float>(first.y - origin.y);
    const float bx = static_cast<float>(second.x - origin.x);
    const float by = static_cast<float>(second.y - origin.y);
    const float minX = std::min(ax, bx), maxX = std::max(ax, bx);
    const float minY = std::min(ay, by), maxY = std::max(ay, by);
    // Strict comparisons make touching count as meeting: a rectangle ending at x = 20 does not
    // miss a box starting at 20.
    const auto misses = [&](float x0, float y0, float x1, float y1) {
        return minX > x1 || x0 > maxX || minY > y1 || y0 > maxY;
    };

    const Matrix3x3& m = outputRotation;
    Box3 bounds = emptyBox();
    for (const MeshPartition* leaf : MeshPartition::leaves(partition)) {
        const UVRect& e = leaf->uvBounds;
        if (misses(e[0], e[1], e[2], e[3])) {
            continue;
        }
        const RenderMesh& mesh = *leaf->mesh;
        for (const MeshRenderer::UVMeshFace& face : mesh.faces) {
            // All three indices are checked before any vertex is read; a face that points outside
            // the vertex list is skipped.
            if (face.idx[0] >= mesh.vertices.size() || face.idx[1] >= mesh.vertices.size() ||
                face.idx[2] >= mesh.vertices.size()) {
                continue;
            }
            const MeshRenderer::UVMeshVertex* v[3] = {&mesh.vertices[face.idx[0]],
                                                      &mesh.vertices[face.idx[1]],
                                                      &mesh.vertices[face.idx[2]]};
            const float x0 = std::min({v[0]->u, v[1]->u, v[2]->u});
            const float x1 = std::max({v[0]->u, v[1]->u, v[2]->u});
            const float y0 = std::min({v[0]->v, v[1]->v, v[2]->v});
            const float y1 = std::max({v[0]->v, v[1]->v, v[2]->v});
            // Tests the face's bounding rectangle, not the triangle itself, so a slanted face may
            // be kept although only its corner box meets the region. That can enlarge the result
            // but never drops a face that does meet it.
            if (misses(x0, y0, x1, y1)) {
                continue;
            }
            for (const MeshRenderer::UVMeshVertex* p : v) {
                // Collects internal positions turned into output axes, without translation. All
                // three vertices count, even those outside the rectangle, so the box may reach
                // beyond the region.
                addToBox(bounds, m * vector3<double>(p->x, p->y, p->z));
            }
        }
    }
    if (isEmptyBox(bounds)) {
        return keys;
    }

    // The box in output axes, turned back into internal coordinates for the visibility test.
    Matrix4x4 m4 = Matrix4x4::identity();
    for (int r = 0; r < 3; ++r) {
        for (int k = 0; k < 3; ++k) {
            m4(r, k) = m(r, k);
        }
    }
    const Matrix4x4 inv = inverse(m4);
    Region box;
    for (int r = 0; r < 3; ++r) {
        for (int k = 0; k < 3; ++k) {
            box.rot(r, k) = inv(r, k);
        }
    }
    const vector3<double> mid((bounds[0] + bounds[3]) / 2, (bounds[1] + bounds[4]) / 2,
                              (bounds[2] + bounds[5]) / 2);
    box.size = vector3<double>(bounds[3] - bounds[0], bounds[4] - bounds[1], bounds[5] - bounds[2]);
    // mid is in the turned axes and has to be turned back, while size stays measured along the
    // box's own axes. If m is a quarter turn taking (1, 2, 0) to (-2, 1, 0), a mid of (-2, 1, 0)
    // returns to (1, 2, 0).
    box.center = box.rot * mid;

    for (const std::shared_ptr<Camera>& camera : frame->camerasByKeys(frame->enabledCameraKeys())) {
        if (!camera) {
            continue;
        }
        const CameraBase& base = *camera->base();
        // An unaligned camera has no pose to test, so hasTransform comes first and short-circuits
        // the visibility test.
        if (base.hasTransform() && base.seesBox(box, 0)) {
            keys.insert(camera->key);
        }
    }
    return keys;
}

}  // namespace orb
