/*
 * Converts between the plain Mesh and CGAL's halfedge mesh, runs CGAL's edge collapse on the
 * latter and measures how far apart two surfaces lie. cgalDecimate runs toSurfaceMesh, collapse
 * and toMesh in one go, while PreparedCgalMesh spreads the same steps over its constructor,
 * decimate and result. The distance works on bare triangles and builds no halfedge mesh. Both
 * sides of the header test define the same functions, so callers link with or without CGAL.
 */
#include "mesh/kernels/testing/decimation_cgal_oracle.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <stdexcept>
#include <vector>

#if __has_include(<CGAL/Surface_mesh.h>) && \
    __has_include(<CGAL/Surface_mesh_simplification/edge_collapse.h>)
#include <CGAL/AABB_traits.h>
#include <CGAL/AABB_tree.h>
#include <CGAL/AABB_triangle_primitive.h>
#include <CGAL/Polygon_mesh_processing/orient_polygon_soup.h>
#include <CGAL/Polygon_mesh_processing/polygon_soup_to_polygon_mesh.h>
#include <CGAL/Simple_cartesian.h>
#include <CGAL/Surface_mesh.h>
#include <CGAL/Surface_mesh_simplification/Policies/Edge_collapse/LindstromTurk_cost.h>
#include <CGAL/Surface_mesh_simplification/Policies/Edge_collapse/LindstromTurk_placement.h>
#include <CGAL/Surface_mesh_simplification/edge_collapse.h>
#define ORB_HAVE_CGAL_SIMPLIFICATION 1
// The Garland-Heckbert policies solve their systems with Eigen.
#if __has_include(<Eigen/Dense>)
#include <CGAL/Surface_mesh_simplification/Policies/Edge_collapse/GarlandHeckbert_plane_policies.h>
// Kept apart from the macro above: without Eigen the Lindstrom-Turk policy still works, and only
// the Garland-Heckbert choice throws in collapse.
#define ORB_HAVE_CGAL_GARLAND_HECKBERT 1
#endif
#endif

