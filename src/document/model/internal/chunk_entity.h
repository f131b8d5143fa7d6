#pragma once

// What the chunk-level marker and scale bar have in common: label, selection, reference record
// and metadata, the owning FrameBase, and the blocking of notifications. Each derives from
// `ChunkEntity<Self, Reference>` and keeps its own key and extra state.
//
// Threads: label, reference and metadata are guarded by the entity's one mutex (which the derived
// class uses for its own state too); flags are atomic; listeners run after the mutex is released
// and may call back into the entity. A marker's label change reaches its FrameBase while the
// mutex is held (the FrameBase's mutex is taken after it, never before).
// Borrows: the FrameBase (weak).

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

namespace orb {
class Chunk;
class FrameBase;
class MetaData;
}  // namespace orb

namespace orb::internal {

// Defined for MarkerBase and ScalebarBase only (explicit instantiations in chunk_entity.cpp), which
// announce on their own kind's modified and selected signals.
template <class Self, class Reference>
class ChunkEntity {
  public:
    ChunkEntity(const ChunkEntity&) = delete;
    ChunkEntity& operator=(const ChunkEntity&) = delete;

    std::string label() const;
    // Assigns, marks the chunk modified, announces on the kind's modified signal.
    void setLabel(const std::string& label);
    std::shared_ptr<MetaData> meta() const;
    // Replaces the map and marks the chunk modified (a save keeps it); announces nothing.
    void setMeta(const std::shared_ptr<MetaData>& meta);
    Reference reference() const;
    // Copies the record in, marks the chunk modified, announces.
    void setReference(const Reference& reference);
    bool selected() const { return selected_; }
    // Nothing when unchanged; else stores and announces on the kind's selected signal; not
    // modified.
    void setSelected(bool selected);
    void notifyModified();
    void notifySelected();
    bool blockNotifications(bool blocked) { return blocked_.exchange(blocked); }
    bool notificationsBlocked() const { return blocked_; }
    // The owning chunk; empty once the FrameBase or chunk is gone.
    std::shared_ptr<Chunk> chunk() const;
    void setChunkModified() const;
    // Copies label, selection, reference and an independent copy of the metadata; nothing
    // announced. Locks the other entity, then (after releasing it) this one.
    void copyFrom(const ChunkEntity& other);

  protected:
    explicit ChunkEntity(const std::shared_ptr<FrameBase>& frameBase);
    ~ChunkEntity();

    mutable std::mutex mutex_;

  private:
    Self* self() { return static_cast<Self*>(this); }
    // Tells the FrameBase a marker's new label (FrameBase::markerLabelChanged); called with
    // mutex_ held. Nothing for a scale bar.
    void labelChanged();

    std::string label_;
    std::atomic<bool> selected_{false};
    Reference reference_;
    std::shared_ptr<MetaData> meta_;
    std::weak_ptr<FrameBase> frameBase_;
    std::atomic<bool> blocked_{false};
};

}  // namespace orb::internal
