/*
 * Computes texture coordinates for a mesh in two ways and hands the resulting charts to a packer.
 * The orthophoto mapping projects faces onto the plane of the vertices' two main axes and leaves
 * larger groups of steeply tilted faces to the packer's own flattening. The spherical mapping
 * turns vertices into longitude and latitude, cuts the mesh at the seam and poles, and lays the
 * pieces on a rectangle. Both check face indices first, because the helpers index vertices
 * unchecked, and both pass the model on for writing as their last step.
 */
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>

#include "document/components/mesh_model.h"
#include "foundation/log.h"
#include "mesh/generation/atlas_builder.h"
#include "mesh/generation/internal/atlas_mapping.h"
#include "numeric/linear_algebra.h"
#include "texture/atlas/chart_parameterizer.h"
#include "texture/atlas/chart_segmenter.h"

namespace orb {
namespace {

constexpr float kPi = 3.1415927f;
constexpr float kTwoPi = 6.2831855f;
constexpr float kCornerLatitude = 1.2566371f;  // 0.4 pi
constexpr double kDegenerateNormal = 1e-20;

// No range check: callers must have passed facesInRange first.
vector3<float> at(const Mesh& mesh, std::uint32_t v) {
    return mesh.vertices[v].position;
}

// Whether every face names vertices of the mesh: other faces are left to the packer to refuse.
bool facesInRange(const Mesh& mesh) {
    return std::all_of(mesh.faces.begin(), mesh.faces.end(), [&](const Mesh::Face& f) {
        return f.v[0] < mesh.vertices.size() && f.v[1] < mesh.vertices.size() &&
               f.v[2] < mesh.vertices.size();
    });
}

// Off-axis flags: faces whose unit normal's cosine to the frame normal is below the threshold.
std::vector<std::uint8_t> offAxisFaces(const Mesh& mesh, const OrthoFrame& frame, float threshold) {
    std::vector<std::uint8_t> flags(mesh.faces.size(), 0);
    // A threshold of 0 turns the test off, so the whole mesh is projected, faces pointing away
    // included.
    if (threshold == 0.0f) {
        return flags;
    }
    for (std::size_t f = 0; f < mesh.faces.size(); ++f) {
        const auto& v = mesh.faces[f].v;
        const vector3<float> n = unitFaceNormal(at(mesh, v[0]), at(mesh, v[1]), at(mesh, v[2]));
        // With a threshold of 0.5, faces tilted more than 60 degrees from the normal are flagged.
        // A degenerate face has a zero normal and a cosine of 0, so a positive threshold flags it
        // too.
        flags[f] = threshold > n.dot(frame.normal) ? 1 : 0;
    }
    return flags;
}

std::size_t findRoot(std::vector<std::size_t>& parent, std::size_t i) {
    while (parent[i] != i) {
        // Shortens the path while walking it by linking each visited node to its grandparent. For
        // the chain 3 → 2 → 1 → 0, a search from 3 relinks 3 to 1, steps to 1 and then reaches 0.
        i = parent[i] = parent[parent[i]];
    }
    return i;
}

// Clears the flags of edge-connected groups of flagged faces with at most kSmallIsland faces.
// Fails: false when the half-edge count passes 2^31.
bool clearSmallIslands(const Mesh& mesh, std::vector<std::uint8_t>& flags) {
    std::vector<std::size_t> flagged;
    for (std::size_t f = 0; f < flags.size(); ++f) {
        if (flags[f] != 0) {
            flagged.push_back(f);
        }
    }
    if (flagged.empty()) {
        return true;
    }
    // Widened to 64 bits so that the product cannot wrap; 715827882 flagged faces are the most
    // that pass.
    if (3 * std::uint64_t(flagged.size()) > (std::uint64_t(1) << 31)) {
        return false;
    }
    struct HalfEdge {
        std::uint32_t a, b;
        std::size_t face;  // position in `flagged`
    };
    std::vector<HalfEdge> edges;
    edges.reserve(3 * flagged.size());
    for (std::size_t k = 0; k < flagged.size(); ++k) {
        const auto& v = mesh.faces[flagged[k]].v;
        for (int c = 0; c < 3; ++c) {
            const std::uint32_t p = v[c], q = v[(c + 1) % 3];
            edges.push_back({std::min(p, q), std::max(p, q), k});
        }
    }
    // Sorting puts the half-edges of one undirected edge next to each other, so the loop below
    // finds neighbours as runs. Faces that meet at just a vertex share no run and stay in separate
    // groups.
    std::stable_sort(edges.begin(), edges.end(), [](const HalfEdge& x, const HalfEdge& y) {
        return x.a != y.a ? x.a < y.a : x.b < y.b;
    });
    std::vector<std::size_t> parent(flagged.size());
    std::iota(parent.begin(), parent.end(), std::size_t{0});
    for (std::size_t i = 0; i < edges.size();) {
        std::size_t j = i + 1;
        for (; j < edges.size() && edges[j].a == edges[i].a && edges[j].b == edges[i].b; ++j) {
            // Every later face of the run is joined to the run's first one, so an edge with three
            // or more faces joins them all. The smaller root wins, so links point to smaller
            // positions and cannot form a cycle.
            const std::size_t r1 = findRoot(parent, edges[i].face);
            const std::size_t r2 = findRoot(parent, edges[j].face);
            if (r1 != r2) {
                parent[std::max(r1, r2)] = std::min(r1, r2);
            }
        }
        i = j;
    }
    std::vector<std::size_t> size(flagged.size(), 0);
    for (std::size_t k = 0; k < flagged.size(); ++k) {
        ++size[findRoot(parent, k)];
    }
    for (std::size_t k = 0; k < flagged.size(); ++k) {
        // A group of exactly kSmallIsland faces is still cleared. Its faces then join the planar
        // projection instead of becoming small charts of their own.
        if (size[findRoot(parent, k)] <= AtlasBuilder::kSmallIsland) {
            flags[flagged[k]] = 0;
        }
    }
    return true;
}

// Longitude and latitude of a point of the sphere frame.
void sphereAngles(float x, float y, float z, float& u, float& v) {
    // Longitude is 0 towards -y and π / 2 towards +x, and it jumps between π and -π at +y, where
    // cutSeamAndPoles has to cut. Points need not have unit length, as atan2 depends on the ratio
    // alone.
    u = std::atan2(x, -y);
    v = std::atan2(z, std::sqrt(x * x + y * y));
}

// The three alternatives of a corner's (u, v): wrapped, over the pole, over the pole and wrapped.
void alternatives(float u, float v, float (&alt)[3][2]) {
    // For (3, 1) the three are about (-3.28, 1), (-0.14, 2.14) and (6.14, 2.14). Latitudes past π
    // / 2 are intended: they continue the map across the pole, where the longitude turns by π.
    alt[0][0] = u > 0 ? u - kTwoPi : u + kTwoPi;
    alt[0][1] = v;
    const float lon = u > 0 ? u - kPi : u + kPi;
    const float lat = v > 0 ? kPi - v : -kPi - v;
    alt[1][0] = lon;
    alt[1][1] = lat;
    alt[2][0] = lon > 0 ? lon - kTwoPi : lon + kTwoPi;
    alt[2][1] = lat;
}

// Lays one chart of the spherical mapping on a rectangle through its outer border; inner holes
// are closed first. Charts without a border are left to the packer.
void layOnRectangle(geom::Chart& chart) {
    std::vector<geom::BorderLoop> loops = geom::ChartSegmenter::borders(chart);
    if (loops.empty()) {
        return;
    }
    // The loop with the most edges is taken as the outer border and the others as holes. This goes
    // by edge count, not by length.
    std::stable_sort(loops.begin(), loops.end(),
                     [](const auto& a, const auto& b) { return a.size() > b.size(); });
    bool failed = false;
    for (std::size_t k = 1; k < loops.size(); ++k) {
        failed |= !geom::ChartSegmenter::fillHole(chart, loops[k]);
    }
    // A hole that cannot be filled gives a warning, and the layout is still tried.
    if (failed) {
        logOut() << "warning: failed to fill holes" << std::endl;
    }
    std::vector<std::uint32_t> border;
    for (const geom::HalfEdge& h : loops[0]) {
        border.push_back(chart.faces[std::size_t(h.face)].v[h.edge]);
    }
    const float targets[4][2] = {{-kPi, -kCornerLatitude},
                                 {kPi, -kCornerLatitude},
                                 {kPi, kCornerLatitude},
                                 {-kPi, kCornerLatitude}};
    std::vector<int> corners;
    for (const auto& target : targets) {
        // Finds the border vertex nearest to this rectangle corner by squared distance; the first
        // one wins a tie. What is stored is its position in `border`, not its vertex index.
        int best = -1;
        float bestDistance = 0;
        for (std::size_t i = 0; i < border.size(); ++i) {
            const geom::ChartVertex& v = chart.vertices[border[i]];
            const float d =
                (v.u - target[0]) * (v.u - target[0]) + (v.v - target[1]) * (v.v - target[1]);
            if (best < 0 || d < bestDistance) {
                best = int(i), bestDistance = d;
            }
        }
        corners.push_back(best);
    }
    geom::ChartOptions options;
    options.weighting = 2;
    options.iterations = 1;
    // If this fails, the chart keeps its unset flag and goes to the packer like one without a
    // border.
    if (geom::ChartParameterizer::parameterize(options, chart, border, corners)) {
        chart.parameterized = true;
        chart.fixedOrientation = true;
    }
}

}  // namespace

namespace internal {

// Moves each corner to whichever of its four equivalent (u, v) positions is nearest to its face's
// centre, so that no face stretches across the whole map. Faces that end up with different copies
// of a vertex no longer share it, which is what cuts the mesh.
void cutSeamAndPoles(geom::Chart& chart) {
    const std::size_t original = chart.vertices.size();
    // One table per alternative, from original vertex to its copy, or -1. Neighbouring faces that
    // need the same shift thus share one copy and stay connected. Corners are visited once, so the
    // indices looked up are original ones.
    std::vector<std::int64_t> copies[3];
    for (auto& table : copies) {
        table.assign(original, -1);
    }
    for (geom::ChartFace& face : chart.faces) {
        float cx = 0, cy = 0, cz = 0;
        for (std::uint32_t v : face.v) {
            cx += chart.vertices[v].x, cy += chart.vertices[v].y, cz += chart.vertices[v].z;
        }
        float lc = 0, bc = 0;
        // The centre is taken in space and then converted. Averaging longitudes would fail at the
        // seam: 3.1 and -3.1 average to 0, on the opposite side of the sphere.
        sphereAngles(cx / 3, cy / 3, cz / 3, lc, bc);
        for (std::uint32_t& corner : face.v) {
            // Taken by value because the push_back below may move the vertex array.
            const geom::ChartVertex vertex = chart.vertices[corner];
            const auto distance = [&](float u, float v) {
                return (u - lc) * (u - lc) + (v - bc) * (v - bc);
            };
            float alt[3][2];
            alternatives(vertex.u, vertex.v, alt);
            const float own = distance(vertex.u, vertex.v);
            int best = -1;
            float bestDistance = own;
            for (int k = 0; k < 3; ++k) {
                const float d = distance(alt[k][0], alt[k][1]);
                // Strictly less, so a tie keeps the vertex uncopied. With the centre at longitude
                // 3.0 and a corner at (-3.1, 0) on the same latitude, its own squared distance is
                // 37.2, while the wrapped longitude 3.18 gives 0.03 and wins.
                if (d < bestDistance) {
                    best = k, bestDistance = d;
                }
            }
            if (best < 0) {
                continue;
            }
            std::int64_t& copy = copies[best][corner];
            if (copy < 0) {
                copy = std::int64_t(chart.vertices.size());
                geom::ChartVertex moved = vertex;
                moved.u = alt[best][0];
                moved.v = alt[best][1];
                chart.vertices.push_back(moved);
            }
            corner = std::uint32_t(copy);
        }
    }
}

}  // namespace internal

vector3<float> unitFaceNormal(const vector3<float>& a, const vector3<float>& b,
                              const vector3<float>& c) {
    const vector3<float> n = (b - a).cross(c - a);
    const float length = n.norm();
    // Written as a negated comparison so that a NaN length also gives the zero normal, which adds
    // nothing to sums of cosines.
    if (!(length >= kDegenerateNormal)) {
        return {0.0f, 0.0f, 0.0f};
    }
    return {n.x / length, n.y / length, n.z / length};
}

PrincipalAxes principalAxes(const std::vector<vector3<float>>& points) {
    double c[3] = {0, 0, 0};
    for (const vector3<float>& p : points) {
        c[0] += p.x, c[1] += p.y, c[2] += p.z;
    }
    // An empty list divides by 1, so the centroid is the origin and not NaN.
    const double n = points.empty() ? 1.0 : double(points.size());
    for (double& x : c) {
        x /= n;
    }
    double scatter[9] = {};
    for (const vector3<float>& p : points) {
        const double d[3] = {p.x - c[0], p.y - c[1], p.z - c[2]};
        for (int r = 0; r < 3; ++r) {
            for (int k = 0; k < 3; ++k) {
                // The sum is not divided by the point count, as that would scale the singular
                // values and leave the axes as they are.
                scatter[3 * r + k] += d[r] * d[k];
            }
        }
    }
    double w[3], vT[9];
    svd(scatter, 3, 3, 3, w, nullptr, 3, vT, 3, nullptr);
    PrincipalAxes axes;
    axes.centroid = {float(c[0]), float(c[1]), float(c[2])};
    // Rows 0 and 1 are taken as the main axes, which relies on svd ordering its singular values
    // from the largest down. Their signs are arbitrary; orthoProjectionFrame settles which way the
    // normal points.
    axes.first = {float(vT[0]), float(vT[1]), float(vT[2])};
    axes.second = {float(vT[3]), float(vT[4]), float(vT[5])};
    return axes;
}

bool orthoProjectionFrame(const Mesh& mesh, OrthoFrame& frame) {
    if (mesh.vertices.empty()) {
        return false;
    }
    std::vector<vector3<float>> points(mesh.vertices.size());
    for (std::size_t i = 0; i < points.size(); ++i) {
        points[i] = mesh.vertices[i].position;
    }
    const PrincipalAxes axes = principalAxes(points);
    OrthoFrame result{axes.centroid, axes.first, axes.second, axes.first.cross(axes.second)};
    // Sums the cosines between the face normals and the frame normal. Each valid face has equal
    // weight whatever its area, so the side most faces lean towards decides the sign.
    float facing = 0.0f;
    for (const Mesh::Face& f : mesh.faces) {
        if (f.v[0] < points.size() && f.v[1] < points.size() && f.v[2] < points.size()) {
            facing +=
                unitFaceNormal(points[f.v[0]], points[f.v[1]], points[f.v[2]]).dot(result.normal);
        }
    }
    if (facing < 0.0f) {
        // The second axis is flipped along with the normal, so that a1 × a2 still equals the
        // normal and the frame stays right-handed.
        result.a2 = -result.a2;
        result.normal = -result.normal;
    }
    frame = result;
    return true;
}

bool AtlasBuilder::buildOrthophotoMapping(MeshModel& model,
                                          const ProgressCallback& progress) const {
    const std::shared_ptr<Mesh> mesh = model.mesh();
    OrthoFrame frame;
    if (mesh->faces.empty() || !facesInRange(*mesh) || !orthoProjectionFrame(*mesh, frame)) {
        return false;
    }
    std::vector<std::uint8_t> flags = offAxisFaces(*mesh, frame, orthoThreshold);
    if (!clearSmallIslands(*mesh, flags)) {
        return false;
    }
    ProgressAtlas logger(progress);
    geom::ChartPacker packer;
    packer.logger = &logger;
    internal::setFixedPacking(packer);
    if (!internal::setFlattening(packer, parameterizer)) {
        return false;
    }
    const geom::ChartPtr whole = chartFromMesh(*mesh);
    // The off-axis faces go in without coordinates of their own, for the packer to flatten; the
    // planar chart below brings its own.
    if (!packer.addCharts(chartSubset(*whole, flags, true))) {
        return false;
    }
    const geom::ChartPtr planar = chartSubset(*whole, flags, false);
    for (geom::ChartVertex& v : planar->vertices) {
        const vector3<float> d = position(v) - frame.centroid;
        v.u = d.dot(frame.a1);
        // v runs against a2: a point at centroid + 2 a1 + 3 a2 gets (2, -3), in mesh units.
        v.v = -d.dot(frame.a2);
    }
    planar->parameterized = true;
    if (!packer.addCharts(planar)) {
        return false;
    }
    return internal::packAndWrite(packer, model, *mesh);
}

bool AtlasBuilder::buildSphericalMapping(MeshModel& model, const Matrix4x4& sphereFrame,
                                         const ProgressCallback& progress) const {
    const std::shared_ptr<Mesh> mesh = model.mesh();
    if (mesh->faces.empty() || !facesInRange(*mesh)) {
        return false;
    }
    const geom::ChartPtr whole = chartFromMesh(*mesh);
    for (geom::ChartVertex& v : whole->vertices) {
        const double p[4] = {v.x, v.y, v.z, 1.0};
        double q[4] = {0, 0, 0, 0};
        for (int r = 0; r < 4; ++r) {
            for (int c = 0; c < 4; ++c) {
                q[r] += sphereFrame(r, c) * p[c];
            }
        }
        // Divides by the fourth coordinate, so a projective frame works too; for an affine one it
        // is 1. This changes the chart's vertices, while the mesh keeps its own positions.
        v.x = float(q[0] / q[3]), v.y = float(q[1] / q[3]), v.z = float(q[2] / q[3]);
        sphereAngles(v.x, v.y, v.z, v.u, v.v);
    }
    // Must come before buildTopology, because it rewrites the faces' vertex indices, and the split
    // into charts has to see the cut.
    internal::cutSeamAndPoles(*whole);
    if (!geom::ChartSegmenter::buildTopology(*whole)) {
        return false;  // a face names one vertex twice
    }
    const geom::ChartList charts = geom::ChartSegmenter::charts(*whole);

    ProgressAtlas logger(progress);
    geom::ChartPacker packer;
    packer.logger = &logger;
    internal::setFixedPacking(packer);
    if (!internal::setFlattening(packer, parameterizer)) {
        return false;
    }
    for (const geom::ChartPtr& chart : charts) {
        // Runs before the chart is added, so that the packer receives it with its rectangle
        // coordinates already set where the layout succeeded.
        layOnRectangle(*chart);
        if (!packer.addCharts(chart)) {
            return false;
        }
    }
    return internal::packAndWrite(packer, model, *mesh);
}

}  // namespace orb
