#pragma once

// MeshBuilder: an arbitrary surface of one frame by Poisson reconstruction, from one level of the
// dense cloud (optionally limited to some point classes) or from the tie points, inside an
// oriented region box. The builder picks the finest cell and the octree depth, maps the region
// into the solver's unit cube, feeds the points through a PoissonPointStream, and writes the
// triangles into the model's mesh in chunk coordinates, cropped to the region.
//
// Use: construct, set the fields wanted, call one build, then extractSurface, read cellSize.
// Printing: "Grid size: nx x ny x nz" and "Tree depth: d" on the dense path.
// Owns: the solver, from a build until destruction (a second build replaces it).
// Borrows: frame, model and progress for the length of each call.
// Threads: one thread at a time; the solver runs its phases on the worker pool.
// Fails: every failure is an exception ("Empty region", null_dense_cloud, null_point_cloud,
// "Zero resolution", "Can't initialize solver", "Null solver", "Can't build surface", aborted
// from the progress callback, the readers' errors). The model's mesh is written only after every
// solver step succeeded: a failure leaves it as it was.

#include <cstdint>
#include <memory>
#include <set>

#include "foundation/matrix.h"
#include "foundation/vector.h"
#include "mesh/poisson/poisson_solver.h"

namespace orb {

class Frame;
class Mesh;
class MeshModel;
class PoissonPointStream;
class ProgressCallback;

// Forwards the solver's progress and abort checks to a ProgressCallback.
// Borrows: the callback (must outlive this sink).
class ProgressPoisson final : public PoissonProgressInterface {
  public:
    explicit ProgressPoisson(const ProgressCallback& progress) : progress_(&progress) {}
    void setProgress(double percent) override;
    void checkAborted() override;

  private:
    const ProgressCallback* progress_;
};

class MeshBuilder {
  public:
    MeshBuilder();
    ~MeshBuilder();
    MeshBuilder(const MeshBuilder&) = delete;
    MeshBuilder& operator=(const MeshBuilder&) = delete;

    std::shared_ptr<PoissonSolver> solver;
    // The region box (axes as columns, centre, full extents; chunk coordinates). A size of exactly
    // (0, 0, 0) means unset: the builds then take the chunk's region.
    Matrix3x3 regionRotation = Matrix3x3::identity();
    vector3<double> regionCenter;
    vector3<double> regionSize;
    double cellSize = 0;  // finest cell edge in chunk units; 0: derive it
    std::int32_t depth = 0;
    float minNodeSamples = 1.0f;
    bool clipEnabled = false;
    float interpolationWeight = 4.0f;
    std::int32_t denseLevel = -1;  // negative: the finest level
    float clipThreshold = 0;

    // Builds the solver's tree from the dense cloud; `classes` empty means every class.
    void buildFromDenseCloud(const std::shared_ptr<Frame>& frame,
                             const std::set<std::int32_t>& classes,
                             const ProgressCallback& progress);
    // Builds the solver's tree from the tie points (cleaned up first).
    void buildFromPointCloud(const std::shared_ptr<Frame>& frame, const ProgressCallback& progress);
    // Replaces the model's vertices and faces by the reconstructed surface (empty when no point
    // reached the tree), in chunk coordinates, cropped to the region with 0.1 cell of tolerance.
    void extractSurface(const std::shared_ptr<MeshModel>& model, const ProgressCallback& progress);

    // New solver, unit-cube mapping into the stream, tree build.
    void initSolver(PoissonPointStream& stream, const ProgressCallback& progress);
    // Moves the mesh's vertices from the unit cube to chunk coordinates.
    void toWorld(Mesh& mesh) const;

  private:
    void adoptRegion(const std::shared_ptr<Frame>& frame);
};

}  // namespace orb
