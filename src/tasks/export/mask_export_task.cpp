/*
 * Writes a frame's masks to image files in two passes over one camera list: the first works out
 * and registers the output names, the second loads pixels and saves. The list comes from
 * exportedCameras, which frameOutputs uses too, so announced and written names rest on the same
 * cameras and positions. The outputs vector ties the passes together: its slot i belongs to camera
 * i and stays empty when that camera has no mask. A whole-chunk run checks the chunk first and
 * then hands over to the base class.
 */
#include "tasks/export/mask_export_task.h"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <vector>

#include "document/components/masks.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/photo.h"
#include "document/model/photo_files.h"
#include "foundation/exceptions.h"
#include "foundation/log.h"
#include "image/core/image.h"
#include "image/processing/image_file_helpers.h"
#include "tasks/editing_tasks.h"
#include "tasks/export/internal/export_support.h"
#include "tasks/output_paths.h"

namespace orb {

namespace {

// The photo's path for messages; the camera's label when it has no photo.
std::string maskSourceName(const Camera& camera) {
    // Messages are built from this on failure paths too, so a missing photo must not be
    // dereferenced here.
    const std::shared_ptr<Photo> photo = camera.photo(0);
    return photo ? photo->path() : camera.base()->label();
}

}  // namespace

void TaskExportMasks::visitParams(ParamVisitor& v) {
    // The bounds span the whole type, so no number is refused: 1 selects the RGBA output, and 0, 2
    // or -5 all give the plain mask.
    v.integer("file_type", fileType, std::numeric_limits<std::int32_t>::min(),
              std::numeric_limits<std::int32_t>::max());
    visitSinglePath(v, "path", path);
    v.keySet("cameras", cameras);
}

// The null test comes first, so a null chunk gives false instead of being dereferenced;
// applyToChunk relies on that for its own null case.
bool TaskExportMasks::isApplicableToChunk(const std::shared_ptr<Chunk>& chunk) const {
    return chunk && chunk->frameCount() != 0 && chunk->cameraCount() != 0 && chunk->hasMasks();
}

void TaskExportMasks::applyToChunk(const std::shared_ptr<Chunk>& chunk,
                                   const ProgressCallback& progress) {
    if (!isApplicableToChunk(chunk)) {
        throw std::runtime_error(kNoMasks);  // a run that wrote nothing is no success
    }
    // Runs after the check above, so the chunk is known to be non-null here.
    internal::refuseSharedFrameOutput(chunk, "path", path);
    AbstractTask::applyToChunk(chunk, progress);
}

std::vector<std::shared_ptr<Camera>> TaskExportMasks::exportedCameras(
    const std::shared_ptr<Frame>& frame) const {
    const std::shared_ptr<Chunk> chunk = frame->chunk();
    if (!chunk) {
        throw null_chunk();
    }
    // An empty key set stands for every camera of the chunk, not for none. Keys the frame lacks
    // yield no entry, so the result can be empty.
    return frame->camerasByKeys(cameras.empty() ? chunk->cameraKeys() : cameras);
}

std::vector<TaskOutput> TaskExportMasks::frameOutputs(const std::shared_ptr<Frame>& frame) const {
    std::vector<TaskOutput> files;
    if (!frame) {
        return files;
    }
    const std::vector<std::shared_ptr<Camera>> list = exportedCameras(frame);
    // The position i counts cameras without a mask as well. applyToFrame passes the same i for the
    // same camera; numbering only the masked ones in one of the two places would make the names
    // differ.
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (list[i]->mask(0)) {
            files.push_back(
                {"path", cameraOutputPath(path, list[i], i, "path"), cameraObject(*list[i])});
        }
    }
    return files;
}

