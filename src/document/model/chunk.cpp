/*
 * Keeps a chunk as two stores held in step: a FrameBase with the shared tables of sensors, camera
 * groups, cameras, markers and scalebars, and an ordered list of frames that mirror its cameras,
 * markers and scalebars under the same keys. Adding, removing or reordering entries changes both
 * and ends in markAndNotify, which marks the chunk modified and emits a signal unless signals are
 * blocked. The mutex guards the frame list and its key map, the owner link, label, path, meta data
 * and folder lists, and is released before frames are loaded or listeners called. Frames load on
 * first access through the loading getters. Folders of removed frames are only queued, and saveTo
 * deletes them once the chunk has been written.
 */
#include "document/model/chunk.h"
#include "document/model/document_root.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/camera_group.h"
#include "document/model/color_transform.h"
#include "document/model/document_signals.h"
#include "document/model/frame.h"
#include "document/model/frame_base.h"
#include "document/model/internal/archive_read.h"
#include "document/model/internal/meta_support.h"
#include "document/model/marker.h"
#include "document/model/project_storage.h"
#include "document/model/scalebar.h"
#include "document/model/sensor.h"
#include "foundation/file_utils.h"
#include "foundation/path_confinement.h"
#include "foundation/utf8.h"

namespace orb {

ChunkOwner::~ChunkOwner() = default;

// The default for an owner without a path of its own; documentPath still returns true for such an
// owner, with an empty string.
std::string ChunkOwner::path() const {
    return {};
}
DocumentRoot::~DocumentRoot() = default;

// An empty owner and key -1 give a standalone chunk, the same state that detach leaves behind.
std::shared_ptr<Chunk> Chunk::create() {
    return createInDocument({}, -1);
}

// Construction takes two steps because the FrameBase needs a shared pointer to the chunk, which
// does not exist yet inside the constructor. Build chunks through here or create: the constructor
// alone does not set frameBase_, and the table methods use it unchecked.
std::shared_ptr<Chunk> Chunk::createInDocument(const std::weak_ptr<ChunkOwner>& owner,
                                               std::int32_t key) {
    auto chunk = std::make_shared<Chunk>(owner, key);
    chunk->frameBase_ = FrameBase::create(chunk);
    return chunk;
}

// A membership exists only when the owner is alive at this point; a standalone chunk gets one
// later, from attach.
Chunk::Chunk(const std::weak_ptr<ChunkOwner>& owner, std::int32_t key)
    : meta_(internal::newMetaData()),
      key_(key),
      owner_(owner),
      membership_(owner.expired() ? nullptr : std::make_shared<ChunkMembership>()) {}

// Only folders still listed are deleted. A successful saveTo empties the list, so data that has
// become part of a saved project outlives the object.
Chunk::~Chunk() {
    for (const std::string& folder : foldersRemovedOnDestruction_) {
        (void)removeDirectoryTree(folder);  // best effort: nothing to report to at destruction
    }
}

// Moving straight from one owner to another is allowed: the old membership is ended as removed
// first, since others may still hold it through membership(). The new one starts with the current
// label, so both agree from the beginning.
void Chunk::attach(const std::weak_ptr<ChunkOwner>& owner, std::int32_t key) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (membership_) {
        membership_->end(ChunkDeparture::removed);
    }
    owner_ = owner;
    key_ = key;
    membership_ = std::make_shared<ChunkMembership>(label_);
}

// The membership is ended before it is let go, so that whoever still shares it learns how the
// chunk left. On a chunk without an owner this changes nothing but the key, which becomes -1.
void Chunk::detach(ChunkDeparture how) {
    std::lock_guard<std::mutex> lock(mutex_);
    owner_.reset();
    key_ = -1;
    if (membership_) {
        membership_->end(how);
        membership_.reset();
    }
}

std::shared_ptr<ChunkMembership> Chunk::membership() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return membership_;
}

// The owner is called after the mutex is released, so it may call back into the chunk without
// deadlock. The result is 0 both for the first chunk and for one without an owner; inDocument
// tells the two apart.
std::size_t Chunk::index() const {
    std::shared_ptr<ChunkOwner> owner;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        owner = owner_.lock();
    }
    return owner ? owner->chunkIndex(key_) : 0;
}

std::shared_ptr<ChunkOwner> Chunk::owner() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return owner_.lock();
}

bool Chunk::inDocument() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return !owner_.expired();
}

// Returns false and leaves the argument untouched when there is no live owner.
bool Chunk::documentPath(std::string& path) const {
    std::shared_ptr<ChunkOwner> owner;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        owner = owner_.lock();
    }
    if (!owner) {
        return false;
    }
    path = owner->path();
    return true;
}

std::string Chunk::label() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return label_;
}

// Label and membership label change under one lock, so no reader of the chunk sees them differ
// midway. The signal waits until the lock is gone, because a listener that calls label() would
// block on the non-recursive mutex.
void Chunk::setLabel(const std::string& label) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        label_ = label;
        if (membership_) {
            membership_->setLabel(label);
        }
    }
    markAndNotify(kChunkLabel);
}

std::string Chunk::path() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return path_;
}

// Changes only where the chunk is said to be stored: it neither marks the chunk modified nor
// notifies.
void Chunk::setPath(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    path_ = path;
}

