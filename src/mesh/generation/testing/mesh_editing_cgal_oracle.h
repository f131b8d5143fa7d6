#pragma once

// CGAL as the independent peer of the model edits, behind plain types: hole filling
// (Polygon_mesh_processing::triangulate_hole over the loop alone, no refinement or fairing, so no
// vertex is added),
// shape smoothing (smooth_shape, mean curvature flow), border cycles and surface area. CGAL's
// headers take most of a minute to compile, so only mesh_editing_cgal_oracle.cpp includes them.
// The Hausdorff distance and CGAL's edge-collapse decimation come from the mesh kernels' oracle
// (mesh/kernels/testing/decimation_cgal_oracle.h), compiled into this test program too.

#include <cstddef>

#include "document/components/mesh.h"

namespace orb::mesh_editing_oracle {

// Whether CGAL (libcgal-dev, with Eigen for the smoothing) was there at build time; without it
// the functions below throw std::logic_error.
bool available();

// Every border cycle of the mesh filled by triangulate_hole; `out` is the whole mesh after. False
// when CGAL refused the input (not a valid polygon mesh) or a hole could not be filled.
bool cgalCloseHoles(const Mesh& mesh, Mesh& out);

// The number of border cycles (holes and outer borders), counted by CGAL; -1 for a mesh CGAL
// refuses.
long cgalBorderCycles(const Mesh& mesh);

// The surface area, summed by CGAL over the faces.
double cgalArea(const Mesh& mesh);

// smooth_shape over the whole mesh for `iterations` steps of `time`, borders fixed. False when
// CGAL refused the input.
bool cgalSmoothShape(const Mesh& mesh, double time, int iterations, Mesh& out);

// A CGAL Surface_mesh made once from a Mesh, so that a benchmark times CGAL's edits on its own
// structure alone, with the conversions outside the timing. Each edit works on the working copy
// that `reset` makes from the input.
class PreparedEditingMesh {
  public:
    explicit PreparedEditingMesh(const Mesh& mesh);
    ~PreparedEditingMesh();
    PreparedEditingMesh(const PreparedEditingMesh&) = delete;
    PreparedEditingMesh& operator=(const PreparedEditingMesh&) = delete;

    // False when CGAL refused the input.
    bool valid() const;
    void reset();
    // triangulate_hole on every border cycle of the working copy; false when one failed.
    bool closeHoles();
    void smoothShape(double time, int iterations);
    void result(Mesh& out);

  private:
    struct State;
    State* state_ = nullptr;
};

}  // namespace orb::mesh_editing_oracle
