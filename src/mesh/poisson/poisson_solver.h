#pragma once

// The Poisson reconstruction as the front end drives it: oriented points in, triangles out.
//
// Calling order: set depth, minNodeSamples and interpolationWeight; buildTree; when pointCount is
// above 0, buildSurface; optionally clipSurface; read vertices and faces.

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "mesh/poisson/poisson_interfaces.h"
#include "mesh/poisson/poisson_point_stream_interface.h"

namespace orb {

// The progress sink the front end implements.
class PoissonProgressInterface {
  public:
    virtual ~PoissonProgressInterface() = default;
    virtual void setProgress(double percent) = 0;
    // Fails: throws when the user cancelled.
    virtual void checkAborted() = 0;
};

namespace PoissonLib {

// Borrows: the interface (may be null: both operations do nothing).
class PoissonProgressAdaptor final : public Progress {
  public:
    explicit PoissonProgressAdaptor(PoissonProgressInterface* sink) : sink_(sink) {}
    void setProgress(double percent) override;
    void checkAborted() override;

  private:
    PoissonProgressInterface* sink_;
};

// Borrows: the source, which must outlive the adaptor. Colours are dropped.
class PoissonPointStreamAdaptor final : public PointStream<float> {
  public:
    explicit PoissonPointStreamAdaptor(PoissonPointStreamInterface& source) : source_(source) {}
    void reset() override;
    bool nextPoint(float position[3], float normal[3]) override;

  private:
    PoissonPointStreamInterface& source_;
};

class PoissonSolverImpl;

}  // namespace PoissonLib

// Owns: its output arrays and, between buildTree and buildSurface, the reconstruction state (tree,
// per-node fields, polygon sink), each freed as soon as its last phase has run.
// Threads: one caller at a time; the phases run parallel loops inside. Reconstructions in
// different solvers may run at once: each has its own node numbering and memory.
class PoissonSolver {
  public:
    PoissonSolver();
    ~PoissonSolver();
    PoissonSolver(const PoissonSolver&) = delete;
    PoissonSolver& operator=(const PoissonSolver&) = delete;

    // Builds the tree; sets pointCount (0: nothing to extract).
    // Fails: whatever the tree build or the sinks throw ("Index overflow", an abort).
    [[nodiscard]] bool buildTree(PoissonPointStreamInterface& stream,
                                 PoissonProgressInterface* progress);
    // Constraints, solve, iso-value and extraction into vertices and faces; releases the state.
    // Fails: as the phases (the arrays are left as they were); logic_error without a tree.
    [[nodiscard]] bool buildSurface(PoissonProgressInterface* progress);
    // Cuts away the surface whose vertex values lie at or below the threshold.
    void clipSurface(float threshold);

    std::vector<PoissonLib::PlyValueVertex<float>> vertices;
    std::vector<std::array<int, 3>> faces;
    int depth = 8;
    float minNodeSamples = 1.0f;
    float interpolationWeight = 4.0f;
    int64_t pointCount = 0;

  private:
    std::shared_ptr<PoissonLib::PoissonSolverImpl> impl_;
};

}  // namespace orb