// Takes the mutex through path(), so it must not be called while that mutex is held.
std::string Chunk::directory() const {
    return directoryName(path());
}

// The exchange sets the flag and yields the old value in one atomic step. If two threads enable a
// disabled chunk at once, one sees false and notifies, the other sees true and returns.
void Chunk::setEnabled(bool enabled) {
    if (enabled_.exchange(enabled) == enabled) {
        return;
    }
    markModified();
    notifyEnabled();
}

// Unlike setEnabled, a change of selection does not mark the chunk modified.
void Chunk::setSelected(bool selected) {
    if (selected_.exchange(selected) == selected) {
        return;
    }
    notifySelected();
}

void Chunk::notifyModified(std::uint32_t code) {
    if (!blocked_) {
        chunkModifiedSignal.emit(this, code);
    }
}

void Chunk::notifyEnabled() {
    if (!blocked_) {
        chunkEnabledSignal.emit(this);
    }
}

void Chunk::notifySelected() {
    if (!blocked_) {
        chunkSelectedSignal.emit(this);
    }
}

// The modified mark is requested first and regardless of blocked_, which silences only the signal.
// Changes made while signals are blocked are therefore still marked for saving.
void Chunk::markAndNotify(std::uint32_t code) {
    markModified();
    notifyModified(code);
}

std::shared_ptr<MetaData> Chunk::meta() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return meta_;
}

void Chunk::setMeta(const std::shared_ptr<MetaData>& meta) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        meta_ = meta;
    }
    markAndNotify(kChunkMeta);
}

// Each frame is asked before the result so far is looked at, so no frame is skipped once one has
// answered yes. frames() loads whatever is not loaded, so the first call may be slow.
bool Chunk::isModified() const {
    bool any = modified_;
    for (const auto& frame : frames()) {
        any = frame->isModified() != 0 || any;
    }
    return any;
}

// Starting from 1 keeps the sum above zero for a chunk without frames. Two frames weighing 10 and
// 20 give 31.
std::uint64_t Chunk::saveWorkload() const {
    std::uint64_t sum = 1;
    for (const auto& frame : frames()) {
        sum += frame->saveWorkload();
    }
    return sum;
}

// A second call on a loaded chunk returns at once. The chunk must already be held by a shared
// pointer, or shared_from_this throws.
void Chunk::load(const ProgressCallback& progress) {
    (void)progress;  // the reader reports nothing
    if (loaded_) {
        return;
    }
    auto self = shared_from_this();
    auto storage = projectStorage();
    // With no storage the read callback returns false, so that case is handled just like a failed
    // read.
    internal::readArchive([&] { return storage && storage->readChunk(self); },
                          [this] {
                              // Once this has run, neither the destructor nor a later save deletes
                              // a folder that was queued before it.
                              std::lock_guard<std::mutex> lock(mutex_);
                              foldersRemovedOnDestruction_.clear();
                              foldersRemovedAfterSaving_.clear();
                          },
                          [this] { return path(); });
}

// The order matters: the chunk is written first, then the folder queues are taken, the undo is
// registered, and only then are folders handed over for removal. If writing fails, both queues
// stay as they were and nothing is removed.
bool Chunk::saveTo(const std::string& path, const ProgressCallback& progress) {
    auto self = shared_from_this();
    auto storage = projectStorage();
    if (!storage || !storage->writeChunk(self, path, progress)) {
        return false;
    }
    std::vector<std::string> removed;
    std::vector<std::string> unsaved;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Swapping empties both lists in one locked step. A folder queued by another thread after
        // this point stays for the next save, and the folders in the second list are no longer
        // deleted by the destructor.
        removed.swap(foldersRemovedAfterSaving_);
        unsaved.swap(foldersRemovedOnDestruction_);
    }
    // A save given up leaves those folders the chunk's again: the removals it queued go with it.
    storage->undoIfSaveFails(path, [weak = weak_from_this(), removed, unsaved] {
        // The weak pointer keeps a pending undo from prolonging the chunk's life; if the chunk is
        // gone there is nothing to restore. The folders are appended, not assigned, so entries
        // queued since the save are kept.
        if (const auto chunk = weak.lock()) {
            std::lock_guard<std::mutex> lock(chunk->mutex_);
            auto& later = chunk->foldersRemovedAfterSaving_;
            later.insert(later.end(), removed.begin(), removed.end());
            auto& onDestruction = chunk->foldersRemovedOnDestruction_;
            onDestruction.insert(onDestruction.end(), unsaved.begin(), unsaved.end());
        }
    });
    const std::string root = projectFolder();
    // The parameter hides the member function, hence the explicit this. It is the chunk's stored
    // path that counts here, and it may differ from the path just written to.
    const std::string own = this->path();
    // Only the paths of the frames are needed, so none is loaded for this.
    const auto live = framesNoLoad();
    for (const std::string& folder : removed) {
        // Frame paths come from the project file: only folders inside both the project and this
        // chunk's own folder go, and never one that still holds this chunk's archive or a
        // remaining frame's.
        const bool inUse = isInsideFolder(own, folder) ||
                           std::any_of(live.begin(), live.end(), [&](const auto& frame) {
                               return isInsideFolder(frame->path(), folder);
                           });
        // With the project in /p and the archive at /p/1/chunk.zip, the folder /p/1/4 goes if no
        // remaining frame lives there. /p/2/0 stays because it is outside the chunk's folder, and
        // /p/1 stays because it holds the archive.
        if (isInsideFolder(folder, root) && isInsideFolder(folder, directory()) && !inUse) {
            storage->removeObsoleteFolder(folder);
        }
    }
    return true;
}

