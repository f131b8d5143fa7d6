/*
 * Converts a mesh into CGAL's own Surface_mesh and lets CGAL measure or cut it, giving tests a
 * second answer computed apart from the project's code. The build compiles one of two sets of the
 * same functions: real ones when CGAL's headers are found, otherwise stubs that throw, so callers
 * ask available() first.
 */
#include "document/components/testing/cgal_oracle.h"

#include <stdexcept>

#if __has_include(<CGAL/Surface_mesh.h>)
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Polygon_mesh_processing/clip.h>
#include <CGAL/Polygon_mesh_processing/measure.h>
#include <CGAL/Surface_mesh.h>
#define ORB_HAVE_CGAL 1
#endif

namespace orb {

namespace cgal_oracle {

#ifdef ORB_HAVE_CGAL

namespace {

using Kernel = CGAL::Exact_predicates_inexact_constructions_kernel;
using SurfaceMesh = CGAL::Surface_mesh<Kernel::Point_3>;
namespace PMP = CGAL::Polygon_mesh_processing;

// ids maps each mesh vertex index to CGAL's handle for it, so every face index must be below the
// vertex count.
SurfaceMesh surfaceMesh(const Mesh& mesh) {
    SurfaceMesh out;
    std::vector<SurfaceMesh::Vertex_index> ids;
    for (const Mesh::Vertex& v : mesh.vertices) {
        ids.push_back(out.add_vertex(Kernel::Point_3(v.position.x, v.position.y, v.position.z)));
    }
    for (const Mesh::Face& f : mesh.faces) {
        out.add_face(ids[f.v[0]], ids[f.v[1]], ids[f.v[2]]);
    }
    return out;
}

}  // namespace

bool available() {
    return true;
}

double area(const Mesh& mesh) {
    return CGAL::to_double(PMP::area(surfaceMesh(mesh)));
}

ClipResult clip(const Mesh& mesh, const std::vector<KeptSide>& planes) {
    SurfaceMesh theirs = surfaceMesh(mesh);
    for (const KeptSide& p : planes) {
        // CGAL keeps the negative side of a plane: keeping n·v − offset ≥ 0 is keeping the
        // negative side of −n·v + offset = 0.
        const vector3<double>& n = p.normal;
        // Keeping z ≥ 2 (n = (0, 0, 1), offset 2) passes the plane −z + 2 = 0, whose negative side
        // is z > 2. Without volume clipping the cut stays open, so no cap adds to the area.
        if (!PMP::clip(theirs, Kernel::Plane_3(-n.x, -n.y, -n.z, p.offset),
                       CGAL::parameters::clip_volume(false))) {
            // One failed cut discards the earlier ones too: clipped is false and area 0.
            return {};
        }
    }
    return {true, CGAL::to_double(PMP::area(theirs))};
}

#else

bool available() {
    return false;
}

double area(const Mesh&) {
    throw std::logic_error("CGAL was not found at build time");
}

ClipResult clip(const Mesh&, const std::vector<KeptSide>&) {
    throw std::logic_error("CGAL was not found at build time");
}

#endif

}  // namespace cgal_oracle

}  // namespace orb
