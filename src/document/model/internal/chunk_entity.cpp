/*
 * Holds the state that chunk-level markers and scale bars share, and passes changes on. A setter
 * stores its value under the mutex, lets go of it, then marks the chunk modified and, for label
 * and reference, emits the signal of its kind. The chunk is reached through a weak link to the
 * FrameBase, so an entity that outlives it still works and simply marks nothing. The overloads
 * below choose the signal by the type of the entity.
 */
#include "document/model/internal/chunk_entity.h"

#include <type_traits>

#include "document/model/chunk.h"
#include "document/model/document_signals.h"
#include "document/model/frame_base.h"
#include "document/model/internal/meta_support.h"
#include "document/model/marker.h"
#include "document/model/scalebar.h"

namespace orb::internal {

namespace {

// The parameter has no name because only its type matters: overload resolution on self() picks the
// marker or the scale bar signal at compile time.
sigslot::signal1<MarkerBase*>& modifiedSignal(MarkerBase*) {
    return markerModifiedSignal;
}
sigslot::signal1<MarkerBase*>& selectedSignal(MarkerBase*) {
    return markerSelectedSignal;
}
sigslot::signal1<ScalebarBase*>& modifiedSignal(ScalebarBase*) {
    return scalebarModifiedSignal;
}
sigslot::signal1<ScalebarBase*>& selectedSignal(ScalebarBase*) {
    return scalebarSelectedSignal;
}

}  // namespace

template <class Self, class Reference>
ChunkEntity<Self, Reference>::ChunkEntity(const std::shared_ptr<FrameBase>& frameBase)
    : meta_(newMetaData()), frameBase_(frameBase) {}

template <class Self, class Reference>
ChunkEntity<Self, Reference>::~ChunkEntity() = default;

template <class Self, class Reference>
std::string ChunkEntity<Self, Reference>::label() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return label_;
}

template <class Self, class Reference>
void ChunkEntity<Self, Reference>::labelChanged() {
    // Under this entity's mutex, so that the FrameBase hears one marker's labels in order.
    if constexpr (std::is_same_v<Self, MarkerBase>) {
        if (auto fb = frameBase_.lock()) {
            fb->markerLabelChanged(*self(), label_);
        }
    }
}

template <class Self, class Reference>
void ChunkEntity<Self, Reference>::setLabel(const std::string& label) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        label_ = label;
        labelChanged();
    }
    // Outside the lock, because a listener may read the label back and would deadlock on a mutex
    // that is not recursive.
    setChunkModified();
    notifyModified();
}

template <class Self, class Reference>
std::shared_ptr<MetaData> ChunkEntity<Self, Reference>::meta() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return meta_;
}

template <class Self, class Reference>
void ChunkEntity<Self, Reference>::setMeta(const std::shared_ptr<MetaData>& meta) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        meta_ = meta;
    }
    setChunkModified();
}

template <class Self, class Reference>
Reference ChunkEntity<Self, Reference>::reference() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return reference_;
}

template <class Self, class Reference>
void ChunkEntity<Self, Reference>::setReference(const Reference& reference) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        reference_ = reference;
    }
    setChunkModified();
    notifyModified();
}

template <class Self, class Reference>
void ChunkEntity<Self, Reference>::setSelected(bool selected) {
    // The exchange compares and stores in one step, so of two threads setting the same new value
    // only one announces it.
    if (selected_.exchange(selected) == selected) {
        return;
    }
    notifySelected();
}

template <class Self, class Reference>
void ChunkEntity<Self, Reference>::notifyModified() {
    // Blocking silences the signal only; the setters have stored the value and marked the chunk by
    // then.
    if (!blocked_) {
        modifiedSignal(self()).emit(self());
    }
}

template <class Self, class Reference>
void ChunkEntity<Self, Reference>::notifySelected() {
    if (!blocked_) {
        selectedSignal(self()).emit(self());
    }
}

template <class Self, class Reference>
std::shared_ptr<Chunk> ChunkEntity<Self, Reference>::chunk() const {
    auto fb = frameBase_.lock();
    return fb ? fb->chunk() : nullptr;
}

template <class Self, class Reference>
void ChunkEntity<Self, Reference>::setChunkModified() const {
    if (auto c = chunk()) {
        c->setModifiedFlag(true);
    }
}

template <class Self, class Reference>
void ChunkEntity<Self, Reference>::copyFrom(const ChunkEntity& other) {
    if (&other == this) {
        return;
    }
    // The values pass through locals so that the two mutexes are never held together; two entities
    // copying from each other at once could otherwise deadlock.
    std::string label;
    Reference ref;
    std::shared_ptr<MetaData> meta;
    {
        std::lock_guard<std::mutex> lock(other.mutex_);
        label = other.label_;
        ref = other.reference_;
        meta = other.meta_;
    }
    // Copied between the two locks, so neither entity is held up meanwhile.
    auto metaCopy = copyMetaData(meta);
    std::lock_guard<std::mutex> lock(mutex_);
    label_ = std::move(label);
    labelChanged();
    selected_ = other.selected_.load();
    reference_ = ref;
    meta_ = std::move(metaCopy);
}

// The member bodies are visible only in this source file, so a further kind of entity needs its
// own line here or it will not link.
template class ChunkEntity<MarkerBase, MarkerReference>;
template class ChunkEntity<ScalebarBase, ScalebarReference>;

}  // namespace orb::internal