bool Chunk::save(const ProgressCallback& progress) {
    return saveTo(path(), progress);
}

// Works on a copy: the components of this chunk's frames are written for the copy's frames,
// matched by key, and the copy is returned with its path set. The first failed write ends it with
// null, and files written up to then are left in place. With an empty path no folder is made and
// each frame gets an empty path.
std::shared_ptr<Chunk> Chunk::saveFrames(const std::string& path,
                                         const ProgressCallback& progress) const {
    auto target = copy();
    const auto targetFrames = target->frames();
    // The work is the writing of this chunk's components, so the source frames weigh it.
    std::vector<std::shared_ptr<Frame>> sources;
    std::vector<std::uint64_t> weights;
    std::uint64_t total = 0;
    for (const auto& frame : targetFrames) {
        // The lookup gives null if the frame has left this chunk since the copy was taken. Such a
        // frame still counts in the total but is skipped in the writing loop, so the three lists
        // keep matching indices.
        auto source = frameByKey(frame->key);
        const std::uint64_t w = source ? source->saveWorkload() : frame->saveWorkload();
        sources.push_back(source);
        weights.push_back(w);
        total += w;
    }
    const std::string folder = directoryName(path);
    if (!path.empty() && !folder.empty()) {
        (void)makeDirectory(folder);  // may exist; a real failure shows when a component is written
    }
    std::uint64_t done = 0;
    for (std::size_t i = 0; i < targetFrames.size(); ++i) {
        // Each frame gets a share of the progress equal to its weight: weights 10 and 30 give the
        // ranges 0 to 25 and 25 to 100. A total of zero would divide by zero, so every frame then
        // spans 0 to 100.
        const double from = total == 0 ? 0.0 : 100.0 * double(done) / double(total);
        done += weights[i];
        const double to = total == 0 ? 100.0 : 100.0 * double(done) / double(total);
        if (!sources[i]) {
            continue;
        }
        ProgressAdaptor sub(progress, from, to);
        std::string framePath;
        if (!path.empty()) {
            // For the path /out/chunk.zip and frame key 3 this gives /out/3/frame.zip. Keys are
            // unique within a chunk, so no two frames share a folder.
            framePath =
                folder + "/" + std::to_string(std::uint32_t(targetFrames[i]->key)) + "/frame.zip";
            (void)makeDirectory(directoryName(framePath));  // may exist; see above
        }
        if (!sources[i]->saveComponentsTo(framePath, targetFrames[i], sub)) {
            return nullptr;
        }
        sub.setProgress(100);
    }
    target->setPath(path);
    return target;
}

// The cast tells a document root from other kinds of owner. Without a root, or while its data path
// is empty, the chunk's own directory stands in, and the two folder checks in saveTo then become
// one and the same.
std::string Chunk::projectFolder() const {
    std::shared_ptr<ChunkOwner> owner;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        owner = owner_.lock();
    }
    if (auto document = std::dynamic_pointer_cast<DocumentRoot>(owner)) {
        const std::string data = document->dataPath();
        if (!data.empty()) {
            return directoryName(data);
        }
    }
    return directory();
}

std::vector<std::string> Chunk::foldersRemovedOnDestruction() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return foldersRemovedOnDestruction_;
}

std::vector<std::string> Chunk::foldersRemovedAfterSaving() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return foldersRemovedAfterSaving_;
}

void Chunk::addFolderRemovedOnDestruction(const std::string& folder) {
    std::lock_guard<std::mutex> lock(mutex_);
    foldersRemovedOnDestruction_.push_back(folder);
}

// --- Frames ---

std::size_t Chunk::frameCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return frames_.size();
}

// An unknown key gives the frame count, an index for which frameAt returns null.
std::size_t Chunk::frameIndex(EntityKey frameKey) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (std::size_t i = 0; i < frames_.size(); ++i) {
        if (frames_[i]->key == frameKey) {
            return i;
        }
    }
    return frames_.size();
}

// The keys come in frame order, which frameKeys does not convey.
std::vector<EntityKey> Chunk::frameKeyList() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<EntityKey> out;
    for (const auto& f : frames_) {
        out.push_back(f->key);
    }
    return out;
}

KeySet Chunk::frameKeys() const {
    std::lock_guard<std::mutex> lock(mutex_);
    KeySet out;
    for (const auto& kv : frameMap_) {
        // The end position is just a hint: it spares the search when keys arrive in ascending
        // order, and the result is right either way.
        out.insert(out.end(), kv.first);
    }
    return out;
}

// Indices past the end are ignored, so the result can be smaller than the request.
KeySet Chunk::frameKeysAt(const std::set<std::size_t>& indices) const {
    std::lock_guard<std::mutex> lock(mutex_);
    KeySet out;
    for (std::size_t i : indices) {
        if (i < frames_.size()) {
            out.insert(frames_[i]->key);
        }
    }
    return out;
}

