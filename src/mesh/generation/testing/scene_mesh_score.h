#pragma once

// A reconstructed mesh against a rendered scene's true surface (alignment/sfm/testing/
// rendered_scene_truth.h), in Hausdorff and Chamfer distances (surface_distance.h), within the
// part of the scene that the reconstruction can be judged on: what at least two of the views see.
//
// A fused cloud stops at the edge of its working box, where the ground runs on unseen; a Poisson
// surface closes that open sheet beyond its last points by folding it down and back under the
// whole ground, a few units below it. Those folds are guesses about what no camera saw, made by
// both reconstructions alike, and would swamp every figure. So a mesh sample counts where at
// least two views would see it, judged against the true surface: inside a vertical cylinder
// about the centre of the views' working area, in front of each of those views, inside its
// image, and not behind the true surface by more than `hiddenBeyond`; and inside the working box
// the cloud was fused in (nothing outside it was fused: the beacon floating above it is left out
// of the truth so). The folds under the ground and beyond the cylinder drop out; a mesh that
// floats above the surface, or sinks into it by less than `hiddenBeyond`, is scored. A mesh that
// sinks deeper leaves the true samples there without a near mesh point, which the other direction
// measures. True samples count by the same rule.
//
// Threads: pure functions; the distances run on the worker pool.

#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

#include "alignment/sfm/testing/rendered_scene.h"
#include "alignment/sfm/testing/rendered_scene_truth.h"
#include "document/components/mesh.h"
#include "foundation/parallel_for.h"
#include "foundation/region.h"
#include "foundation/vector.h"
#include "mesh/generation/testing/surface_distance.h"

namespace orb::testing {

// The scored part of a scene. Borrows: the views.
struct ScoredPart {
    Region box;                       // the working box, world
    double centreX = 0, centreY = 0;  // of the cylinder, world
    double radius = 8;                // of the cylinder, horizontally, world units
    std::vector<const RenderedView*> views;
    double hiddenBeyond = 0.5;  // world units along a view's axis

    // Whether `p` lies in the box and the cylinder and at least two views see it.
    bool contains(const RenderedScene& scene, const surface_distance::P3& p) const {
        if (std::hypot(p[0] - centreX, p[1] - centreY) > radius ||
            !box.contains(vector3<double>(p[0], p[1], p[2]))) {
            return false;
        }
        int seen = 0;
        for (std::size_t v = 0; v < views.size() && seen < 2; ++v) {
            seen += seenBy(scene, *views[v], p.data(), hiddenBeyond) ? 1 : 0;
        }
        return seen >= 2;
    }

    // The points of `points` that the part contains, in their order.
    std::vector<surface_distance::P3> keep(const RenderedScene& scene,
                                           const std::vector<surface_distance::P3>& points) const {
        std::vector<char> in(points.size());
        internal::parallelForEach(points.size(),
                                  [&](std::size_t i) { in[i] = contains(scene, points[i]); });
        std::vector<surface_distance::P3> out;
        for (std::size_t i = 0; i < points.size(); ++i) {
            if (in[i]) {
                out.push_back(points[i]);
            }
        }
        return out;
    }
};

// True surface samples about `spacing` apart that `part` contains.
inline std::vector<surface_distance::P3> seenTruthSamples(const RenderedScene& scene,
                                                          const ScoredPart& part, double spacing) {
    SurfaceRegion region;
    region.centreX = part.centreX;
    region.centreY = part.centreY;
    region.radius = part.radius;
    std::vector<surface_distance::P3> all;
    for (const SurfaceSample& s : surfaceSamples(scene, spacing, region)) {
        all.push_back({s.point[0], s.point[1], s.point[2]});
    }
    return part.keep(scene, all);
}

// Hausdorff and Chamfer distances between `mesh` and the true surface within `part`: its vertices
// and `meshSamples` area samples (surface_distance::surfaceSamples) that the part contains to the
// true surface, and `truth` (seenTruthSamples) to the mesh. A mesh with no sample in the part is
// infinitely far.
inline surface_distance::Distances meshAgainstScene(const Mesh& mesh, const RenderedScene& scene,
                                                    const std::vector<surface_distance::P3>& truth,
                                                    const ScoredPart& part,
                                                    std::size_t meshSamples) {
    using surface_distance::P3;
    const std::vector<P3> inside =
        part.keep(scene, surface_distance::surfaceSamples(mesh, meshSamples));
    if (inside.empty()) {
        const double inf = std::numeric_limits<double>::infinity();
        return {inf, inf};
    }
    const surface_distance::MeshDistance toMesh(mesh);
    return surface_distance::between(
        surface_distance::oneWay(inside,
                                 [&](const P3& p) { return distanceToSurface(scene, p.data()); }),
        surface_distance::oneWay(truth, [&](const P3& p) { return toMesh.distance(p); }));
}

// The acceptance rule of a reconstruction beside its peer: no worse than the peer by more than
// the share `margin` in both the Hausdorff and the Chamfer distance.
inline bool noWorseThan(const surface_distance::Distances& ours,
                        const surface_distance::Distances& peer, double margin) {
    return ours.hausdorff <= (1 + margin) * peer.hausdorff &&
           ours.chamfer <= (1 + margin) * peer.chamfer;
}

}  // namespace orb::testing
