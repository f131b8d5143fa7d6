/*
 * Stores and hands out the two ends of a scale bar at both levels, as markers or as cameras. A
 * setter replaces both ends of its kind under one lock, and a getter copies the shared pointer
 * under that lock, so a returned end stays alive after the lock is released. ScalebarBase uses the
 * mutex inherited from ChunkEntity, while Scalebar has its own. The setters neither announce
 * anything nor mark the chunk modified.
 */
#include "document/model/scalebar.h"

namespace orb {

ScalebarBase::ScalebarBase(const std::shared_ptr<FrameBase>& frameBase, EntityKey key_)
    : ChunkEntity(frameBase), key(key_) {}

// Leaves the camera ends alone. The getters lock separately, so point0Marker followed by
// point1Marker gives a matching pair as long as no setter runs in between.
void ScalebarBase::setMarkers(const std::shared_ptr<MarkerBase>& first,
                              const std::shared_ptr<MarkerBase>& second) {
    std::lock_guard<std::mutex> lock(mutex_);
    marker0_ = first;
    marker1_ = second;
}

void ScalebarBase::setCameras(const std::shared_ptr<CameraBase>& first,
                              const std::shared_ptr<CameraBase>& second) {
    std::lock_guard<std::mutex> lock(mutex_);
    camera0_ = first;
    camera1_ = second;
}

std::shared_ptr<MarkerBase> ScalebarBase::point0Marker() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return marker0_;
}

std::shared_ptr<MarkerBase> ScalebarBase::point1Marker() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return marker1_;
}

std::shared_ptr<CameraBase> ScalebarBase::point0Camera() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return camera0_;
}

std::shared_ptr<CameraBase> ScalebarBase::point1Camera() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return camera1_;
}

// base must not be null, since its key is read here. The key comes from the parameter because key
// is declared, and so initialised, before base_.
Scalebar::Scalebar(const std::weak_ptr<Frame>& frame, const std::shared_ptr<ScalebarBase>& base)
    : key(base->key), base_(base), frame_(frame) {}

void Scalebar::setMarkers(const std::shared_ptr<Marker>& first,
                          const std::shared_ptr<Marker>& second) {
    std::lock_guard<std::mutex> lock(mutex_);
    marker0_ = first;
    marker1_ = second;
}

void Scalebar::setCameras(const std::shared_ptr<Camera>& first,
                          const std::shared_ptr<Camera>& second) {
    std::lock_guard<std::mutex> lock(mutex_);
    camera0_ = first;
    camera1_ = second;
}

std::shared_ptr<Marker> Scalebar::point0Marker() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return marker0_;
}

std::shared_ptr<Marker> Scalebar::point1Marker() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return marker1_;
}

std::shared_ptr<Camera> Scalebar::point0Camera() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return camera0_;
}

std::shared_ptr<Camera> Scalebar::point1Camera() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return camera1_;
}

}  // namespace orb