// Hands out a copy of the list, so callers can walk it without the lock while frames are added or
// removed. The frames themselves are shared and may still be unloaded.
std::vector<std::shared_ptr<Frame>> Chunk::framesNoLoad() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return frames_;
}

namespace {

// Loads on demand and passes null through. Callers release the chunk's mutex first, so a slow load
// does not hold up others who need the chunk.
std::shared_ptr<Frame> loaded(std::shared_ptr<Frame> frame) {
    if (frame && !frame->isLoaded()) {
        const ProgressCallback silent;
        frame->load(silent);
    }
    return frame;
}

}  // namespace

std::shared_ptr<Frame> Chunk::frameAt(std::size_t index) const {
    std::shared_ptr<Frame> frame;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (index < frames_.size()) {
            frame = frames_[index];
        }
    }
    return loaded(frame);
}

// The stored index may lie past the end, as in a chunk without frames; frameAt then returns null,
// so check the result.
std::shared_ptr<Frame> Chunk::currentFrame() const {
    return frameAt(currentFrame_);
}

// The index is not compared with the frame count. Setting the current value again neither marks
// nor notifies.
void Chunk::setCurrentFrame(std::size_t index) {
    if (currentFrame_.exchange(index) == index) {
        return;
    }
    markAndNotify(kChunkCurrentFrame);
}

std::shared_ptr<Frame> Chunk::frameByKey(EntityKey key) const {
    std::shared_ptr<Frame> frame;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = frameMap_.find(key);
        if (it != frameMap_.end()) {
            frame = it->second;
        }
    }
    return loaded(frame);
}

std::vector<std::shared_ptr<Frame>> Chunk::frames() const {
    auto list = framesNoLoad();
    for (auto& f : list) {
        // The return value can be dropped because the frame is loaded in place and the list
        // already points to it.
        loaded(f);
    }
    return list;
}

// The result follows the order of the key set, not the frame order, and unknown keys are left out
// without notice.
std::vector<std::shared_ptr<Frame>> Chunk::framesByKeysNoLoad(const KeySet& keys) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::shared_ptr<Frame>> out;
    for (EntityKey k : keys) {
        auto it = frameMap_.find(k);
        if (it != frameMap_.end()) {
            out.push_back(it->second);
        }
    }
    return out;
}

std::vector<std::shared_ptr<Frame>> Chunk::framesByKeys(const KeySet& keys) const {
    auto list = framesByKeysNoLoad(keys);
    for (auto& f : list) {
        loaded(f);
    }
    return list;
}

// List and map are emptied under one lock so that they keep describing the same frames. The key
// counters are not reset, no folder is queued for removal, and no signal is sent from here.
void Chunk::clear() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        frames_.clear();
        frameMap_.clear();
    }
    frameBase_->clear();
}

// More than one frame means false even if each is a pair. The null check covers a current index
// that does not point at the single frame.
bool Chunk::isStereoPair() const {
    if (frameCount() != 1) {
        return false;
    }
    auto frame = currentFrame();
    return frame && frame->isStereoPair();
}

// --- Settings ---

void Chunk::setCrs(const CoordinateSystem& crs) {
    // Listeners receive the transform code for a new coordinate system too, so that code means
    // either may have changed.
    frameBase_->setCrs(crs);
    markAndNotify(kChunkTransform);
}

void Chunk::setTransform(const ChunkTransform& transform) {
    frameBase_->setTransform(transform);
    markAndNotify(kChunkTransform);
}

void Chunk::resetTransform() {
    frameBase_->resetTransform();
    markAndNotify(kChunkTransform);
}

void Chunk::setRegion(const Region& region) {
    frameBase_->setRegion(region);
    markAndNotify(kChunkRegion);
}

void Chunk::clearRegion() {
    frameBase_->clearRegion();
    markAndNotify(kChunkRegion);
}

void Chunk::setMasterChannel(std::int32_t channel) {
    frameBase_->setMasterChannel(channel);
    markAndNotify(kChunkMasterChannel);
}

void Chunk::setImageBrightness(double factor) {
    frameBase_->setImageBrightness(factor);
    markAndNotify(kChunkImageBrightness);
}

void Chunk::setRasterTransform(const std::shared_ptr<ColorTransform>& t) {
    frameBase_->setRasterTransform(t);
    markAndNotify(kChunkRasterTransform);
}

void Chunk::setCirCalibration(const std::shared_ptr<CirCalibration>& c) {
    // Shares its code with setRasterTransform, so a listener must read both values again.
    frameBase_->setCirCalibration(c);
    markAndNotify(kChunkRasterTransform);
}

// Marks the chunk modified but sends no signal, unlike the setters above.
void Chunk::setAccuracies(const Accuracies& accuracies) {
    frameBase_->setAccuracies(accuracies);
    markModified();
}

// --- Queries ---

#define ORB_CHUNK_TABLE(Type, Count, At, ByKey, List, Keys)  \
    std::size_t Chunk::Count() const {                       \
        return frameBase_->Count();                          \
    }                                                        \
    std::shared_ptr<Type> Chunk::At(std::size_t i) const {   \
        return frameBase_->At(i);                            \
    }                                                        \
    std::shared_ptr<Type> Chunk::ByKey(EntityKey k) const {  \
        return frameBase_->ByKey(k);                         \
    }                                                        \
    std::vector<std::shared_ptr<Type>> Chunk::List() const { \
        return frameBase_->List();                           \
    }                                                        \
    KeySet Chunk::Keys() const {                             \
        return frameBase_->Keys();                           \
    }

