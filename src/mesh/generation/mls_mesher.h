#pragma once

// The moving-least-squares mesher: an arbitrary surface of one frame straight from its dense
// cloud, without a global solve. A regular grid over the chunk's region box is sampled with the
// signed distance to a locally fitted plane (SPSS, mesh/kernels/mls_surface.h) and its zero level
// extracted by marching cubes (mesh/kernels/iso_surface_extractor.h), block by block, so that only
// one block of samples is held at a time. Blocks share their boundary layer of corners and the
// extractor's edge map, so the pieces join without gaps. Every vertex carries the weighted mean
// colour of the points around it.
//
// Conventions: the grid lives in the region frame (origin the region centre, axes the region
// rotation's columns made unit length); corner (i, j, k) lies at -size / 2 + (i, j, k) ×
// resolution. Points carry radius `resolution`; a corner with fewer than 4 points within 3 radii,
// or none within 2.25 radii, has no value, and the cubes around it give nothing: surfaces end at
// the edge of the data. Printing: "grid size: ", "block size: ", "resolution: ", "point count: ",
// "initializing... done in <s> sec", "generating surface... done in <s> sec", "generated <v>
// vertices, <f> faces". Threads: build runs on the caller's thread; the corners of a block are
// evaluated on foundation's worker pool, one z layer per task; the mesh does not depend on the
// thread count.

#include <array>
#include <cstdint>
#include <memory>
#include <set>
#include <vector>

#include "foundation/matrix.h"
#include "foundation/vector.h"

namespace orb {

class DenseCloud;
class Frame;
class Mesh;
class MeshModel;
class ProgressCallback;

// A short-lived value: configure, build once, read `resolution`.
// Borrows: the frame, model and progress for the length of build.
// Fails: build throws null_dense_cloud (no dense cloud), "Null chunk" (the frame's chunk is gone),
// "Zero resolution", "Empty region" (all three sizes 0), "Invalid grid size" (a resolution or
// region size that gives a grid that is not finite, negative or beyond 32-bit corner counts),
// "Empty surface" (no face after the clean-up), the dense reader's errors and the progress
// callback's exceptions (raised between blocks). After a failure past the point where the mesh
// is emptied, the mesh is empty or partly built.
class MlsMesher {
  public:
    // Point classes to use; empty means every class (members outside 0..255 are ignored).
    std::set<std::int32_t> classes;
    // The region box: its axes as columns, its centre and full extents, chunk coordinates.
    Matrix3x3 regionRotation = Matrix3x3::identity();
    vector3<double> regionCenter;
    vector3<double> regionSize;
    // Grid spacing in chunk units, corners per axis, cells per block per axis: set by build.
    double resolution = 0;
    std::array<std::int32_t, 3> gridSize{};
    std::array<std::int32_t, 3> blockSize{};

    // Replaces the model's mesh by the surface, in chunk coordinates, with equal vertices merged
    // and degenerate and repeated faces removed. The region is copied from the frame's chunk; the
    // spacing is the cloud's "dense_cloud/resolution" metadata, else max(size x, size y) / 4096.
    void build(const std::shared_ptr<Frame>& frame, MeshModel& model,
               const ProgressCallback& progress);

    // Fills `mesh` (replacing its vertices and faces) with the surface in region coordinates,
    // from the fields as build sets them.
    void generateSurface(DenseCloud& cloud, Mesh& mesh, const ProgressCallback& progress) const;

    // Moves the model's vertices from region to chunk coordinates, in single precision.
    void transformToChunk(MeshModel& model) const;

    // Cells per block along an axis of g corners: about 256, dividing the axis evenly.
    static std::int32_t blockSizeFor(std::int32_t g);

    // The region's rotation with each column made unit length (a zero column stays zero).
    Matrix3x3 normalisedRotation() const;

  private:
    struct Evaluation;
    void evaluateCorners(const Evaluation& state, const std::array<std::int32_t, 3>& first,
                         const std::array<std::int32_t, 3>& counts,
                         const vector3<float>& origin) const;
};

// The mesh clean-up steps of the mesher after welding equal positions (mergeDuplicateVertices),
// in the order it runs them.
// Drops faces that name one vertex twice; the others keep their order.
void removeDegenerateFaces(Mesh& mesh);
// Rotates each face (keeping its orientation) to start at its smallest index, sorts the faces
// and drops repeats. Opposite orientations on the same vertices both stay.
void removeRepeatedFaces(Mesh& mesh);

}  // namespace orb
