#pragma once

// The fused dense cloud of a rendered scene with known surface (alignment/sfm/testing/
// rendered_scene.h) as oriented points, for comparing surface reconstructions from it: the
// scene's rendered photos at their true poses and calibration (dense/depth/testing/
// rendered_depth_scene.h), depth maps by DepthMapBuilder as a quick run makes them (photos
// reduced 4 times, default filtering), the dense cloud by DenseCloudBuilder over the working box,
// and its finest level read back through the Poisson point stream (the points MeshBuilder would
// hand the solver) in world coordinates. The chunk has no transform, so its frame is the world's.
//
// Threads: one call at a time per process is enough; the builders run their own loops.
// Fails: `error` says which step failed (the renders missing: `unavailable` too).

#include <cstdint>
#include <exception>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "alignment/sfm/testing/rendered_scene.h"
#include "dense/building/dense_cloud_builder.h"
#include "dense/depth/depth_map_builder.h"
#include "dense/depth/testing/rendered_depth_scene.h"
#include "dense/storage/dense_cloud.h"
#include "dense/storage/dense_reader.h"
#include "foundation/progress.h"
#include "foundation/region.h"
#include "foundation/testing/log_capture.h"
#include "mesh/generation/poisson_point_stream.h"
#include "mesh/generation/testing/screened_poisson_peer.h"

namespace orb::testing {

struct FusedSceneCloud {
    RenderedScene scene;                              // the views kept (main group)
    std::vector<poisson_peer::OrientedPoint> points;  // world
    std::string error;
    bool unavailable = false;  // the renderer or its cache is missing
};

// The fused cloud of the main views of `spec` that `keep` accepts (by index among all views),
// over `box` (world).
template <class Keep>
FusedSceneCloud fusedSceneCloud(const RenderedSceneSpec& spec, Keep&& keep, const Region& box) {
    FusedSceneCloud out;
    out.scene = renderedMainViews(spec, keep);
    if (!out.scene.ok()) {
        out.error = out.scene.error;
        out.unavailable = out.scene.unavailable;
        return out;
    }
    try {
        auto c = renderedDepthChunk(out.scene, trueCalibration(out.scene));
        placeAtTruth(*c, out.scene, 0.25, 20);
        c->chunk->frameBase()->setRegion(box);
        LogCapture quiet;  // the builders' progress lines
        DepthMapBuilder depth;
        depth.settings.downscale = 4;
        depth.settings.region = box;
        depth.initDevices();
        depth.buildDepthMaps(c->frame, c->keys(), ProgressCallback());
        c->frame->setDepthMaps(depth.depthMaps);
        auto cloud = std::make_shared<DenseCloud>();
        DenseCloudBuilder builder;
        builder.region = box;
        builder.build(c->frame, depth.depthMaps.get(), cloud.get(), ProgressCallback());
        DenseReader reader;
        reader.open(cloud);
        PoissonPointStream stream(reader, reader.index().levels - 1);
        PoissonPointStream::Mapping identity;  // chunk coordinates out, nothing cut away
        identity.region = box;
        identity.inverseWidth = 1;
        identity.rnT = {1, 0, 0, 0, 1, 0, 0, 0, 1};
        identity.boxMin.fill(-std::numeric_limits<float>::max());
        identity.boxMax.fill(std::numeric_limits<float>::max());
        stream.setTransform(identity);
        stream.reset();  // the walk began before the mapping, as the solver's passes expect
        poisson_peer::OrientedPoint p;
        std::uint8_t colour[3];
        while (stream.nextPoint(p.position, p.normal, colour)) {
            out.points.push_back(p);
        }
    } catch (const std::exception& e) {
        out.error = e.what();
    }
    return out;
}

}  // namespace orb::testing