// Each use generates five methods that forward to the FrameBase method of the same name; this one
// gives sensorCount, sensorAt, sensorByKey, sensors and sensorKeys. They do not touch the frames,
// so they load nothing.
ORB_CHUNK_TABLE(Sensor, sensorCount, sensorAt, sensorByKey, sensors, sensorKeys)
ORB_CHUNK_TABLE(CameraGroup, cameraGroupCount, cameraGroupAt, cameraGroupByKey, cameraGroups,
                cameraGroupKeys)
ORB_CHUNK_TABLE(CameraBase, cameraCount, cameraAt, cameraByKey, cameras, cameraKeys)
ORB_CHUNK_TABLE(MarkerBase, markerCount, markerAt, markerByKey, markers, markerKeys)
ORB_CHUNK_TABLE(ScalebarBase, scalebarCount, scalebarAt, scalebarByKey, scalebars, scalebarKeys)

#undef ORB_CHUNK_TABLE

std::vector<std::shared_ptr<CameraBase>> Chunk::camerasByKeys(const KeySet& keys) const {
    return frameBase_->camerasByKeys(keys);
}
std::vector<std::shared_ptr<CameraGroup>> Chunk::cameraGroupsByKeys(const KeySet& keys) const {
    return frameBase_->cameraGroupsByKeys(keys);
}
KeySet Chunk::stationKeys() const {
    return frameBase_->stationKeys();
}
KeySet Chunk::selectedCameraKeys() const {
    return frameBase_->selectedCameraKeys();
}
KeySet Chunk::enabledCameraKeys() const {
    return frameBase_->enabledCameraKeys();
}
KeySet Chunk::alignedCameraKeys() const {
    return frameBase_->alignedCameraKeys();
}
std::size_t Chunk::alignedCameraCount() const {
    return frameBase_->alignedCameraCount();
}

// Stops at the first camera or marker with a reference location; markers are looked at only when
// no camera has one.
bool Chunk::holdsReferenceLocation() const {
    for (const auto& camera : cameras()) {
        if (camera->reference().hasLocation) {
            return true;
        }
    }
    for (const auto& marker : markers()) {
        if (marker->reference().hasLocation) {
            return true;
        }
    }
    return false;
}

// --- Creation ---

void Chunk::raise(std::atomic<EntityKey>& counter, EntityKey key) {
    // The counter must end up above every key in use. Key 7 raises a counter of 3 to 8, while key
    // 2 leaves a counter of 8 alone. The largest key stays as it is instead of overflowing.
    const EntityKey next = key == std::numeric_limits<EntityKey>::max() ? key : key + 1;
    EntityKey cur = counter.load();
    // A failed exchange reloads cur, so the loop compares again with the newest value and stops
    // once another thread has raised the counter far enough. The counter is thus never lowered
    // here.
    while (cur < next && !counter.compare_exchange_weak(cur, next)) {
    }
}

// Sensors live only in the FrameBase, so no frame has to be updated. If the FrameBase returns
// null, neither the counter nor the listeners are touched.
std::shared_ptr<Sensor> Chunk::addSensorWithKey(EntityKey key) {
    auto sensor = frameBase_->makeSensor(key);
    if (!sensor) {
        return nullptr;
    }
    raise(nextSensorKey_, key);
    markAndNotify(kChunkSensors);
    return sensor;
}

std::shared_ptr<CameraGroup> Chunk::addCameraGroupWithKey(EntityKey key) {
    auto group = frameBase_->makeCameraGroup(key);
    if (!group) {
        return nullptr;
    }
    raise(nextCameraGroupKey_, key);
    markAndNotify(kChunkCameraGroups);
    return group;
}

// Shared path for entries that frames mirror: the FrameBase creates the entry, then each frame
// receives the same object, and one signal follows when all are in step. A null from make ends it
// before the counter or a frame has changed.
template <class Make, class Insert>
auto Chunk::addEverywhere(std::atomic<EntityKey>& counter, EntityKey key, std::uint32_t code,
                          Make make, Insert insert) -> decltype(make()) {
    const auto all = frames();  // loaded before anything changes
    auto entity = make();
    if (!entity) {
        return nullptr;
    }
    raise(counter, key);
    for (const auto& f : all) {
        (void)insert(*f, entity);  // the frames mirror the FrameBase: the key is free
    }
    markAndNotify(code);
    return entity;
}

std::shared_ptr<CameraBase> Chunk::addCameraWithKey(EntityKey key) {
    return addEverywhere(
        nextCameraKey_, key, kChunkCameras, [&] { return frameBase_->makeCamera(key); },
        [](Frame& f, const auto& camera) { return f.insertCamera(camera); });
}

std::shared_ptr<MarkerBase> Chunk::addMarkerWithKey(EntityKey key) {
    return addEverywhere(
        nextMarkerKey_, key, kChunkMarkers, [&] { return frameBase_->makeMarker(key); },
        [](Frame& f, const auto& marker) { return f.insertMarker(marker); });
}

