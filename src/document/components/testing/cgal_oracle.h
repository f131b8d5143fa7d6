#pragma once

// CGAL's polygon mesh processing as the independent oracle of mesh clipping, behind plain types:
// CGAL's headers take most of a minute to compile, so only cgal_oracle.cpp includes them.

#include <vector>

#include "document/components/mesh.h"
#include "foundation/vector.h"

namespace orb {

namespace cgal_oracle {

// Whether CGAL (libcgal-dev) was there at build time; without it the functions below throw
// std::logic_error.
bool available();

// CGAL's area of the triangle mesh: its vertices and faces, in their order, as a Surface_mesh.
double area(const Mesh& mesh);

// A plane n·v = offset (n of unit length) that keeps the side n·v − offset ≥ 0.
struct KeptSide {
    vector3<double> normal;
    double offset = 0;
};

// The mesh as a Surface_mesh, cut by each plane in turn with CGAL's clip (as a surface, not a
// volume): whether every cut succeeded and the area that remains.
struct ClipResult {
    bool clipped = false;
    double area = 0;
};
ClipResult clip(const Mesh& mesh, const std::vector<KeptSide>& planes);

}  // namespace cgal_oracle

}  // namespace orb
