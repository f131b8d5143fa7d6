// Writing undistorted copies of a frame's photos under a file-name template.

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/frame.h"
#include "document/model/photo.h"
#include "document/model/photo_files.h"
#include "foundation/exceptions.h"
#include "foundation/output_path_guard.h"
#include "image/core/image_format.h"
#include "image/core/image_tag.h"
#include "image/formats/image_io.h"
#include "tasks/editing_tasks.h"
#include "tasks/marker_undistort.h"
#include "tasks/output_paths.h"

namespace orb {

namespace {

// One camera's output, checked before anything is written.
struct UndistortJob {
    std::shared_ptr<Camera> camera;
    std::shared_ptr<Photo> photo;
    std::string output;
    Calibration calibration;
    std::size_t width = 0, height = 0;
};

std::string undistortCameraLabel(const Camera& camera) {
    return camera.base() ? camera.base()->label() : std::string();
}

}  // namespace

std::vector<std::shared_ptr<Camera>> TaskUndistortPhotos::camerasToUndistort(
    const Frame& frame) const {
    return frame.camerasByKeys(cameras.empty() ? frame.enabledCameraKeys() : cameras);
}

std::vector<TaskOutput> TaskUndistortPhotos::frameOutputs(
    const std::shared_ptr<Frame>& frame) const {
    std::vector<TaskOutput> files;
    if (!frame) {
        return files;
    }
    const std::vector<std::shared_ptr<Camera>> list = camerasToUndistort(*frame);
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (list[i]->photo(0)) {
            files.push_back(
                {"path", cameraOutputPath(path, list[i], i, "path"), cameraObject(*list[i])});
        }
    }
    return files;
}

void TaskUndistortPhotos::applyToFrame(const std::shared_ptr<Frame>& frame,
                                       const ProgressCallback& progress) {
    validateParams();
    if (!frame) {
        throw null_frame();
    }
    const std::vector<std::shared_ptr<Camera>> list = camerasToUndistort(*frame);
    if (list.empty()) {
        return;
    }
    // No output may land on a photo of the frame or of the chunk's other frames in memory, on
    // any plane, nor on another camera's output.
    OutputPathGuard outputs(projectGuardedPaths(frame));
    const UndistortSettings settings{fixPrincipalPoint, fixPixelAspect};
    std::vector<UndistortJob> jobs;
    std::vector<OutputPlace> places;
    for (std::size_t i = 0; i < list.size(); ++i) {
        UndistortJob job;
        job.camera = list[i];
        job.photo = list[i]->photo(0);
        if (!job.photo) {
            continue;
        }
        const std::string label = undistortCameraLabel(*job.camera);
        places.push_back(cameraOutputPlace(path, job.camera, i, "path"));
        job.output = places.back().path();
        std::string other;
        switch (outputs.claim(job.output, other)) {
            case OutputPathGuard::Clash::Input:
                throw task_parameter_error("path", "the output \"" + job.output + "\" of camera " +
                                                       label + " is the photo \"" + other + "\"");
            case OutputPathGuard::Clash::Project:
                throw task_parameter_error("path", "the output \"" + job.output + "\" of camera " +
                                                       label +
                                                       " would write over the project's own "
                                                       "files (\"" +
                                                       other + "\")");
            case OutputPathGuard::Clash::Output:
                throw task_parameter_error("path", "camera " + label + " would be written to \"" +
                                                       job.output + "\" like another camera");
            case OutputPathGuard::Clash::None:
                break;
        }
        const std::shared_ptr<CameraBase>& base = job.camera->base();
        job.calibration = base->calibration(0);
        job.width = static_cast<std::size_t>(base->width(0));
        job.height = static_cast<std::size_t>(base->height(0));
        try {
            (void)undistortionMap(job.calibration, job.width, job.height, settings);
        } catch (const std::runtime_error& e) {
            throw std::runtime_error("Camera " + label + ": " + e.what());
        }
        // A file of another size is refused before any copy is written; the read below checks
        // again, and photos held in memory there only.
        if (job.photo->data().empty()) {
            const ImageInfo header = job.photo->readHeader();
            job.camera->requireSensorSize(0, header.width, header.height);
        }
        jobs.push_back(std::move(job));
    }
    for (const OutputPlace& place : places) {
        place.makeFolders();
    }
    progress.setStatus("Undistorting photos...");
    const double n = static_cast<double>(jobs.size());
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        progress.setProgress(static_cast<double>(i) * 100 / n);
        const UndistortJob& job = jobs[i];
        // A copy written as OpenEXR keeps the light an OpenEXR photo holds; any other holds the
        // photo's colours, as Photo::image reads them.
        Image photo;
        TagMap tags;
        if (imageFormatFromExtension(job.output) == ImageFormat::EXR) {
            TagMap stored;
            photo = job.photo->storedImage(ChannelLayout(), &stored);
            job.camera->requireSensorSize(0, photo.width, photo.height);
            // The light's primaries and white go with it: the copy means the same colours.
            if (const auto c = stored.find(ImageTagChromaticities); c != stored.end()) {
                tags[ImageTagChromaticities] = c->second;
            }
        } else {
            photo = job.camera->planeImage(0, ChannelLayout());
        }
        if (photo.empty()) {
            throw std::runtime_error("Can't open image: " + job.photo->path());
        }
        const Image undistorted =
            undistortPhoto(photo, job.calibration, job.width, job.height, settings);
        if (undistorted.empty()) {
            throw null_image();
        }
        tags[ImageTagJpegQuality] = Variant(99);
        // Into OpenEXR, a photo's 8- or 16-bit codes go as their light: read back as a photo, the
        // copy gives the codes again.
        tags[ImageTagPhotoColors] = Variant(1);
        if (!writeImageFile(job.output, ImageFormat::None, undistorted, tags)) {
            throw std::runtime_error("Can't save image: " + job.output);
        }
    }
    progress.setProgress(100);
}

}  // namespace orb