std::shared_ptr<ScalebarBase> Chunk::addMarkerScalebarWithKey(
    EntityKey key, const std::shared_ptr<MarkerBase>& a, const std::shared_ptr<MarkerBase>& b) {
    return addEverywhere(
        nextScalebarKey_, key, kChunkScalebars,
        [&] { return frameBase_->makeMarkerScalebar(key, a, b); },
        [&](Frame& f, const auto& bar) { return f.insertMarkerScalebar(bar, a, b); });
}

// Camera and marker scalebars draw keys from the same counter because they share one table.
std::shared_ptr<ScalebarBase> Chunk::addCameraScalebarWithKey(
    EntityKey key, const std::shared_ptr<CameraBase>& a, const std::shared_ptr<CameraBase>& b) {
    return addEverywhere(
        nextScalebarKey_, key, kChunkScalebars,
        [&] { return frameBase_->makeCameraScalebar(key, a, b); },
        [&](Frame& f, const auto& bar) { return f.insertCameraScalebar(bar, a, b); });
}

std::shared_ptr<Sensor> Chunk::addSensor() {
    // The increment has already moved the counter past this key, so the later raise finds nothing
    // to do. It matters for keys that callers choose themselves.
    return addSensorWithKey(nextSensorKey_++);
}

std::shared_ptr<CameraGroup> Chunk::addCameraGroup() {
    const EntityKey key = nextCameraGroupKey_++;
    auto group = addCameraGroupWithKey(key);
    if (group) {
        // Labels count from 1, so key 0 becomes "Group 1". The key is widened to 64 bits before
        // the 1 is added.
        group->setLabel("Group " + std::to_string(std::uint64_t(key) + 1));
    }
    return group;
}

std::shared_ptr<CameraBase> Chunk::addCamera() {
    return addCameraWithKey(nextCameraKey_++);
}

std::shared_ptr<MarkerBase> Chunk::addMarker() {
    const EntityKey key = nextMarkerKey_++;
    auto marker = addMarkerWithKey(key);
    if (!marker) {
        return nullptr;
    }
    // The FrameBase keeps the "point " numbers in step with the table: no scan of the labels.
    const long long largest = frameBase_->largestPointLabelNumber();
    // If the largest number is 7, the new marker becomes "point 8"; gaps below it are not filled.
    // At the top of the range the number repeats instead of overflowing.
    const long long next = largest == std::numeric_limits<long long>::max() ? largest : largest + 1;
    marker->setLabel("point " + std::to_string(next));
    return marker;
}

std::shared_ptr<ScalebarBase> Chunk::addMarkerScalebar(const std::shared_ptr<MarkerBase>& a,
                                                       const std::shared_ptr<MarkerBase>& b) {
    auto bar = addMarkerScalebarWithKey(nextScalebarKey_++, a, b);
    if (bar) {
        // Ends labelled "point 1" and "point 2" give "point 1_point 2"; a null end contributes an
        // empty half.
        bar->setLabel((a ? a->label() : "") + "_" + (b ? b->label() : ""));
    }
    return bar;
}

std::shared_ptr<ScalebarBase> Chunk::addCameraScalebar(const std::shared_ptr<CameraBase>& a,
                                                       const std::shared_ptr<CameraBase>& b) {
    auto bar = addCameraScalebarWithKey(nextScalebarKey_++, a, b);
    if (bar) {
        bar->setLabel((a ? a->label() : "") + "_" + (b ? b->label() : ""));
    }
    return bar;
}

// Returns null for a key already in use, leaving the chunk unchanged. Otherwise the frame is
// registered first and then filled from the FrameBase, so it mirrors the same cameras, markers and
// scalebars as its siblings.
std::shared_ptr<Frame> Chunk::addFrameWithKey(EntityKey key) {
    auto frame = Frame::create(frameBase_, key);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The check and both insertions share one lock, so two threads cannot register the same
        // key, and list and map hold the same frames.
        if (frameMap_.count(key) != 0) {
            return nullptr;
        }
        frames_.push_back(frame);
        frameMap_.emplace(key, frame);
    }
    raise(nextFrameKey_, key);
    for (const auto& c : frameBase_->cameras()) {
        (void)frame->insertCamera(c);  // a new frame holds no key yet
    }
    for (const auto& m : frameBase_->markers()) {
        (void)frame->insertMarker(m);  // a new frame holds no key yet
    }
    // Scalebars come last because they join markers or cameras, which the frame has received by
    // now. A bar is inserted only if both of its ends are present and of the same kind.
    for (const auto& s : frameBase_->scalebars()) {
        auto m0 = s->point0Marker();
        auto m1 = s->point1Marker();
        auto c0 = s->point0Camera();
        auto c1 = s->point1Camera();
        if (m0 && m1) {
            (void)frame->insertMarkerScalebar(s, m0, m1);  // a new frame holds no key yet
        } else if (c0 && c1) {
            (void)frame->insertCameraScalebar(s, c0, c1);  // a new frame holds no key yet
        }
    }
    frame->resetThumbnails();
    markAndNotify(kChunkFrames);
    return frame;
}

std::shared_ptr<Frame> Chunk::addFrame() {
    return addFrameWithKey(nextFrameKey_++);
}

// --- Removal ---

void Chunk::removeScalebars(const KeySet& keys) {
    for (const auto& f : frames()) {
        f->removeScalebars(keys);
    }
    frameBase_->removeScalebars(keys);
    markAndNotify(kChunkScalebars);
}

