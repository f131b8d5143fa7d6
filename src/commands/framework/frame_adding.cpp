#include "commands/framework/frame_adding.h"

#include <stdexcept>

#include "commands/framework/abstract_command.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/document_signals.h"
#include "document/model/frame.h"
#include "document/model/notification_block.h"
#include "document/model/photo.h"

namespace orb {

namespace {

bool hasMultiPageFile(const AddPhotosJob& job) {
    for (const PhotoGroup& group : job.groups) {
        for (const PhotoFile& file : group.files) {
            if (file.pages.size() >= 2) {
                return true;
            }
        }
    }
    return false;
}

// One new frame: camera i gets plane(files[i], pages[i]).
void appendFrame(NewFramesPlan& plan, const std::vector<PhotoPlane>& planes) {
    for (std::size_t i = 0; i < plan.size(); ++i) {
        plan[i].push_back(FramePlan{{planes[i]}});
    }
}

// The photos of one planned frame into the frame camera; the camera's orientation from plane 0
// when the frame is complete and it has none yet.
void fillFrameCamera(CameraBase& camera, Camera& frameCamera, const FramePlan& frame) {
    NotificationBlock<CameraBase> quiet(camera);
    bool complete = true;
    for (std::size_t j = 0; j < frame.planes.size(); ++j) {
        const PhotoPlane& plane = frame.planes[j];
        auto photo = Photo::create();
        if (photo->open(plane.path, plane.page, plane.header(), plane.times)) {
            frameCamera.setPhoto(photo, static_cast<int>(j));
        } else {
            complete = false;  // the plane stays without a photo; the frame is still added
        }
    }
    if (complete && !frame.planes.empty() && camera.orientation() == 0) {
        camera.setOrientation(frameCamera.photo(0)->orientation());
    }
}

void buildFrames(Chunk& chunk, const NewFramesPlan& plan) {
    {
        NotificationBlock<Chunk> quiet(chunk);
        const std::size_t before = chunk.frameCount();
        const std::vector<std::shared_ptr<CameraBase>> cameras = chunk.cameras();
        for (std::size_t i = 0; i < plan.size() && i < cameras.size(); ++i) {
            const std::vector<FramePlan>& frames = plan[i];
            while (chunk.frameCount() < before + frames.size()) {
                if (!chunk.addFrame()) {
                    throw std::runtime_error("Can't add frame");
                }
            }
            for (std::size_t l = 0; l < frames.size(); ++l) {
                // The frame camera of the chunk camera, by key: the one a new frame made for it.
                const std::shared_ptr<Camera> frameCamera =
                    chunk.frameAt(before + l)->cameraByKey(cameras[i]->key);
                if (frameCamera) {
                    fillFrameCamera(*cameras[i], *frameCamera, frames[l]);
                }
            }
        }
    }
    chunk.notifyModified(kChunkFrames);
}

}  // namespace

NewFramesPlan planNewFrames(const AddPhotosJob& job, std::size_t cameraCount) {
    NewFramesPlan plan(cameraCount);
    if (cameraCount == 0) {
        return {};
    }
    std::vector<PhotoPlane> planes;
    if (hasMultiPageFile(job)) {
        // One file per time step, its pages the cameras.
        for (const PhotoGroup& group : job.groups) {
            for (const PhotoFile& file : group.files) {
                if (file.pages.size() < cameraCount) {
                    continue;
                }
                planes.clear();
                for (std::size_t i = 0; i < cameraCount; ++i) {
                    planes.push_back(makePhotoPlane(file, static_cast<int>(i)));
                }
                appendFrame(plan, planes);
            }
        }
    } else {
        // One file per camera, a group per time step.
        for (const PhotoGroup& group : job.groups) {
            if (group.files.size() < cameraCount) {
                continue;
            }
            planes.clear();
            for (std::size_t i = 0; i < cameraCount; ++i) {
                planes.push_back(makePhotoPlane(group.files[i], 0));
            }
            appendFrame(plan, planes);
        }
    }
    if (plan.front().empty()) {
        return {};
    }
    return plan;
}

bool addFrameGroups(AddPhotosJob& job) {
    if (!job.chunk || job.chunk->cameraCount() == 0) {
        throw std::invalid_argument("Add Frames needs a chunk with cameras");
    }
    if (!loadPhotoGroupsShown(job)) {
        return false;
    }
    const NewFramesPlan plan = planNewFrames(job, job.chunk->cameraCount());
    // Also when what is left does not fill the cameras: the files dropped say why.
    showPhotosLeftOut(job);
    if (plan.empty()) {
        return false;
    }
    buildFrames(*job.chunk, plan);
    return true;
}

}  // namespace orb
