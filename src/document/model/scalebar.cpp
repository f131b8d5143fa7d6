#include "document/model/scalebar.h"

#include "document/model/chunk.h"
#include "document/model/document_signals.h"
#include "document/model/frame_base.h"
#include "document/model/internal/meta_support.h"

namespace orb {

ScalebarBase::ScalebarBase(const std::shared_ptr<FrameBase>& frameBase, EntityKey key_)
    : key(key_), meta_(internal::newMetaData()), frameBase_(frameBase) {}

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

std::string ScalebarBase::label() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return label_;
}

void ScalebarBase::setLabel(const std::string& label) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        label_ = label;
    }
    setChunkModified();
    notifyModified();
}

std::shared_ptr<MetaData> ScalebarBase::meta() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return meta_;
}

void ScalebarBase::setMeta(const std::shared_ptr<MetaData>& meta) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        meta_ = meta;
    }
    setChunkModified();
}

ScalebarReference ScalebarBase::reference() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return reference_;
}

void ScalebarBase::setReference(const ScalebarReference& reference) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        reference_ = reference;
    }
    setChunkModified();
    notifyModified();
}

void ScalebarBase::setSelected(bool selected) {
    if (selected_.exchange(selected) == selected) {
        return;
    }
    notifySelected();
}

void ScalebarBase::notifyModified() {
    if (!blocked_) {
        scalebarModifiedSignal.emit(this);
    }
}

void ScalebarBase::notifySelected() {
    if (!blocked_) {
        scalebarSelectedSignal.emit(this);
    }
}

std::shared_ptr<Chunk> ScalebarBase::chunk() const {
    auto fb = frameBase_.lock();
    return fb ? fb->chunk() : nullptr;
}

void ScalebarBase::setChunkModified() const {
    if (auto c = chunk()) {
        c->setModifiedFlag(true);
    }
}

void ScalebarBase::copyFrom(const ScalebarBase& other) {
    if (&other == this) {
        return;
    }
    std::string label;
    ScalebarReference ref;
    std::shared_ptr<MetaData> meta;
    {
        std::lock_guard<std::mutex> lock(other.mutex_);
        label = other.label_;
        ref = other.reference_;
        meta = other.meta_;
    }
    auto metaCopy = internal::copyMetaData(meta);
    std::lock_guard<std::mutex> lock(mutex_);
    label_ = std::move(label);
    selected_ = other.selected_.load();
    reference_ = ref;
    meta_ = std::move(metaCopy);
}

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
