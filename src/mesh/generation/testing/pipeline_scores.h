#pragma once

// Scores of the products of the chain (photo_pipeline.h) against a rendered scene's truth
// (alignment/sfm/testing/rendered_scene_truth.h): for a dense cloud or a mesh the distance of its
// points to the true surface (median, 90th percentile) and the share of the reconstructible true
// surface with a product point within a tolerance (completeness); for a texture the colours of
// the textured mesh rendered for a view against the scene's own rendering of it
// (texture/testing/colour_comparison.h). Products are first carried into the world frame by the
// similarity the alignment was scored with.
//
// Threads: pure functions of their arguments; the scores and the renders run on the worker
// pool, with the same results at every thread count.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "alignment/sfm/testing/rendered_scene.h"
#include "alignment/sfm/testing/rendered_scene_truth.h"
#include "camera/calibration.h"
#include "dense/storage/dense_cloud.h"
#include "dense/storage/dense_reader.h"
#include "dense/storage/dense_tree.h"
#include "document/components/mesh.h"
#include "document/components/mesh_model.h"
#include "foundation/matrix.h"
#include "foundation/parallel_for.h"
#include "foundation/region.h"
#include "foundation/vector.h"
#include "mesh/kernels/kd_tree.h"
#include "texture/testing/colour_comparison.h"

namespace orb::testing {

// How far in front of a sample (world units along the camera axis) a surface must be to hide it.
constexpr double kSeenTolerance = 0.01;

// The points of a dense cloud's finest level (removed ones left out), carried into the world
// frame by `toTruth`. Fails: the reader's exceptions.
inline std::vector<vector3<double>> densePointsInWorld(const std::shared_ptr<DenseCloud>& cloud,
                                                       const Matrix4x4& toTruth) {
    std::vector<vector3<double>> out;
    DenseReader reader;
    reader.open(cloud);
    const DenseTree::Index& index = reader.index();
    if (index.levels <= 0) {
        return out;
    }
    DenseTree::NodeData node;
    for (const DenseTree::NodeCursor& c : DenseTree::nodesAtDepth(index, index.levels - 1)) {
        reader.readNode(c, node);
        for (std::uint64_t i = 0; i < node.count; ++i) {
            if (!node.points[i].isRemoved()) {
                out.push_back(transformPoint(toTruth, DenseTree::pointPosition(c, node.points[i])));
            }
        }
    }
    return out;
}

// The vertices of a mesh carried into the world frame by `toTruth`, in place.
inline void meshToWorld(Mesh& mesh, const Matrix4x4& toTruth) {
    for (Mesh::Vertex& v : mesh.vertices) {
        const vector3<double> p =
            transformPoint(toTruth, vector3<double>(v.position.x, v.position.y, v.position.z));
        v.position = vector3<float>(static_cast<float>(p.x), static_cast<float>(p.y),
                                    static_cast<float>(p.z));
    }
}

// Points of a product against the true surface: how far they lie from it, and how much of it
// they cover.
struct SurfaceScore {
    std::size_t points = 0;   // product points scored (those inside the working box)
    double median = 0;        // distance to the true surface, world units
    double p90 = 0;           // 90th percentile of that distance
    double completeness = 0;  // share of true surface samples with a product point within tolerance
    std::vector<double> completenessAt;  // the same share within each of the further tolerances
};

// Scores the product points inside `box` (world) by their distance to the scene's true surface,
// and `surface` (true samples, see reconstructibleSurface) by their nearest product point. An
// empty product scores 0 points and 0 completeness. `moreTolerances` gives completenessAt.
inline SurfaceScore scoreSurface(const std::vector<vector3<double>>& product,
                                 const RenderedScene& scene,
                                 const std::vector<vector3<double>>& surface, const Region& box,
                                 double tolerance, const std::vector<double>& moreTolerances = {}) {
    SurfaceScore out;
    out.completenessAt.assign(moreTolerances.size(), 0.0);
    // Each point's distance is its own work: computed on the worker pool, gathered in order.
    std::vector<double> all(product.size(), 0.0);
    std::vector<std::uint8_t> within(product.size(), 0);
    internal::parallelForEach(product.size(), [&](std::size_t i) {
        const vector3<double>& p = product[i];
        if (box.contains(p)) {
            const double q[3] = {p.x, p.y, p.z};
            all[i] = distanceToSurface(scene, q);
            within[i] = 1;
        }
    });
    std::vector<double> distances;
    std::vector<vector3<float>> inside;
    for (std::size_t i = 0; i < product.size(); ++i) {
        if (within[i] != 0) {
            distances.push_back(all[i]);
            inside.emplace_back(static_cast<float>(product[i].x), static_cast<float>(product[i].y),
                                static_cast<float>(product[i].z));
        }
    }
    out.points = distances.size();
    KdTree tree;
    if (distances.empty() || !tree.build(inside, 16, 64)) {
        return out;
    }
    const auto quantile = [&](double q) {
        const auto at =
            distances.begin() + static_cast<std::ptrdiff_t>(q * double(distances.size() - 1));
        std::nth_element(distances.begin(), at, distances.end());
        return *at;
    };
    out.median = quantile(0.5);
    out.p90 = quantile(0.9);
    std::vector<double> squares(surface.size(), std::numeric_limits<double>::infinity());
    const int threads = internal::loopThreads();
    std::vector<std::vector<KdTree::Neighbour>> nearest(std::size_t(std::max(1, threads)));
    internal::parallelForSlots(
        surface.size(), internal::evenChunk(surface.size(), threads), threads,
        [&](std::size_t i, int slot) {
            const vector3<double>& s = surface[i];
            const vector3<float> q(static_cast<float>(s.x), static_cast<float>(s.y),
                                   static_cast<float>(s.z));
            std::vector<KdTree::Neighbour>& found = nearest[std::size_t(slot)];
            tree.nearestNeighbours(inside, q, found, 1);
            if (!found.empty()) {
                squares[i] = found.front().first;
            }
        });
    const auto share = [&](double t) {
        const auto near =
            std::count_if(squares.begin(), squares.end(), [&](double d2) { return d2 <= t * t; });
        return surface.empty() ? 0 : double(near) / double(surface.size());
    };
    out.completeness = share(tolerance);
    for (std::size_t k = 0; k < moreTolerances.size(); ++k) {
        out.completenessAt[k] = share(moreTolerances[k]);
    }
    return out;
}

// Samples of the true surface about `spacing` apart inside `box` (world) that at least two of
// `views` see: what a reconstruction from those views can cover.
inline std::vector<vector3<double>> reconstructibleSurface(
    const RenderedScene& scene, const std::vector<const RenderedView*>& views, double spacing,
    const Region& box) {
    SurfaceRegion around;
    around.centreX = box.center.x;
    around.centreY = box.center.y;
    around.radius = 0.5 * std::hypot(box.size.x, box.size.y);
    const std::vector<SurfaceSample> samples = surfaceSamples(scene, spacing, around);
    // Each sample's visibility is its own work: judged on the worker pool, gathered in order.
    std::vector<std::uint8_t> kept(samples.size(), 0);
    internal::parallelForEach(samples.size(), [&](std::size_t i) {
        const SurfaceSample& s = samples[i];
        if (!box.contains(vector3<double>(s.point[0], s.point[1], s.point[2]))) {
            return;
        }
        int seen = 0;
        for (std::size_t v = 0; v < views.size() && seen < 2; ++v) {
            seen += seenBy(scene, *views[v], s.point, kSeenTolerance) ? 1 : 0;
        }
        kept[i] = seen >= 2 ? 1 : 0;
    });
    std::vector<vector3<double>> out;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        if (kept[i] != 0) {
            out.emplace_back(samples[i].point[0], samples[i].point[1], samples[i].point[2]);
        }
    }
    return out;
}

