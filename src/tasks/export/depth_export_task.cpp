/*
 * Renders a model from the viewpoint of a frame's cameras and saves, per camera, up to three
 * images: the undistorted photo, the depth and the normals. One shared walk over the cameras works
 * out the output places, both for listing the files in advance and for the export itself, so the
 * two agree on names and numbering. The export runs in two passes: it first collects and registers
 * the paths of all cameras, then makes folders, renders and saves. Cameras without a transform or
 * plane produce nothing. Failures are reported by exceptions, which end the run.
 */
#include "tasks/export/depth_export_task.h"

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <tuple>
#include <vector>

#include "camera/calibration.h"
#include "document/components/depth_maps.h"
#include "document/components/mesh_model.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/photo_files.h"
#include "foundation/exceptions.h"
#include "foundation/typed_image.h"
#include "image/core/image.h"
#include "image/processing/image_file_helpers.h"
#include "image/processing/matrix_warp.h"
#include "mesh/kernels/model_render.h"
#include "tasks/editing_tasks.h"
#include "tasks/export/internal/export_support.h"
#include "tasks/output_paths.h"

namespace orb {

namespace {

// One camera's outputs, worked out before anything is written.
struct DepthJob {
    // Stays null for a camera that can't be rendered; the write loop uses that to skip the job.
    std::shared_ptr<Camera> camera;
    // A path is filled in only when its kind of image is exported, so read it under the matching
    // export flag.
    std::string diffuse, depth, normals;
};

// The calibration the model is drawn with: the lens terms of the frame and fisheye types removed.
Calibration renderCalibration(Calibration c) {
    // The parameter is a by-value copy, so the camera's own calibration is untouched. Other types
    // come back unchanged, and so do the fields not reset here.
    if (c.type == Calibration::frame || c.type == Calibration::fisheye) {
        c.k1 = c.k2 = c.k3 = c.k4 = 0;
        c.p1 = c.p2 = c.p3 = c.p4 = 0;
        c.s1 = c.s2 = 0;
        c.radiusLimit = kNoRadiusLimit;
        c.hasResidualCorrection = false;
    }
    return c;
}

// Unit normal components as bytes: truncated (c + 1) 127.5, so -1 gives 0 and 1 gives 255.
typed_image<unsigned char> normalBytes(const typed_image<float>& normals) {
    typed_image<unsigned char> out(normals.width, normals.height, 3);
    for (std::size_t y = 0; y < normals.height; ++y) {
        for (std::size_t x = 0; x < normals.width; ++x) {
            for (int k = 0; k < 3; ++k) {
                // A zero component gives 127.5 and is stored as 127, so the normal (0, 0, 1)
                // becomes the bytes 127, 127, 255.
                const float v = (normals.at(x, y, k) + 1.0f) * 127.5f;
                // The clamp has to come before the cast: a component of 1.01 gives about 256.3,
                // and converting an out-of-range float to unsigned char is undefined.
                out.at(x, y, k) = static_cast<unsigned char>(std::clamp(v, 0.0f, 255.0f));
            }
        }
    }
    out.setChannelLayout(ChannelLayout(ChannelLayout::kRGB));
    return out;
}

// Turns the false result of a save into an exception, so one failed file stops the export; files
// saved before it remain.
void saveOrFail(const std::string& path, const Image& image) {
    if (!saveImage(path, image)) {
        throw std::runtime_error("Can't save image: " + path);
    }
}

}  // namespace

// The path key strings are repeated in the checks and in the output walk below, where they also
// select the job field, so a renamed key must change in all of them.
void TaskExportDepth::visitParams(ParamVisitor& v) {
    visitSinglePath(v, "path_diffuse", pathDiffuse);
    visitSinglePath(v, "path_depth", pathDepth);
    visitSinglePath(v, "path_normals", pathNormals);
    v.flag("export_diffuse", exportDiffuse);
    v.flag("export_depth", exportDepth);
    v.flag("export_normals", exportNormals);
    v.keySet("cameras", cameras);
}

bool TaskExportDepth::isApplicableToChunk(const std::shared_ptr<Chunk>& chunk) const {
    return chunk && chunk->hasModel();
}

// Checks the patterns before the base class starts its work on the chunk. A pattern whose export
// flag is off is not checked, as nothing will be written to it.
void TaskExportDepth::applyToChunk(const std::shared_ptr<Chunk>& chunk,
                                   const ProgressCallback& progress) {
    if (exportDiffuse) {
        internal::refuseSharedFrameOutput(chunk, "path_diffuse", pathDiffuse);
    }
    if (exportDepth) {
        internal::refuseSharedFrameOutput(chunk, "path_depth", pathDepth);
    }
    if (exportNormals) {
        internal::refuseSharedFrameOutput(chunk, "path_normals", pathNormals);
    }
    AbstractTask::applyToChunk(chunk, progress);
}

// Calls take once per exported kind for each usable camera, in the order diffuse, depth, normals.
// The index passed on is the position in the list, not a count of usable cameras: with three
// cameras and the second lacking a transform, the indices are 0 and 2.
void TaskExportDepth::forEachDepthOutput(
    const std::vector<std::shared_ptr<Camera>>& list,
    const std::function<void(std::size_t, const char*, const OutputPlace&)>& take) const {
    for (std::size_t i = 0; i < list.size(); ++i) {
        const std::shared_ptr<CameraBase>& base = list[i]->base();
        if (!base->hasTransform(0) || !base->hasPlane(0)) {
            continue;  // skipped, yet counted in the file numbers
        }
        for (const auto& [exported, key, pattern] :
             {std::tuple{exportDiffuse, "path_diffuse", &pathDiffuse},
              std::tuple{exportDepth, "path_depth", &pathDepth},
              std::tuple{exportNormals, "path_normals", &pathNormals}}) {
            if (exported) {
                take(i, key, cameraOutputPlace(*pattern, list[i], i, key));
            }
        }
    }
}

// Lists the files without writing any. A null frame or one without a chunk gives an empty list
// here, whereas applyToFrame throws.
std::vector<TaskOutput> TaskExportDepth::frameOutputs(const std::shared_ptr<Frame>& frame) const {
    std::vector<TaskOutput> files;
    const std::shared_ptr<Chunk> chunk = frame ? frame->chunk() : nullptr;
    if (!chunk) {
        return files;
    }
    // An empty camera set means all cameras of the chunk. applyToFrame makes the same choice,
    // which keeps the indices, and so the file names, equal.
    const std::vector<std::shared_ptr<Camera>> list =
        frame->camerasByKeys(cameras.empty() ? chunk->cameraKeys() : cameras);
    forEachDepthOutput(list, [&](std::size_t i, const char* key, const OutputPlace& file) {
        files.push_back({key, file.path(), cameraObject(*list[i])});
    });
    return files;
}

void TaskExportDepth::applyToFrame(const std::shared_ptr<Frame>& frame,
                                   const ProgressCallback& progress) {
    validateParams();
    if (!frame) {
        throw null_frame();
    }
    const std::shared_ptr<Chunk> chunk = frame->chunk();
    if (!chunk) {
        throw null_chunk();
    }
    const std::shared_ptr<MeshModel> model = frame->model();
    if (!model) {
        throw null_model();
    }
    const std::vector<std::shared_ptr<Camera>> list =
        frame->camerasByKeys(cameras.empty() ? chunk->cameraKeys() : cameras);
    // Every output first: nothing is written when one of them is refused.
    std::vector<DepthJob> jobs(list.size());
    internal::OutputNames names(frame);
    for (std::size_t i = 0; i < list.size(); ++i) {
        const std::shared_ptr<CameraBase>& base = list[i]->base();
        // Must stay the same test as in forEachDepthOutput, or a job could have a camera without
        // paths, or paths without a camera.
        if (base->hasTransform(0) && base->hasPlane(0)) {
            jobs[i].camera = list[i];
        }
    }
    std::vector<OutputPlace> places;
    forEachDepthOutput(list, [&](std::size_t i, const char* key, const OutputPlace& file) {
        DepthJob& job = jobs[i];
        // The key is compared as a std::string, so the text decides and not the pointer's address.
        const std::string place = names.add(file.path(), key);
        (key == std::string("path_diffuse") ? job.diffuse
         : key == std::string("path_depth") ? job.depth
                                            : job.normals) = place;
        places.push_back(file);
    });
    // Runs only after all names have been accepted, so a refused name leaves no new folders
    // behind.
    for (const OutputPlace& place : places) {
        place.makeFolders();
    }
    progress.setStatus("Exporting depth...");
    // Skipped cameras count towards progress too. With an empty list this is zero, but the loop
    // that divides by it never runs.
    const double n = static_cast<double>(list.size());
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        progress.setProgress(static_cast<double>(i) * 100 / n);
        const DepthJob& job = jobs[i];
        if (!job.camera) {
            continue;
        }
        const std::shared_ptr<CameraBase>& base = job.camera->base();
        const std::size_t w = static_cast<std::size_t>(base->width(0));
        const std::size_t h = static_cast<std::size_t>(base->height(0));
        typed_image<float> depth(w, h, 1);
        typed_image<float> normals(w, h, 3);
        normals.setChannelLayout(ChannelLayout(ChannelLayout::kRGB));
        // Two calibrations are needed: the full one describes the photo as taken, the drawn one is
        // for rendering the model.
        const Calibration full = base->calibration(0);
        const Calibration drawn = renderCalibration(full);
        // The normal renderer is handed the depth buffer as well, so a single render serves both
        // images and the depth saved below comes from whichever branch ran.
        if (exportNormals) {
            renderModelNormalMap(model.get(), depth, normals, base->transform(0), drawn);
        } else {
            renderModelDepth(model.get(), depth, base->transform(0), drawn);
        }
        // Rendering counts as half of a camera's share: for the second of four cameras, progress
        // goes from 25 to 37.5 here.
        progress.setProgress((static_cast<double>(i) + 0.5) * 100 / n);
        if (exportDepth) {
            saveOrFail(job.depth,
                       Image(renderDepthImage(depth, ChannelLayout(ChannelLayout::kGray))));
        }
        if (exportDiffuse) {
            if (!job.camera->photo(0)) {
                throw null_photo();
            }
            const typed_image<unsigned char> photo =
                job.camera->image(ChannelLayout(ChannelLayout::kRGBA), false, false);
            if (photo.empty()) {
                throw null_image();
            }
            // The photo as the drawn calibration (Brown terms zero) sees it, so that it lines up
            // with the depth and normals: a fisheye keeps its angle mapping.
            const typed_image<unsigned char> ideal = removeDistortionU8(photo, full);
            if (ideal.empty()) {
                throw null_image();
            }
            saveOrFail(job.diffuse, Image(ideal));
        }
        if (exportNormals) {
            saveOrFail(job.normals, Image(normalBytes(normals)));
        }
    }
}

}  // namespace orb
