/*
 * Runs CGAL's hole filling, border search, area and shape smoothing on a Mesh, to give reference
 * results. Each free operation converts the mesh to a CGAL surface mesh, applies one step and,
 * where the result is a mesh, converts it back; PreparedEditingMesh keeps the converted mesh so
 * that edits can be repeated without converting again. If the needed headers are absent at build
 * time, available() is false and the operations throw, so callers ask it first.
 */
#include "mesh/generation/testing/mesh_editing_cgal_oracle.h"

#include <iterator>
#include <stdexcept>
#include <vector>

#if __has_include(<CGAL/Surface_mesh.h>) && \
    __has_include(<CGAL/Polygon_mesh_processing/triangulate_hole.h>) && \
    __has_include(<Eigen/Sparse>)
#include <CGAL/Polygon_mesh_processing/border.h>
#include <CGAL/Polygon_mesh_processing/measure.h>
#include <CGAL/Polygon_mesh_processing/smooth_shape.h>
#include <CGAL/Polygon_mesh_processing/triangulate_hole.h>
#include <CGAL/Simple_cartesian.h>
#include <CGAL/Surface_mesh.h>
#define ORB_HAVE_CGAL_MESH_EDITING 1
#endif

namespace orb::mesh_editing_oracle {

#ifdef ORB_HAVE_CGAL_MESH_EDITING

namespace {

// Plain double arithmetic, header-only: nothing to link (the exact kernels need GMP).
using Kernel = CGAL::Simple_cartesian<double>;
using SurfaceMesh = CGAL::Surface_mesh<Kernel::Point_3>;
namespace PMP = CGAL::Polygon_mesh_processing;

// Vertices go in first and in order, so ids[i] is vertex i. CGAL returns null_face for a face that
// would break the manifold, such as a third one on an edge; the conversion then stops and `out`
// holds only part of the mesh.
bool toSurfaceMesh(const Mesh& mesh, SurfaceMesh& out) {
    std::vector<SurfaceMesh::Vertex_index> ids;
    ids.reserve(mesh.vertices.size());
    for (const Mesh::Vertex& v : mesh.vertices) {
        ids.push_back(out.add_vertex(Kernel::Point_3(v.position.x, v.position.y, v.position.z)));
    }
    for (const Mesh::Face& f : mesh.faces) {
        if (out.add_face(ids[f.v[0]], ids[f.v[1]], ids[f.v[2]]) == SurfaceMesh::null_face()) {
            return false;
        }
    }
    return true;
}

void toMesh(SurfaceMesh& sm, Mesh& out) {
    // Removed elements leave gaps in the numbering until collected. Had vertex 2 of 5 been
    // removed, the last would keep index 4 with only four vertices written, and faces using it
    // would point past the end.
    sm.collect_garbage();
    out.vertices.clear();
    out.faces.clear();
    for (const auto v : sm.vertices()) {
        const Kernel::Point_3& p = sm.point(v);
        Mesh::Vertex vertex;
        vertex.position = {float(CGAL::to_double(p.x())), float(CGAL::to_double(p.y())),
                           float(CGAL::to_double(p.z()))};
        out.vertices.push_back(vertex);
    }
    for (const auto f : sm.faces()) {
        Mesh::Face face;
        int k = 0;
        for (const auto v : sm.vertices_around_face(sm.halfedge(f))) {
            if (k < 3) {
                face.v[std::size_t(k)] = static_cast<std::uint32_t>(v.idx());
            }
            ++k;
        }
        out.faces.push_back(face);
    }
}

}  // namespace

bool available() {
    return true;
}

namespace {

// Fills each border loop, the outer rim of an open sheet included. The loops are listed before the
// first fill because filling changes the border. On false, loops filled earlier stay filled; a
// mesh without borders gives true.
bool closeEveryHole(SurfaceMesh& sm) {
    std::vector<SurfaceMesh::Halfedge_index> cycles;
    PMP::extract_boundary_cycles(sm, std::back_inserter(cycles));
    for (const auto h : cycles) {
        std::vector<SurfaceMesh::Face_index> patch;
        // The dynamic programme over the loop alone (no 3D Delaunay search space), as ours uses the
        // loop's own vertices.
        PMP::triangulate_hole(sm, h, std::back_inserter(patch),
                              CGAL::parameters::use_delaunay_triangulation(false));
        if (patch.empty()) {
            return false;
        }
    }
    return true;
}

}  // namespace

bool cgalCloseHoles(const Mesh& mesh, Mesh& out) {
    SurfaceMesh sm;
    // `out` is written only after both steps succeed, so a refusal leaves it as it was.
    if (!toSurfaceMesh(mesh, sm) || !closeEveryHole(sm)) {
        return false;
    }
    toMesh(sm, out);
    return true;
}

long cgalBorderCycles(const Mesh& mesh) {
    SurfaceMesh sm;
    if (!toSurfaceMesh(mesh, sm)) {
        // -1 marks a refused mesh, since 0 is the true answer for a closed one.
        return -1;
    }
    std::vector<SurfaceMesh::Halfedge_index> cycles;
    PMP::extract_boundary_cycles(sm, std::back_inserter(cycles));
    return long(cycles.size());
}

double cgalArea(const Mesh& mesh) {
    SurfaceMesh sm;
    if (!toSurfaceMesh(mesh, sm)) {
        throw std::invalid_argument("CGAL refused the mesh");
    }
    return CGAL::to_double(PMP::area(sm));
}

bool cgalSmoothShape(const Mesh& mesh, double time, int iterations, Mesh& out) {
    SurfaceMesh sm;
    if (!toSurfaceMesh(mesh, sm)) {
        return false;
    }
    PMP::smooth_shape(sm, time, CGAL::parameters::number_of_iterations(unsigned(iterations)));
    toMesh(sm, out);
    return true;
}

// `input` stays as converted, and the edits act on `work` alone.
struct PreparedEditingMesh::State {
    SurfaceMesh input, work;
    bool valid = false;
};

PreparedEditingMesh::PreparedEditingMesh(const Mesh& mesh) : state_(new State) {
    // After a failed conversion `input` is only partly filled, so valid() has to be asked before
    // editing.
    state_->valid = toSurfaceMesh(mesh, state_->input);
    reset();
}

PreparedEditingMesh::~PreparedEditingMesh() {
    delete state_;
}

bool PreparedEditingMesh::valid() const {
    return state_->valid;
}

void PreparedEditingMesh::reset() {
    state_->work = state_->input;
}

bool PreparedEditingMesh::closeHoles() {
    return closeEveryHole(state_->work);
}

// Edits add up: smoothing after closeHoles() works on the filled mesh, until reset() goes back to
// the input.
void PreparedEditingMesh::smoothShape(double time, int iterations) {
    PMP::smooth_shape(state_->work, time,
                      CGAL::parameters::number_of_iterations(unsigned(iterations)));
}

void PreparedEditingMesh::result(Mesh& out) {
    // toMesh compacts the mesh it is given, so it gets a copy and `work` keeps its own numbering
    // for further edits.
    SurfaceMesh copy = state_->work;
    toMesh(copy, out);
}

#else

bool available() {
    return false;
}

// Throws rather than returning false, which with CGAL present means that the mesh was refused or a
// hole could not be filled.
bool cgalCloseHoles(const Mesh&, Mesh&) {
    throw std::logic_error("CGAL (libcgal-dev) was not found at build time");
}

long cgalBorderCycles(const Mesh&) {
    throw std::logic_error("CGAL (libcgal-dev) was not found at build time");
}

double cgalArea(const Mesh&) {
    throw std::logic_error("CGAL (libcgal-dev) was not found at build time");
}

bool cgalSmoothShape(const Mesh&, double, int, Mesh&) {
    throw std::logic_error("CGAL (libcgal-dev) was not found at build time");
}

// Empty but complete, so the constructor and destructor below can still create and delete it.
struct PreparedEditingMesh::State {};

PreparedEditingMesh::PreparedEditingMesh(const Mesh&) : state_(new State) {}

PreparedEditingMesh::~PreparedEditingMesh() {
    delete state_;
}

bool PreparedEditingMesh::valid() const {
    return false;
}

void PreparedEditingMesh::reset() {}

bool PreparedEditingMesh::closeHoles() {
    throw std::logic_error("CGAL (libcgal-dev) was not found at build time");
}

void PreparedEditingMesh::smoothShape(double, int) {
    throw std::logic_error("CGAL (libcgal-dev) was not found at build time");
}

void PreparedEditingMesh::result(Mesh&) {
    throw std::logic_error("CGAL (libcgal-dev) was not found at build time");
}

#endif

}  // namespace orb::mesh_editing_oracle