void TaskExportMasks::applyToFrame(const std::shared_ptr<Frame>& frame,
                                   const ProgressCallback& progress) {
    validateParams();
    if (!frame) {
        throw null_frame();
    }
    const std::shared_ptr<Chunk> chunk = frame->chunk();
    if (!chunk) {
        throw null_chunk();
    }
    const std::vector<std::shared_ptr<Camera>> list = exportedCameras(frame);
    // Every output first: nothing is written when one of them is refused.
    std::vector<std::string> outputs(list.size());
    std::vector<OutputPlace> places;
    internal::OutputNames names(frame);
    // Mask presence alone decides here; no pixels are loaded yet, so an unreadable mask or a size
    // mismatch shows up only in the second loop, after earlier cameras may have been saved.
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (list[i]->mask(0)) {
            places.push_back(cameraOutputPlace(path, list[i], i, "path"));
            // Names are registered one after another, so a second camera that resolves to a name
            // already taken is refused here. Storing at i, not appending, keeps outputs aligned
            // with list.
            outputs[i] = names.add(places.back().path(), "path");
        }
    }
    // all_of is also true for an empty list, so the chunk decides: if it has masks elsewhere, the
    // run goes on and writes nothing; if it has none, it fails.
    if (std::all_of(outputs.begin(), outputs.end(),
                    [](const std::string& o) { return o.empty(); }) &&
        !isApplicableToChunk(chunk)) {
        // Nothing of the chunk can be written: a run that wrote nothing is no success.
        throw std::runtime_error(kNoMasks);
    }
    // Waits until each name has been accepted, so a refused template leaves no new folders behind.
    for (const OutputPlace& place : places) {
        place.makeFolders();
    }
    progress.setStatus("Exporting masks...");
    const double n = static_cast<double>(list.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
        // Counts cameras, masked or not: with four cameras the third starts at 2 * 100 / 4 = 50.
        // An empty list never gets here, so n is not zero in the division.
        progress.setProgress(static_cast<double>(i) * 100 / n);
        const Camera& camera = *list[i];
        const std::shared_ptr<Mask> mask = camera.mask(0);
        if (!mask) {
            logOut() << "No mask for image: " << maskSourceName(camera) << std::endl;
            continue;
        }
        typed_image<unsigned char> image = mask->image();
        // A mask that exists but yields no pixels ends the run, unlike a camera with no mask,
        // which is skipped above.
        if (image.empty()) {
            throw std::runtime_error("Can't load mask: " + maskSourceName(camera));
        }
        if (fileType == 1) {
            const typed_image<unsigned char> rgba =
                camera.image(ChannelLayout(ChannelLayout::kRGBA), false, false);
            if (rgba.empty()) {
                const std::shared_ptr<Photo> photo = camera.photo(0);
                throw std::runtime_error(photo ? photo->loadFailureMessage()
                                               : "Can't load image: " + maskSourceName(camera));
            }
            // The loops below index both images with the same x and y, so the sizes must agree: a
            // 3 x 3 mask for a 4 x 3 photo is refused.
            if (rgba.width != image.width || rgba.height != image.height) {
                throw std::runtime_error("Image size mismatch: " + maskSourceName(camera));
            }
            // A new image: the photo's pixels may be shared with the photo's own cache.
            typed_image<unsigned char> out(rgba.width, rgba.height, 4);
            for (std::size_t y = 0; y < image.height; ++y) {
                for (std::size_t x = 0; x < image.width; ++x) {
                    for (int k = 0; k < 3; ++k) {
                        out.at(x, y, k) = rgba.at(x, y, k);
                    }
                    // The mask value replaces the photo's own alpha and is copied unscaled, so a
                    // mask value of 70 becomes alpha 70.
                    out.at(x, y, 3) = image.at(x, y, 0);
                }
            }
            // Names the fourth channel as alpha before the image is handed to the writer.
            out.setChannelLayout(ChannelLayout(ChannelLayout::kRGBA));
            image = out;
        }
        if (!saveImage(outputs[i], Image(image))) {
            throw std::runtime_error("Can't save image: " + outputs[i]);
        }
    }
    progress.setProgress(100);
}

}  // namespace orb