void Chunk::removeMarkers(const KeySet& keys) {
    // Scalebars that end at a removed marker must go first, or they would refer to a marker no
    // longer in the tables. Removing marker 2 takes the bar between 1 and 2 with it, and listeners
    // hear of the scalebars before the markers.
    KeySet bars;
    for (const auto& s : scalebars()) {
        auto m0 = s->point0Marker();
        auto m1 = s->point1Marker();
        if ((m0 && keys.count(m0->key)) || (m1 && keys.count(m1->key))) {
            bars.insert(s->key);
        }
    }
    if (!bars.empty()) {
        removeScalebars(bars);
    }
    for (const auto& f : frames()) {
        f->removeMarkers(keys);
    }
    frameBase_->removeMarkers(keys);
    markAndNotify(kChunkMarkers);
}

void Chunk::removeAllMarkers() {
    removeMarkers(markerKeys());
}

void Chunk::removeCameras(const KeySet& keys, const ProgressCallback& progress) {
    // The same rule as for markers: a bar goes if either of its cameras does.
    KeySet bars;
    for (const auto& s : scalebars()) {
        auto c0 = s->point0Camera();
        auto c1 = s->point1Camera();
        if ((c0 && keys.count(c0->key)) || (c1 && keys.count(c1->key))) {
            bars.insert(s->key);
        }
    }
    if (!bars.empty()) {
        removeScalebars(bars);
    }
    const auto all = frames();
    const double n = double(all.size());
    for (std::size_t i = 0; i < all.size(); ++i) {
        // Frames share the progress evenly: the third of four covers 50 to 75. With no frames the
        // loop does not run, so the division by zero is never reached.
        ProgressAdaptor sub(progress, 100.0 * double(i) / n, 100.0 * double(i + 1) / n);
        all[i]->removeCameraProjections(keys, sub);
    }
    frameBase_->removeCameras(keys);
    markAndNotify(kChunkCameras);
}

void Chunk::removeCameraGroups(const KeySet& keys) {
    // Removing a group removes the cameras in it, and through removeCameras their scalebars too.
    // To keep the cameras, take them out of the group first.
    KeySet cams;
    for (const auto& c : cameras()) {
        auto g = c->group();
        if (g && keys.count(g->key)) {
            cams.insert(c->key);
        }
    }
    if (!cams.empty()) {
        removeCameras(cams, ProgressCallback());
    }
    frameBase_->removeCameraGroups(keys);
    markAndNotify(kChunkCameraGroups);
}

void Chunk::removeSensors(const KeySet& keys) {
    // No camera may keep pointing at a removed sensor: such cameras are left without one.
    bool detached = false;
    for (const auto& c : cameras()) {
        auto s = c->sensor();
        if (s && keys.count(s->key)) {
            c->setSensor(nullptr);
            detached = true;
        }
    }
    frameBase_->removeSensors(keys);
    // The codes are combined as bits, so one signal reports both changes, and cameras are
    // mentioned only if one of them lost its sensor.
    markAndNotify(detached ? kChunkSensors | kChunkCameras : kChunkSensors);
}

void Chunk::removeFrames(const KeySet& keys) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (EntityKey k : keys) {
            auto it = frameMap_.find(k);
            if (it == frameMap_.end()) {
                continue;
            }
            // The folder is read before the erase, which invalidates the iterator. It is queued
            // and not deleted now, since the project on disk may still refer to it until the next
            // successful save. An empty name means there is nothing to queue.
            const std::string folder = it->second->directory();
            if (!folder.empty()) {
                foldersRemovedAfterSaving_.push_back(folder);
            }
            frameMap_.erase(it);
        }
        std::erase_if(frames_, [&](const std::shared_ptr<Frame>& f) { return keys.count(f->key); });
    }
    // The old index may no longer fit the shortened list, so the first frame becomes current, even
    // if the former one is still there. This runs outside the lock because it may call listeners.
    setCurrentFrame(0);
    markAndNotify(kChunkFrames);
}

void Chunk::removeSensor(EntityKey key) {
    removeSensors({key});
}
void Chunk::removeCameraGroup(EntityKey key) {
    removeCameraGroups({key});
}
void Chunk::removeCamera(EntityKey key) {
    removeCameras({key}, ProgressCallback());
}
void Chunk::removeMarker(EntityKey key) {
    removeMarkers({key});
}
void Chunk::removeScalebar(EntityKey key) {
    removeScalebars({key});
}
void Chunk::removeFrame(EntityKey key) {
    removeFrames({key});
}

// --- Other camera operations ---

void Chunk::setCamerasEnabled(const KeySet& keys, bool enabled) {
    frameBase_->setCamerasEnabled(keys, enabled);
}

void Chunk::resetAlignment() {
    frameBase_->resetAlignment();
}

void Chunk::resetCameraTransforms(const KeySet& keys, const ProgressCallback& progress) {
    // Without this return an empty request would still load every frame and clean up its point
    // cloud.
    if (keys.empty()) {
        return;
    }
    // The transforms are reset before the loop below, so that each cleanup works on the new state
    // of the cameras.
    for (const auto& c : camerasByKeys(keys)) {
        c->resetTransform();
    }
    const auto all = frames();
    const double n = double(all.size());
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (auto points = all[i]->pointCloud<PointCloudSlot>()) {
            ProgressAdaptor sub(progress, 100.0 * double(i) / n, 100.0 * double(i + 1) / n);
            points->cleanup(sub);
        }
    }
}

