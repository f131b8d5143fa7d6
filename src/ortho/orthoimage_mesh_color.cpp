// Colour correction of the photos of a mesh orthomosaic: control points on the model, their
// positions and colours in every camera plane that sees them, and the fit of one correction per
// camera through RadiometricCorrection.

#include <mutex>
#include <stdexcept>

#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/photo.h"
#include "foundation/block_pool.h"
#include "foundation/elapsed.h"
#include "foundation/exceptions.h"
#include "foundation/log.h"
#include "foundation/parallel_for.h"
#include "foundation/progress.h"
#include "ortho/orthoimage_renderer_mesh.h"

namespace orb {

// Builds one record for each plane that has a photo, in plane order. Planes without a photo are
// skipped, so an index in the list is not always the plane's number, and a camera without photos
// gives an empty list, not null. A photo that can't be loaded throws and no partial list is
// returned.
std::shared_ptr<RadiometricCorrection::ProjectionsList>
OrthoimageRendererMesh::collectCameraProjections(const std::shared_ptr<Camera>& camera,
                                                 const std::vector<vector3<float>>& points) const {
    if (!camera) {
        throw null_camera();
    }
    const CameraBase& base = *camera->base();
    if (!base.chunk()) {
        throw null_chunk();
    }
    auto records = std::make_shared<RadiometricCorrection::ProjectionsList>();
    for (int plane = 0; plane < base.planeCount(); ++plane) {
        const std::shared_ptr<Photo> photo = camera->photo(plane);
        if (!photo) {
            continue;
        }
        RadiometricCorrection::Projections record;
        // The positions of the points in this plane come first; filterImage then uses the record
        // to take the colours at them from the image.
        RadiometricCorrection::collectProjections(*camera, points, record, plane);
        const Image image = camera->planeImage(plane, photoChannelLayout(photo),
                                               static_cast<ImageDataType>(dataType));
        if (image.empty()) {
            throw std::runtime_error(photo->loadFailureMessage());
        }
        record.filterImage(image);
        records->push_back(std::move(record));
    }
    return records;
}

// Works in two halves of the progress range: 0 to 50 collects projections in parallel, 50 to 100
// fits the corrections. The renderer's own corrections are written only at the very end, so a
// failed photo or an abort leaves them as they were.
void OrthoimageRendererMesh::calculateColorCorrection(const std::shared_ptr<Frame>& frame,
                                                      const KeySet& keys,
                                                      const ProgressCallback& progress) {
    if (!frame) {
        throw null_frame();
    }
    std::vector<std::shared_ptr<Camera>> cameras;
    for (const std::shared_ptr<Camera>& camera : frame->camerasByKeys(keys)) {
        if (camera) {
            cameras.push_back(camera);
        }
    }
    const std::size_t n = cameras.size();
    RadiometricCorrection correction(channelLayout);
    std::vector<vector3<float>> points;
    RadiometricCorrection::collectControlPoints(frame, points);

    const auto start = internal::StageClock::now();
    logOut() << "analyzing " << n << " images... ";
    const ProgressAdaptor collecting(progress, 0, 50);
    ExceptionHolder holder;
    std::mutex critical;
    std::size_t finished = 0;
    internal::parallelFor(n, 1, internal::loopThreads(), [&](std::size_t i) {
        // After the first failure the cameras not yet started are passed over, without a log mark.
        if (holder.failed()) {
            return;
        }
        std::shared_ptr<RadiometricCorrection::ProjectionsList> records;
        // The exception is kept in the holder instead of leaving the loop body; records then stays
        // null, which the code below logs as a question mark.
        runCapturing(holder, [&] { records = collectCameraProjections(cameras[i], points); });
        // One lock covers the shared correction, the log, the counter and the progress callback;
        // the slow loading above runs outside it.
        const std::lock_guard<std::mutex> lock(critical);
        if (records) {
            correction.setProjections(cameras[i]->key, records);
        }
        logOut() << (records ? "*" : "?");
        ++finished;
        // The user's abort comes through here and ends the loop like any camera's failure.
        runCapturing(holder, [&] {
            // When 2 of 4 cameras are finished this reports 50, which the adaptor maps to 25
            // overall. With no cameras the body never runs, so n is not zero here.
            collecting.setProgress(static_cast<double>(finished) * 100 / static_cast<double>(n));
        });
    });
    // Raised only after the loop has ended, and before anything is estimated or stored.
    rethrowCaptured(holder);
    collecting.setProgress(100);
    logOut() << " done in " << internal::secondsSince(start) << " sec" << std::endl;

    correction.compactPointIndices();
    const ProgressAdaptor estimating(progress, 50, 100);
    correction.estimate(estimating);
    estimating.setProgress(100);
    for (const std::shared_ptr<Camera>& camera : cameras) {
        // A camera without a fitted correction keeps whatever entry the renderer already had.
        if (correction.hasCamera(camera->key)) {
            setCameraCorrection(camera->key, correction.correction(camera->key));
        }
    }
}

}  // namespace orb
