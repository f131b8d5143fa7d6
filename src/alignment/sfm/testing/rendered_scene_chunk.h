#pragma once

// A chunk of one frame whose cameras are views of a rendered scene, for tests and benchmarks that
// align rendered photos.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "alignment/sfm/testing/rendered_scene.h"
#include "camera/calibration.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/photo.h"
#include "document/model/sensor.h"

namespace orb::testing {

struct RenderedSceneChunk {
    std::shared_ptr<Chunk> chunk;
    std::shared_ptr<Frame> frame;
    std::vector<std::shared_ptr<Camera>> cameras;  // in the order of the views asked for
};

// The views `viewIndices` of `scene` as cameras of a new chunk, all of one frame-type sensor of
// the scene's size; with `knownIntrinsics` the scene's true calibration is given to that sensor
// and fixed, otherwise alignment calibrates it itself. Fails: std::out_of_range for an index
// past the scene's views.
inline RenderedSceneChunk renderedSceneChunk(const RenderedScene& scene,
                                             const std::vector<std::size_t>& viewIndices,
                                             bool knownIntrinsics) {
    RenderedSceneChunk out;
    out.chunk = Chunk::create();
    out.frame = out.chunk->addFrame();
    auto sensor = out.chunk->addSensor();
    Calibration cal;
    cal.type = Calibration::frame;
    cal.width = static_cast<std::uint64_t>(scene.width);
    cal.height = static_cast<std::uint64_t>(scene.height);
    cal.f = scene.focal;
    cal.cx = scene.cx - 0.5 * scene.width;  // offsets from the image centre
    cal.cy = scene.cy - 0.5 * scene.height;
    sensor->setSize(cal.width, cal.height, 0);
    if (knownIntrinsics) {
        sensor->setUserCalibration(cal, 0);
        sensor->setFixed(true, 0);
    }
    for (std::size_t index : viewIndices) {
        const RenderedView& view = scene.views.at(index);
        auto base = out.chunk->addCamera();
        base->setSensor(sensor);
        base->setLabel(view.label);
        auto camera = out.frame->cameraByKey(base->key);
        auto photo = Photo::create();
        photo->setPath(view.path);
        camera->setPhoto(photo, 0);
        out.cameras.push_back(camera);
    }
    return out;
}

}  // namespace orb::testing
