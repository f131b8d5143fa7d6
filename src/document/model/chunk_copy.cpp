// Copying chunks, frames and cameras between chunks.

#include <map>

#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/camera_group.h"
#include "document/model/chunk.h"
#include "document/model/document_signals.h"
#include "document/model/frame.h"
#include "document/model/internal/meta_support.h"
#include "document/model/notification_block.h"
#include "document/model/photo.h"
#include "document/model/sensor.h"

namespace orb {

namespace {

// Two sensors match when their labels and all compared plane 0 settings agree; further planes are
// not looked at. The cheap fields are compared first and the calibrations last.
bool sameSensor(const Sensor& s, const Sensor& t) {
    if (s.type(0) != t.type(0) || s.width(0) != t.width(0) || s.height(0) != t.height(0) ||
        !(s.focalLength(0) == t.focalLength(0)) || s.pixelSize(0) != t.pixelSize(0) ||
        s.label() != t.label() || s.hasUserCalibration(0) != t.hasUserCalibration(0) ||
        s.isFixed(0) != t.isFixed(0)) {
        return false;
    }
    if (calibrationDiffers(s.initialCalibration(0), t.initialCalibration(0))) {
        return false;
    }
    // The flags are already known to be equal here, so either both sensors have a user calibration
    // and the two are compared, or neither has one and the sensors match.
    return !s.hasUserCalibration(0) ||
           !calibrationDiffers(s.userCalibration(0), t.userCalibration(0));
}

}  // namespace

void Chunk::copyCamerasTo(const KeySet& cameraKeys, const std::shared_ptr<Chunk>& target,
                          const std::shared_ptr<CameraGroup>& group) const {
    if (cameraKeys.empty() || !target) {
        return;
    }
    const auto sources = camerasByKeys(cameraKeys);
    if (sources.empty()) {
        return;
    }
    // Only a target without cameras takes over this chunk's coordinate system. The test has to
    // come before the loop, because the first camera added would make the count nonzero.
    if (target->cameraCount() == 0) {
        target->setCrs(frameBase_->crs());
    }
    {
        // Holds back the target's own announcements while frames, sensors and cameras are added
        // one by one; the single call after this scope stands in for them.
        NotificationBlock<Chunk> blockTarget(*target);
        const std::size_t n = frameCount();
        // Frames are paired by position, not by key. With 3 frames here and 1 in the target, 2 are
        // added; with 5 in the target, the last 2 get the new cameras but no photos, masks or
        // thumbnails from here.
        while (target->frameCount() < n) {
            (void)target->addFrame();  // the target's next key is free
        }
        for (const auto& src : sources) {
            auto s = src->sensor();
            std::shared_ptr<Sensor> sensor;
            if (s) {
                // The target's list is read again for each camera, so a sensor added for an
                // earlier camera can be matched by a later one instead of being added twice. A
                // source camera without a sensor skips this and its copy gets an empty sensor
                // pointer.
                for (const auto& t : target->sensors()) {
                    if (sameSensor(*s, *t)) {
                        sensor = t;
                        break;
                    }
                }
                if (!sensor) {
                    sensor = target->addSensor();
                    NotificationBlock<Sensor> blockSensor(*sensor);
                    sensor->setSize(s->width(0), s->height(0), 0);
                    sensor->setLabel(s->label());
                    sensor->setType(s->type(0), 0);
                    sensor->setPixelSize(s->pixelSize(0), 0);
                    sensor->setFocalLength(s->focalLength(0), 0);
                    sensor->setFixed(s->isFixed(0), 0);
                    if (s->hasUserCalibration(0)) {
                        sensor->setUserCalibration(s->userCalibration(0), 0);
                    }
                }
            }
            // The new camera takes the target's next key, which may differ from the source's.
            // Every look-up below therefore uses src->key on this chunk's side and camera->key on
            // the target's. No transform is copied.
            auto camera = target->addCamera();
            {
                NotificationBlock<CameraBase> blockCamera(*camera);
                camera->setLabel(src->label());
                camera->setEnabled(src->enabled());
                camera->setSensor(sensor);
                camera->setMeta(internal::copyMetaData(src->meta()));
                camera->setReference(src->reference());
                camera->setGroup(group);
            }
            for (std::size_t j = 0; j < n; ++j) {
                auto sf = frameAt(j);
                auto tf = target->frameAt(j);
                if (!sf || !tf) {
                    continue;
                }
                auto sc = sf->cameraByKey(src->key);
                auto tc = tf->cameraByKey(camera->key);
                if (!sc || !tc) {
                    continue;
                }
                // The target frame gets a copy of the photo, so the two chunks do not share one
                // photo object.
                if (auto photo = sc->photo(0)) {
                    tc->setPhoto(photo->copy(), 0);
                }
                if (auto mask = sc->maskCopy(0)) {
                    tc->setMask(mask, 0);
                }
                auto st = sf->thumbnails<ThumbnailsSlot>();
                auto tt = tf->thumbnails<ThumbnailsSlot>();
                // A thumbnail is copied only if both frames have a thumbnails component; none is
                // created here for a target frame that lacks it.
                if (st && tt) {
                    if (auto thumb = st->thumbnail(src->key, 0)) {
                        tt->setThumbnail(camera->key, 0, st->copyThumbnail(thumb));
                    }
                }
            }
        }
        // Sorting while still blocked keeps its camera code from being announced separately.
        target->sortCameras();
    }
    // Has to follow the end of the block, or this announcement would be suppressed too.
    target->notifyModified(kChunkSensors | kChunkCameras);
}

void Chunk::copyCamerasWithGroupsTo(const KeySet& groupKeys,
                                    const std::shared_ptr<Chunk>& target) const {
    if (groupKeys.empty() || !target) {
        return;
    }
    // One pass over the cameras sorts them by group, so the loop below need not search them again
    // for each group.
    std::map<EntityKey, KeySet> members;
    for (const auto& c : cameras()) {
        auto g = c->group();
        if (g && groupKeys.count(g->key)) {
            members[g->key].insert(c->key);
        }
    }
    for (const auto& src : cameraGroupsByKeys(groupKeys)) {
        auto group = target->addCameraGroup();
        group->setLabel(src->label());
        group->setType(src->type());
        group->setSelected(src->selected());
        auto it = members.find(src->key);
        // A group without cameras has no entry here and is still created in the target, empty.
        if (it != members.end()) {
            copyCamerasTo(it->second, target, group);
        }
    }
}

// The path, the selected flag and the current frame index are not carried over.
std::shared_ptr<Chunk> Chunk::copyFrames(const KeySet& frameKeys) const {
    auto copy = Chunk::create();
    copy->nextSensorKey_ = nextSensorKey_.load();
    copy->nextCameraGroupKey_ = nextCameraGroupKey_.load();
    copy->nextCameraKey_ = nextCameraKey_.load();
    copy->nextMarkerKey_ = nextMarkerKey_.load();
    copy->nextScalebarKey_ = nextScalebarKey_.load();
    copy->nextFrameKey_ = nextFrameKey_.load();
    {
        // The label is read under this chunk's mutex before the copy's is locked, so the two are
        // never held together. Writing the member directly also avoids an announcement.
        const std::string label = this->label();
        std::lock_guard<std::mutex> lock(copy->mutex_);
        copy->label_ = label;
    }
    copy->enabled_ = enabled_.load();
    {
        auto meta = internal::copyMetaData(this->meta());
        std::lock_guard<std::mutex> lock(copy->mutex_);
        copy->meta_ = std::move(meta);
    }
    {
        NotificationBlock<Chunk> block(*copy);
        // Has to precede the frames: addFrameWithKey makes an entity for every chunk-level one,
        // which frame->copyFrom can then fill from the frame with the same key.
        copy->frameBase_->copyFrom(*frameBase_);
        for (const auto& source : framesByKeys(frameKeys)) {
            auto frame = copy->addFrameWithKey(source->key);
            if (frame) {
                frame->copyFrom(*source);
            }
        }
    }
    copy->modified_ = true;
    return copy;
}

std::shared_ptr<Chunk> Chunk::copy() const {
    return copyFrames(frameKeys());
}

}  // namespace orb