// A textured model (world frame) rendered for `view` against the view's own rendering, with the
// colour comparison's defaults (edges and depth steps left out).
inline ColourComparison scoreTexture(const MeshModel& model, const RenderedScene& scene,
                                     const RenderedView& view) {
    Calibration cal;
    cal.type = Calibration::frame;
    cal.width = static_cast<std::uint64_t>(scene.width);
    cal.height = static_cast<std::uint64_t>(scene.height);
    cal.f = scene.focal;
    cal.cx = scene.cx - 0.5 * scene.width;
    cal.cy = scene.cy - 0.5 * scene.height;
    Matrix4x4 pose = Matrix4x4::identity();  // camera to world: the rotation's transpose
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            pose(i, j) = view.rotation[3 * j + i];
        }
        pose(i, 3) = view.centre[i];
    }
    return compareRenderWithPhoto(model, pose, cal, view.path, ColourComparisonOptions());
}

// Points on the faces of a mesh about `spacing` apart: each face cut into k x k similar
// triangles (k from its longest edge), one point at the centroid of each.
inline std::vector<vector3<double>> meshSurfacePoints(const Mesh& mesh, double spacing) {
    std::vector<vector3<double>> out;
    for (const Mesh::Face& f : mesh.faces) {
        vector3<double> c[3];
        for (int k = 0; k < 3; ++k) {
            const vector3<float>& p = mesh.vertices.at(f.v[k]).position;
            c[k] = vector3<double>(p.x, p.y, p.z);
        }
        const double longest =
            std::max({(c[1] - c[0]).norm(), (c[2] - c[1]).norm(), (c[0] - c[2]).norm()});
        const int n = std::clamp(static_cast<int>(std::ceil(longest / spacing)), 1, 64);
        for (int i = 0; i < n; ++i) {
            for (int j = 0; i + j < n; ++j) {
                // Upright sub-triangle (i, j), and the inverted one beside it when there is room.
                const double a = (i + 1.0 / 3) / n, b = (j + 1.0 / 3) / n;
                out.push_back(c[0] + (c[1] - c[0]) * a + (c[2] - c[0]) * b);
                if (i + j + 1 < n) {
                    const double a2 = (i + 2.0 / 3) / n, b2 = (j + 2.0 / 3) / n;
                    out.push_back(c[0] + (c[1] - c[0]) * a2 + (c[2] - c[0]) * b2);
                }
            }
        }
    }
    return out;
}

}  // namespace orb::testing
