#pragma once

// CGAL as the independent peer of quadric decimation, behind plain types: its surface mesh
// simplification (edge collapse) and its approximate Hausdorff distance. CGAL's headers take most
// of a minute to compile, so only decimation_cgal_oracle.cpp includes them (the decimation
// benchmark compiles that file into its own program).

#include <cstdint>

#include "document/components/mesh.h"

namespace orb::decimation_oracle {

// Whether CGAL (libcgal-dev) was there at build time; without it the functions below throw
// std::logic_error.
bool available();

// The mesh as CGAL's polygon soup orientation makes it: faces oriented consistently, vertices
// duplicated where the surface is not a manifold, so that a Surface_mesh holds every face (both
// sides of a comparison then start from this copy). False when a face was lost.
bool orientedManifoldCopy(const Mesh& mesh, Mesh& out);

// CGAL's cost and placement policies of edge collapse.
enum class CgalPolicy {
    lindstromTurk,   // Lindstrom-Turk memoryless simplification (CGAL's default)
    garlandHeckbert  // Garland-Heckbert plane quadrics
};

// The mesh's vertices and faces as a CGAL Surface_mesh, simplified by edge collapse until it has
// at most `targetFaces` faces (or no collapse is left), written back to `out` without the removed
// elements (colours are not carried). False when CGAL refused the input (not a valid polygon
// mesh); `out` is then empty.
bool cgalDecimate(const Mesh& mesh, std::uint32_t targetFaces, CgalPolicy policy, Mesh& out);

// A CGAL Surface_mesh made once from a Mesh, so that a benchmark times CGAL's collapse on its own
// structure alone, with the conversions to and from it outside the timing (as ours is timed on
// its own Mesh). Each `decimate` works on a fresh copy of the input made by `reset`.
class PreparedCgalMesh {
  public:
    explicit PreparedCgalMesh(const Mesh& mesh);
    ~PreparedCgalMesh();
    PreparedCgalMesh(const PreparedCgalMesh&) = delete;
    PreparedCgalMesh& operator=(const PreparedCgalMesh&) = delete;

    // False when CGAL refused the input (not a valid polygon mesh).
    bool valid() const;
    // The working copy back to the input (a Surface_mesh copy).
    void reset();
    // Edge collapse of the working copy to at most `targetFaces` faces.
    void decimate(std::uint32_t targetFaces, CgalPolicy policy);
    // The working copy as a Mesh, without the removed elements.
    void result(Mesh& out);

  private:
    struct State;
    State* state_ = nullptr;
};

// The symmetric Hausdorff distance of the two surfaces: the larger of the two one-way distances,
// each the largest distance (through CGAL's AABB tree) from samples of one surface to the other
// (its vertices and about `samples` points drawn uniformly over its area with a fixed seed, so
// repeated calls agree). Any triangle soup is accepted.
double symmetricHausdorff(const Mesh& a, const Mesh& b, int samples);

}  // namespace orb::decimation_oracle