// --- Ordering ---

bool Chunk::reorderEverywhere(bool (FrameBase::*reorderBase)(const KeyOrder&),
                              bool (Frame::*reorderFrame)(const KeyOrder&), const KeyOrder& order,
                              std::uint32_t code) {
    // Frames are loaded before the order changes. The FrameBase then decides whether the order is
    // acceptable; if it refuses, no frame has been reordered and no signal is sent.
    const auto all = frames();
    // The get() is needed because standard smart pointers have no ->* operator for calling through
    // a member pointer.
    if (!(frameBase_.get()->*reorderBase)(order)) {
        return false;
    }
    for (const auto& f : all) {
        (void)(f.get()->*reorderFrame)(order);  // frames mirror the FrameBase: the order fits
    }
    markAndNotify(code);
    return true;
}

bool Chunk::reorderCameras(const KeyOrder& order) {
    return reorderEverywhere(&FrameBase::reorderCameras, &Frame::reorderCameras, order,
                             kChunkCameras);
}

bool Chunk::reorderMarkers(const KeyOrder& order) {
    return reorderEverywhere(&FrameBase::reorderMarkers, &Frame::reorderMarkers, order,
                             kChunkMarkers);
}

bool Chunk::reorderScalebars(const KeyOrder& order) {
    return reorderEverywhere(&FrameBase::reorderScalebars, &Frame::reorderScalebars, order,
                             kChunkScalebars);
}

namespace {

// Labels are copied once up front, so the comparison sees fixed text even if a label changes
// during the sort. Equal labels keep their present order: keys 5, 6, 7 labelled b, a, a come out
// as 6, 7, 5.
template <class T>
KeyOrder sortedByLabel(const std::vector<std::shared_ptr<T>>& list) {
    std::vector<std::pair<std::string, EntityKey>> items;
    items.reserve(list.size());
    for (const auto& e : list) {
        items.emplace_back(e->label(), e->key);
    }
    std::stable_sort(items.begin(), items.end(), [](const auto& a, const auto& b) {
        return naturalCompare(a.first.c_str(), b.first.c_str()) < 0;
    });
    KeyOrder order;
    order.reserve(items.size());
    for (const auto& it : items) {
        order.push_back(it.second);
    }
    return order;
}

}  // namespace

void Chunk::sortCameras() {
    (void)reorderCameras(sortedByLabel(cameras()));
}  // a permutation
void Chunk::sortMarkers() {
    (void)reorderMarkers(sortedByLabel(markers()));
}  // a permutation
void Chunk::sortScalebars() {
    (void)reorderScalebars(sortedByLabel(scalebars()));  // a permutation
}

// --- Components across frames ---

void Chunk::removeShapes() {
    // Frames without an orthomosaic lose just their shapes; in the others its patches are cleared
    // first.
    for (const auto& f : frames()) {
        if (auto o = f->orthomosaic<OrthomosaicSlot>()) {
            o->clearPatches();
        }
        f->removeShapes();
    }
}

void Chunk::removeThumbnails() {
    for (const auto& f : frames()) {
        f->resetThumbnails();
    }
}

// Generates a method that calls the frame method of the same name on each frame. As it goes
// through frames(), unloaded frames are loaded first.
#define ORB_CHUNK_REMOVE(Name)           \
    void Chunk::remove##Name() {         \
        for (const auto& f : frames()) { \
            f->remove##Name();           \
        }                                \
    }
ORB_CHUNK_REMOVE(Contours)
ORB_CHUNK_REMOVE(Orthomosaic)
ORB_CHUNK_REMOVE(Elevation)
ORB_CHUNK_REMOVE(PointCloud)
ORB_CHUNK_REMOVE(TiledModel)
ORB_CHUNK_REMOVE(Model)
ORB_CHUNK_REMOVE(DenseCloud)
ORB_CHUNK_REMOVE(DepthMaps)
ORB_CHUNK_REMOVE(Masks)
#undef ORB_CHUNK_REMOVE

#define ORB_CHUNK_HAS(Name)              \
    bool Chunk::has##Name() const {      \
        for (const auto& f : frames()) { \
            if (f->has##Name()) {        \
                return true;             \
            }                            \
        }                                \
        return false;                    \
    }
ORB_CHUNK_HAS(TiledModel)
ORB_CHUNK_HAS(Orthomosaic)
ORB_CHUNK_HAS(Elevation)
ORB_CHUNK_HAS(Model)
ORB_CHUNK_HAS(DenseCloud)
ORB_CHUNK_HAS(DepthMaps)
ORB_CHUNK_HAS(PointCloud)
ORB_CHUNK_HAS(Masks)
#undef ORB_CHUNK_HAS

bool hasCompleteTransform(const Chunk* chunk) {
    // The order of the tests lets callers pass a null chunk, or one without a FrameBase, and get
    // false.
    return chunk != nullptr && chunk->frameBase() != nullptr &&
           chunk->frameBase()->transform().isComplete();
}

}  // namespace orb