namespace orb::decimation_oracle {

#ifdef ORB_HAVE_CGAL_SIMPLIFICATION

namespace {

// The kernel CGAL's simplification examples use; header-only, nothing to link.
using Kernel = CGAL::Simple_cartesian<double>;
using SurfaceMesh = CGAL::Surface_mesh<Kernel::Point_3>;
namespace SMS = CGAL::Surface_mesh_simplification;
namespace PMP = CGAL::Polygon_mesh_processing;

// False when a face could not be added (CGAL's halfedge structure refuses non-manifold input).
bool toSurfaceMesh(const Mesh& mesh, SurfaceMesh& out) {
    // Maps a mesh vertex index to CGAL's handle; face corners must be below the vertex count, as
    // they index this unchecked.
    std::vector<SurfaceMesh::Vertex_index> ids;
    ids.reserve(mesh.vertices.size());
    for (const Mesh::Vertex& v : mesh.vertices) {
        ids.push_back(out.add_vertex(Kernel::Point_3(v.position.x, v.position.y, v.position.z)));
    }
    for (const Mesh::Face& f : mesh.faces) {
        // On a refusal `out` keeps the vertices and the faces added so far, so callers must look
        // at the result before using it.
        if (out.add_face(ids[f.v[0]], ids[f.v[1]], ids[f.v[2]]) == SurfaceMesh::null_face()) {
            return false;
        }
    }
    return true;
}

void toMesh(SurfaceMesh& sm, Mesh& out) {
    // Collapsed elements are only marked as removed until this call. Packing them away makes the
    // indices run from 0 without gaps (three vertices left of six become 0 to 2), so v.idx() below
    // matches the position in out.vertices.
    sm.collect_garbage();
    out.vertices.clear();
    out.faces.clear();
    for (const auto v : sm.vertices()) {
        const Kernel::Point_3& p = sm.point(v);
        out.vertices.push_back({{float(p.x()), float(p.y()), float(p.z())}, {}});
    }
    for (const auto f : sm.faces()) {
        Mesh::Face face;
        int k = 0;
        for (const auto v : sm.vertices_around_face(sm.halfedge(f))) {
            face.v[k++] = static_cast<std::uint32_t>(v.idx());
        }
        out.faces.push_back(face);
    }
}

// Stops the collapses once the face count is at most the target, as ours does.
struct FaceCountStop {
    std::size_t target;
    template <class F, class Profile>
    bool operator()(const F&, const Profile& profile, std::size_t, std::size_t) const {
        // Asked before each collapse, so a mesh already at the target stays as it is. A collapse
        // inside the surface removes two faces, so 100 faces with a target of 99 end at 98.
        return profile.surface_mesh().number_of_faces() <= target;
    }
};

// The triangles of the mesh as a soup: an AABB tree over a soup takes any output, manifold or
// not, where a Surface_mesh would refuse some.
std::vector<Kernel::Triangle_3> triangles(const Mesh& mesh) {
    std::vector<Kernel::Triangle_3> out;
    out.reserve(mesh.faces.size());
    const auto point = [&](std::uint32_t i) {
        const vector3<float>& p = mesh.vertices[i].position;
        return Kernel::Point_3(p.x, p.y, p.z);
    };
    for (const Mesh::Face& f : mesh.faces) {
        out.emplace_back(point(f.v[0]), point(f.v[1]), point(f.v[2]));
    }
    return out;
}

// The largest distance from samples of `from` (its vertices, and points drawn uniformly over
// its area with a fixed seed, about `samples` of them) to the surface of `to`.
double oneWayHausdorff(const Mesh& from, const Mesh& to, int samples) {
    using Tree = CGAL::AABB_tree<CGAL::AABB_traits<
        Kernel,
        CGAL::AABB_triangle_primitive<Kernel, std::vector<Kernel::Triangle_3>::const_iterator>>>;
    // Must outlive the tree, whose primitives hold iterators into this vector.
    const std::vector<Kernel::Triangle_3> target = triangles(to);
    Tree tree(target.begin(), target.end());
    tree.accelerate_distance_queries();
    double worst = 0;
    const auto visit = [&](const Kernel::Point_3& p) {
        // Squared distances order the same way as distances, so one root at the end is enough.
        worst = std::max(worst, tree.squared_distance(p));
    };
    for (const Mesh::Vertex& v : from.vertices) {
        visit(Kernel::Point_3(v.position.x, v.position.y, v.position.z));
    }
    const std::vector<Kernel::Triangle_3> source = triangles(from);
    double area = 0;
    for (const auto& t : source) {
        area += std::sqrt(CGAL::to_double(t.squared_area()));
    }
    std::mt19937 random(7);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    double carried = 0;  // fractional samples carried to the next triangle
    for (const auto& t : source) {
        // Each triangle gets its share of the samples by area, and the fraction left over moves
        // on. With 10 samples and shares of 0.25 and 0.75, the first gets 2 and carries 0.5, the
        // second gets 8. If the total area is zero this is NaN, the loop below draws nothing and
        // only the vertices count.
        carried += samples * std::sqrt(CGAL::to_double(t.squared_area())) / area;
        for (; carried >= 1; carried -= 1) {
            double s = unit(random), r = unit(random);
            // Points beyond the diagonal of the parallelogram are mirrored back into the triangle,
            // which keeps them uniform without a redraw: (0.9, 0.6) becomes (0.1, 0.4).
            if (s + r > 1) {
                s = 1 - s;
                r = 1 - r;
            }
            visit(t[0] + s * (t[1] - t[0]) + r * (t[2] - t[0]));
        }
    }
    return std::sqrt(worst);
}

}  // namespace

bool available() {
    return true;
}

bool orientedManifoldCopy(const Mesh& mesh, Mesh& out) {
    std::vector<Kernel::Point_3> points;
    std::vector<std::vector<std::size_t>> polygons;
    for (const Mesh::Vertex& v : mesh.vertices) {
        points.emplace_back(v.position.x, v.position.y, v.position.z);
    }
    for (const Mesh::Face& f : mesh.faces) {
        polygons.push_back({f.v[0], f.v[1], f.v[2]});
    }
    (void)PMP::orient_polygon_soup(points, polygons);  // false: vertices were duplicated
    SurfaceMesh sm;
    // Needs the soup already oriented, since a Surface_mesh takes only faces that agree in
    // direction along shared edges.
    PMP::polygon_soup_to_polygon_mesh(points, polygons, sm);
    toMesh(sm, out);
    // Reads `mesh` after `out` was rewritten, so the two must be different objects.
    return out.faces.size() == mesh.faces.size();
}

namespace {

void collapse(SurfaceMesh& sm, std::uint32_t targetFaces, CgalPolicy policy) {
    const FaceCountStop stop{targetFaces};
    if (policy == CgalPolicy::lindstromTurk) {
        SMS::edge_collapse(sm, stop,
                           CGAL::parameters::get_cost(SMS::LindstromTurk_cost<SurfaceMesh>())
                               .get_placement(SMS::LindstromTurk_placement<SurfaceMesh>()));
    } else {
#ifdef ORB_HAVE_CGAL_GARLAND_HECKBERT
        // Made anew for each call because its quadrics belong to this very mesh; the
        // Lindstrom-Turk policies above take no mesh.
        SMS::GarlandHeckbert_plane_policies<SurfaceMesh, Kernel> gh(sm);
        SMS::edge_collapse(
            sm, stop, CGAL::parameters::get_cost(gh.get_cost()).get_placement(gh.get_placement()));
#else
        throw std::logic_error(
            "CGAL's Garland-Heckbert policies need Eigen, not found at build time");
#endif
    }
}

}  // namespace

bool cgalDecimate(const Mesh& mesh, std::uint32_t targetFaces, CgalPolicy policy, Mesh& out) {
    // Cleared before `mesh` is read, so the two must not be the same object.
    out.vertices.clear();
    out.faces.clear();
    SurfaceMesh sm;
    if (!toSurfaceMesh(mesh, sm)) {
        return false;
    }
    collapse(sm, targetFaces, policy);
    toMesh(sm, out);
    return true;
}

// `input` is filled once by the constructor and then only copied from; collapses touch `work`
// alone.
struct PreparedCgalMesh::State {
    SurfaceMesh input, work;
    bool valid = false;
};

PreparedCgalMesh::PreparedCgalMesh(const Mesh& mesh) : state_(new State) {
    state_->valid = toSurfaceMesh(mesh, state_->input);
    // Lets decimate be called straight after construction, without a reset first.
    reset();
}

PreparedCgalMesh::~PreparedCgalMesh() {
    delete state_;
}

bool PreparedCgalMesh::valid() const {
    return state_->valid;
}

void PreparedCgalMesh::reset() {
    state_->work = state_->input;
}

void PreparedCgalMesh::decimate(std::uint32_t targetFaces, CgalPolicy policy) {
    // Goes on from whatever the last call left: 500 and then 100 without a reset collapses the
    // 500-face mesh further.
    collapse(state_->work, targetFaces, policy);
}

void PreparedCgalMesh::result(Mesh& out) {
    toMesh(state_->work, out);
}

double symmetricHausdorff(const Mesh& a, const Mesh& b, int samples) {
    // Both directions are needed: if `a` is just one half of `b`, the way from `a` gives about 0
    // and only the way back shows the gap.
    return std::max(oneWayHausdorff(a, b, samples), oneWayHausdorff(b, a, samples));
}

#else

bool available() {
    return false;
}

bool orientedManifoldCopy(const Mesh&, Mesh&) {
    throw std::logic_error("CGAL was not found at build time");
}

bool cgalDecimate(const Mesh&, std::uint32_t, CgalPolicy, Mesh&) {
    throw std::logic_error("CGAL was not found at build time");
}

struct PreparedCgalMesh::State {};

PreparedCgalMesh::PreparedCgalMesh(const Mesh&) {
    throw std::logic_error("CGAL was not found at build time");
}

PreparedCgalMesh::~PreparedCgalMesh() = default;

// The constructor above throws, so no object exists to call this or the members below on; they are
// defined to satisfy the linker.
bool PreparedCgalMesh::valid() const {
    return false;
}

void PreparedCgalMesh::reset() {}

void PreparedCgalMesh::decimate(std::uint32_t, CgalPolicy) {}

void PreparedCgalMesh::result(Mesh&) {}

double symmetricHausdorff(const Mesh&, const Mesh&, int) {
    throw std::logic_error("CGAL was not found at build time");
}

#endif

}  // namespace orb::decimation_oracle
