/*
 * Keeps one frame's cameras, markers and scale bars in keyed tables and its processing products in
 * numbered slots, and tracks which product folders on disk it may delete. New entities are made
 * through the chunk, and the frame then looks up its own instance by the shared key. install() is
 * where product folders enter the unsaved and obsolete lists; saving, loading and destruction use
 * those lists up. One mutex guards the path, tables, slots and folder lists. It is not recursive,
 * so it is released before signals are emitted, components are loaded or another locking method is
 * called.
 */
#include "document/model/frame.h"

#include <algorithm>
#include <limits>
#include <mutex>
#include <vector>

#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/document_root.h"
#include "document/model/document_signals.h"
#include "document/model/frame_base.h"
#include "document/model/internal/archive_read.h"
#include "document/model/internal/meta_support.h"
#include "document/model/marker.h"
#include "document/model/photo.h"
#include "document/model/project_storage.h"
#include "document/model/scalebar.h"
#include "foundation/exceptions.h"
#include "foundation/file_utils.h"
#include "foundation/input_files.h"
#include "foundation/parallel_for.h"
#include "foundation/path_confinement.h"
#include "numeric/vector_kernels.h"

namespace orb {

namespace {

// Indexed by slot number, so the order must match the slot constants. saveComponentsTo also uses
// these names for folders and archives on disk.
const char* const kSlotNames[Frame::kSlotCount] = {
    "masks",       "thumbnails", "point_cloud", "depth_maps", "dense_cloud", "model",
    "tiled_model", "elevation",  "orthomosaic", "shapes",     "contours"};

// One bit per slot, so slot 3 gives 8. install() passes it with the modified signal to tell which
// product changed.
std::uint32_t slotCode(int slot) {
    return 1u << slot;
}

}  // namespace

const char* Frame::slotName(int slot) {
    return slot >= 0 && slot < kSlotCount ? kSlotNames[slot] : "";
}

// A frame must be owned by a shared_ptr, because loading, saving, installing and inserting call
// shared_from_this.
std::shared_ptr<Frame> Frame::create(const std::shared_ptr<FrameBase>& frameBase, EntityKey key) {
    return std::make_shared<Frame>(frameBase, key);
}

Frame::Frame(const std::shared_ptr<FrameBase>& frameBase, EntityKey key_)
    : key(key_), frameBase_(frameBase) {}

// What is still on the unsaved list belongs to products that no successful save has taken over.
// saveTo() and forgetFolders() empty that list, so folders named by a written or loaded project
// are not touched here.
Frame::~Frame() {
    for (const std::string& folder : unsavedFolders_) {
        (void)removeDirectoryTree(folder);  // best effort: the folder was never part of a save
    }
}

std::shared_ptr<Chunk> Frame::chunk() const {
    return frameBase_ ? frameBase_->chunk() : nullptr;
}

std::string Frame::path() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return path_;
}

void Frame::setPath(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    path_ = path;
}

std::string Frame::directory() const {
    return directoryName(path());
}

// The result 0 means either the first position or no chunk; a caller that must tell them apart has
// to check chunk() too.
std::size_t Frame::index() const {
    auto c = chunk();
    return c ? c->frameIndex(key) : 0;
}

// The flag is set even while signals are blocked. Code 0 marks the frame as modified without
// telling listeners.
void Frame::setModified(std::uint32_t code) {
    modified_ = true;
    if (code != 0 && !blocked_) {
        notifyModified(code);
    }
}

// Clearing the flag sends no signal, whatever the code.
void Frame::setModifiedFlag(bool modified, std::uint32_t code) {
    modified_ = modified;
    if (modified && code != 0 && !blocked_) {
        notifyModified(code);
    }
}

void Frame::notifyModified(std::uint32_t code) {
    frameModifiedSignal.emit(this, code);
}

// Sends the signal without touching the modified flag, and does nothing while signals are blocked.
void Frame::notifyModifiedUnblocked(std::uint32_t code) {
    if (!blocked_) {
        notifyModified(code);
    }
}

void Frame::load(const ProgressCallback& progress) {
    (void)progress;  // the reader reports nothing
    if (loaded_) {
        return;
    }
    auto self = shared_from_this();
    auto storage = projectStorage();
    // forgetFolders is handed over because install() lists the folder of a component it sets as
    // unsaved. A folder of the project left on that list would be deleted together with the frame.
    internal::readArchive([&] { return storage && storage->readFrame(self); },
                          [this] { forgetFolders(); }, [this] { return path(); });
}

// Writes the archive first and touches the folder lists only once that has succeeded, so a failed
// write leaves both as they were. Folders of replaced products are removed last.
bool Frame::saveTo(const std::string& path, const ProgressCallback& progress) {
    auto self = shared_from_this();
    auto storage = projectStorage();
    if (!storage || !storage->writeFrame(self, path, progress)) {
        return false;
    }
    std::vector<std::string> obsolete;
    std::vector<std::string> unsaved;
    {
        // Both lists are taken in one locked step. The unsaved folders now belong to the written
        // project and must no longer be deleted by the destructor; folders installed from here on
        // start new lists.
        std::lock_guard<std::mutex> lock(mutex_);
        obsolete.swap(obsoleteFolders_);
        unsaved.swap(unsavedFolders_);
    }
    // A save given up leaves those folders the frame's again: the removals it queued go with it.
    storage->undoIfSaveFails(path, [weak = weak_from_this(), obsolete, unsaved] {
        // The undo may run after the frame is gone, hence the weak pointer. The old entries are
        // appended rather than assigned, because install() may have queued others since the save.
        if (const auto frame = weak.lock()) {
            std::lock_guard<std::mutex> lock(frame->mutex_);
            auto& later = frame->obsoleteFolders_;
            later.insert(later.end(), obsolete.begin(), obsolete.end());
            auto& onDestruction = frame->unsavedFolders_;
            onDestruction.insert(onDestruction.end(), unsaved.begin(), unsaved.end());
        }
    });
    // The method, not the parameter of the same name: this is the frame's own archive path, and it
    // is among those that protect a folder from removal.
    std::vector<std::string> named{this->path()};
    const bool known = appendNamedArchives(named);
    const std::string root = projectFolder();
    for (const std::string& folder : obsolete) {
        // Component paths come from the project file: only folders inside both the project and
        // this frame's own folder go, and never one that still holds an archive the document
        // names (this frame's, a component's, another frame's: a frame may keep a component in
        // another's folder). While that cannot be known, none goes: a committed save of the
        // workspace sweeps the product folders nothing names once it knows.
        const bool inUse = !known || std::any_of(named.begin(), named.end(), [&](const auto& p) {
            // An empty path names no archive and must not take part in the test. For example, with
            // the archive "/p/0/model/model.zip" still named, the folder "/p/0/model" stays.
            return !p.empty() && isInsideFolder(p, folder);
        });
        // The folder must pass both location tests. With the root "/p" and the frame in "/p/0",
        // "/p/0/model" may go, but "/p/1/model" belongs to another frame's folder and stays.
        if (isInsideFolder(folder, root) && isInsideFolder(folder, directory()) && !inUse) {
            storage->removeObsoleteFolder(folder);
        }
    }
    return true;
}

// Collects the archives that the loaded parts of the document name. A result of false means the
// list is incomplete and must not be used to decide that a folder is free. The accessors used here
// do not load anything, so asking has no cost in disk reads.
bool Frame::appendNamedArchives(std::vector<std::string>& archives) const {
    const auto appendComponents = [&archives](const Frame& frame) {
        for (int slot = 0; slot < kSlotCount; ++slot) {
            if (const auto component = frame.slotNoLoad(slot)) {
                archives.push_back(component->archivePath());
            }
        }
    };
    appendComponents(*this);
    const auto own = chunk();
    // Without a chunk there are no other frames to ask, so this frame's components are the whole
    // answer.
    if (!own) {
        return true;
    }
    std::vector<std::shared_ptr<Chunk>> chunks{own};
    // When the owner is not a full document, the search is limited to this frame's own chunk.
    if (const auto document = std::dynamic_pointer_cast<DocumentRoot>(own->owner())) {
        chunks = document->chunkHandles();
    }
    for (const auto& c : chunks) {
        if (!c->isLoaded()) {
            return false;  // its description may name any archive of the project
        }
        archives.push_back(c->path());
        for (const auto& frame : c->framesNoLoad()) {
            // This frame's components were added above and its path is supplied by the caller.
            // Skipping it also keeps its own loaded state from deciding the result.
            if (frame.get() == this) {
                continue;
            }
            // The components of an unloaded frame are unknown, and one of them may lie in a folder
            // about to be removed.
            if (!frame->isLoaded()) {
                return false;
            }
            archives.push_back(frame->path());
            appendComponents(*frame);
        }
    }
    return true;
}

bool Frame::save(const ProgressCallback& progress) {
    return saveTo(path(), progress);
}

// A chunk without a project folder, or no chunk at all, makes the frame's own directory the root.
std::string Frame::projectFolder() const {
    if (auto c = chunk()) {
        const std::string folder = c->projectFolder();
        if (!folder.empty()) {
            return folder;
        }
    }
    return directory();
}

// Copies the products into another frame, one archive per slot. On failure the target keeps what
// was installed so far; the folders of those copies are on its unsaved list and go when it is
// destroyed.
bool Frame::saveComponentsTo(const std::string& path, const std::shared_ptr<Frame>& target,
                             const ProgressCallback& progress) const {
    // A slot left out of this list would be neither read nor copied, so a new slot has to be added
    // here as well.
    static constexpr int kOrder[] = {kThumbnails,  kMasks,  kPointCloud, kDepthMaps,
                                     kDenseCloud,  kModel,  kTiledModel, kElevation,
                                     kOrthomosaic, kShapes, kContours};
    std::shared_ptr<FrameComponent> components[kSlotCount];
    for (int slot : kOrder) {
        // slotLoaded() throws when a product can't be read, so at this point a damaged source
        // stops the copy with the target unchanged.
        components[slot] = slotLoaded(slot);  // every read before anything is written
    }
    const std::string folder = directoryName(path);
    if (folder.empty()) {
        // These keep their data in files beside the archive: without a folder there is no copy.
        components[kTiledModel] = nullptr;
        components[kElevation] = nullptr;
        components[kOrthomosaic] = nullptr;
    }
    if (!folder.empty()) {
        (void)makeDirectory(folder);  // may exist; a failure fails the first write
    }
    // Sizes weight the progress: products of 30 and 70 units report over the ranges 0 to 30 and 30
    // to 100.
    std::uint64_t total = 0;
    for (int slot : kOrder) {
        if (components[slot]) {
            total += components[slot]->dataSize();
        }
    }
    std::uint64_t done = 0;
    for (int slot : kOrder) {
        const auto& component = components[slot];
        if (!component) {
            continue;
        }
        // With no data at all the shares can't be computed, so each component then runs from 0 to
        // 100 by itself.
        const double from = total == 0 ? 0.0 : 100.0 * double(done) / double(total);
        done += component->dataSize();
        const double to = total == 0 ? 100.0 : 100.0 * double(done) / double(total);
        ProgressAdaptor sub(progress, from, to);
        std::shared_ptr<FrameComponent> copy;
        if (folder.empty()) {
            copy = component->copy(sub);
        } else {
            const std::string name = slotName(slot);
            // A folder of its own, as for any first save: one that exists belongs to a project
            // already in the target folder (Save As over it), and the copy's folder is deleted
            // with the copy when the save fails.
            const std::string created = makeUniqueDirectory(folder + "/" + name);
            // An empty name means no directory could be created, and without one the component has
            // nowhere to go.
            if (created.empty()) {
                return false;
            }
            copy = component->save(created + "/" + name + ".zip", sub);
        }
        if (!copy) {
            return false;
        }
        target->install(slot, copy);
        sub.setProgress(100);
    }
    return true;
}

// Generates the five read accessors of one table. Each holds the mutex for a single table call and
// returns by value, so a caller can walk a returned list while the table changes. Two calls in a
// row are not one atomic step: an index taken from the count may be out of date by the time it is
// used.
#define ORB_FRAME_TABLE(Type, table, Count, At, ByKey, List, ByKeys)             \
    std::size_t Frame::Count() const {                                           \
        std::lock_guard<std::mutex> lock(mutex_);                                \
        return table.size();                                                     \
    }                                                                            \
    std::shared_ptr<Type> Frame::At(std::size_t i) const {                       \
        std::lock_guard<std::mutex> lock(mutex_);                                \
        return table.at(i);                                                      \
    }                                                                            \
    std::shared_ptr<Type> Frame::ByKey(EntityKey k) const {                      \
        std::lock_guard<std::mutex> lock(mutex_);                                \
        return table.byKey(k);                                                   \
    }                                                                            \
    std::vector<std::shared_ptr<Type>> Frame::List() const {                     \
        std::lock_guard<std::mutex> lock(mutex_);                                \
        return table.list();                                                     \
    }                                                                            \
    std::vector<std::shared_ptr<Type>> Frame::ByKeys(const KeySet& keys) const { \
        std::lock_guard<std::mutex> lock(mutex_);                                \
        return table.byKeys(keys);                                               \
    }

ORB_FRAME_TABLE(Camera, cameras_, cameraCount, cameraAt, cameraByKey, cameras, camerasByKeys)
ORB_FRAME_TABLE(Marker, markers_, markerCount, markerAt, markerByKey, markers, markersByKeys)
ORB_FRAME_TABLE(Scalebar, scalebars_, scalebarCount, scalebarAt, scalebarByKey, scalebars,
                scalebarsByKeys)

#undef ORB_FRAME_TABLE

template <class T>
std::shared_ptr<T> Frame::insertInto(EntityTable<T>& table, std::shared_ptr<T> entity) {
    {
        // The lock ends with this block, before setModified() is reached.
        std::lock_guard<std::mutex> lock(mutex_);
        // A refused entity gives null and leaves the modified flag alone.
        if (!table.insert(entity)) {
            return nullptr;
        }
    }
    setModified(0);
    return entity;
}

// Marks the frame as modified even when none of the keys was in the table.
template <class T>
void Frame::removeFrom(EntityTable<T>& table, const KeySet& keys) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        table.remove(keys);
    }
    setModified(0);
}

// An order the table rejects returns false and does not count as a modification.
template <class T>
bool Frame::reorderTable(EntityTable<T>& table, const KeyOrder& order) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!table.reorder(order)) {
            return false;
        }
    }
    setModified(0);
    return true;
}

// Creates this frame's instance for a camera the chunk already has. To add a new camera, start
// from addCamera(), which goes through the chunk.
std::shared_ptr<Camera> Frame::insertCamera(const std::shared_ptr<CameraBase>& base) {
    return insertInto(cameras_, std::make_shared<Camera>(shared_from_this(), base));
}

std::shared_ptr<Marker> Frame::insertMarker(const std::shared_ptr<MarkerBase>& base) {
    return insertInto(markers_, std::make_shared<Marker>(shared_from_this(), base));
}

// The ends are looked up by key in this frame, so the bar links this frame's own markers or
// cameras. They are set before the insertion, so no reader of the table sees a bar without its
// ends, and the lookups take the mutex themselves, which rules out doing them under the insertion
// lock.
std::shared_ptr<Scalebar> Frame::insertScalebar(const std::shared_ptr<ScalebarBase>& base,
                                                EntityKey first, EntityKey second, bool markers) {
    auto self = shared_from_this();
    auto bar = std::make_shared<Scalebar>(self, base);
    if (markers) {
        bar->setMarkers(markerByKey(first), markerByKey(second));
    } else {
        bar->setCameras(cameraByKey(first), cameraByKey(second));
    }
    return insertInto(scalebars_, std::move(bar));
}

std::shared_ptr<Scalebar> Frame::insertMarkerScalebar(const std::shared_ptr<ScalebarBase>& base,
                                                      const std::shared_ptr<MarkerBase>& first,
                                                      const std::shared_ptr<MarkerBase>& second) {
    // A missing end is passed as the key with all bits set, so that one lookup path serves both
    // cases.
    return insertScalebar(base, first ? first->key : ~EntityKey(0),
                          second ? second->key : ~EntityKey(0), true);
}

std::shared_ptr<Scalebar> Frame::insertCameraScalebar(const std::shared_ptr<ScalebarBase>& base,
                                                      const std::shared_ptr<CameraBase>& first,
                                                      const std::shared_ptr<CameraBase>& second) {
    return insertScalebar(base, first ? first->key : ~EntityKey(0),
                          second ? second->key : ~EntityKey(0), false);
}

void Frame::removeMarkers(const KeySet& keys) {
    removeFrom(markers_, keys);
}

void Frame::removeScalebars(const KeySet& keys) {
    removeFrom(scalebars_, keys);
}

bool Frame::reorderCameras(const KeyOrder& order) {
    return reorderTable(cameras_, order);
}

bool Frame::reorderMarkers(const KeyOrder& order) {
    return reorderTable(markers_, order);
}

bool Frame::reorderScalebars(const KeyOrder& order) {
    return reorderTable(scalebars_, order);
}

// The chunk creates the camera and gives this frame its instance, which is then found by the
// shared key. The result is null without a chunk or when the chunk adds nothing.
std::shared_ptr<Camera> Frame::addCamera() {
    auto c = chunk();
    if (!c) {
        return nullptr;
    }
    auto base = c->addCamera();
    return base ? cameraByKey(base->key) : nullptr;
}

std::shared_ptr<Marker> Frame::addMarker() {
    auto c = chunk();
    if (!c) {
        return nullptr;
    }
    auto base = c->addMarker();
    return base ? markerByKey(base->key) : nullptr;
}

// The chunk works with the shared bases, not with this frame's objects, so both ends must exist to
// hand theirs over.
std::shared_ptr<Scalebar> Frame::addMarkerScalebar(const std::shared_ptr<Marker>& first,
                                                   const std::shared_ptr<Marker>& second) {
    auto c = chunk();
    if (!c || !first || !second) {
        return nullptr;
    }
    auto base = c->addMarkerScalebar(first->base(), second->base());
    return base ? scalebarByKey(base->key) : nullptr;
}

std::shared_ptr<Scalebar> Frame::addCameraScalebar(const std::shared_ptr<Camera>& first,
                                                   const std::shared_ptr<Camera>& second) {
    auto c = chunk();
    if (!c || !first || !second) {
        return nullptr;
    }
    auto base = c->addCameraScalebar(first->base(), second->base());
    return base ? scalebarByKey(base->key) : nullptr;
}

// Selection, enabled state and alignment are answered by the frame base. Unlike chunk(), these
// five methods require the base to be non-null.
KeySet Frame::selectedCameraKeys() const {
    return frameBase_->selectedCameraKeys();
}
KeySet Frame::selectedMarkerKeys() const {
    return frameBase_->selectedMarkerKeys();
}
KeySet Frame::selectedScalebarKeys() const {
    return frameBase_->selectedScalebarKeys();
}
KeySet Frame::enabledCameraKeys() const {
    return frameBase_->enabledCameraKeys();
}
KeySet Frame::alignedCameraKeys() const {
    return frameBase_->alignedCameraKeys();
}

// The slot number is not checked, so callers must pass one from 0 to kSlotCount - 1. The component
// may come back unloaded, with just its paths usable.
std::shared_ptr<FrameComponent> Frame::slotNoLoad(int slot) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return slots_[slot];
}

// Loads a product on first use. The load runs after slotNoLoad() has released the mutex, so a long
// read does not block other users of the frame. An empty slot gives null, while a failed read
// throws.
std::shared_ptr<FrameComponent> Frame::slotLoaded(int slot) const {
    auto c = slotNoLoad(slot);
    if (c && !c->isLoaded()) {
        const ProgressCallback silent;
        if (!c->load(silent)) {
            const std::string message = "Can't read project: " + c->archivePath();
            const std::string why = c->loadFailure();
            // The component's own reason is preferred; when it has none, one is worked out from
            // the archive path.
            throw disk_io_error(why.empty() ? withUnreadableReason(message, c->archivePath())
                                            : message + ": " + why);
        }
    }
    return c;
}

// Swaps the product of a slot and settles who owns the two folders. Say the project names folder
// A: installing B makes A obsolete and B unsaved. Putting A back takes it off the obsolete list
// without making it unsaved, and B stays unsaved, to be deleted with the frame.
void Frame::install(int slot, const std::shared_ptr<FrameComponent>& component) {
    std::shared_ptr<Frame> self;
    if (component) {
        auto owner = component->frame();
        if (owner && owner.get() != this) {
            return;  // still belongs to another live frame
        }
        // Taken just when there is a component to attach, so clearing a slot does not need a
        // shared owner.
        self = shared_from_this();
    }
    // Declared outside the locked block so that the last reference to the old product is dropped
    // after the mutex is released.
    std::shared_ptr<FrameComponent> old;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Installing what is already there changes no folder list and sends no signal.
        if (slots_[slot] == component) {
            return;
        }
        old = slots_[slot];
        if (old) {
            const std::string folder = old->folder();
            if (!folder.empty()) {
                // A folder installed and removed again before any write is not the project's:
                // it stays on the unsaved list only, never on both.
                auto it = std::find(unsavedFolders_.begin(), unsavedFolders_.end(), folder);
                const bool unsaved = it != unsavedFolders_.end();
                if (!unsaved) {
                    obsoleteFolders_.push_back(folder);
                }
            }
            old->setFrame({});
        }
        slots_[slot] = component;
        if (component) {
            component->setFrame(self);
            // The erase in the condition below does two jobs: it takes the folder off the obsolete
            // list, and its count tells whether it was there. Just a folder found on neither list
            // becomes unsaved, which also prevents duplicates.
            const std::string folder = component->folder();
            // A folder queued as obsolete is one the project names (a step putting back what it
            // replaced): it is the project's again, never the frame's to delete when it dies.
            if (!folder.empty() && std::erase(obsoleteFolders_, folder) == 0 &&
                std::find(unsavedFolders_.begin(), unsavedFolders_.end(), folder) ==
                    unsavedFolders_.end()) {
                unsavedFolders_.push_back(folder);
            }
        }
    }
    // Sent after the lock is released, so a listener may call back into the frame without a
    // deadlock.
    setModified(slotCode(slot));
}

void Frame::resetThumbnails() {
    // The factory may have no maker for thumbnails, in which case the slot is simply emptied.
    auto make = componentFactory().newThumbnails;
    setThumbnails(make ? make() : nullptr);
}

// Returns an amount rather than a yes or no: a flagged frame with one product reporting 500
// changed units gives 501, and 0 means nothing to save. It loads each product in the slots, so it
// can be slow and can throw.
std::uint64_t Frame::isModified() const {
    std::uint64_t sum = modified_ ? 1 : 0;
    for (int s = 0; s < kSlotCount; ++s) {
        if (auto c = slotLoaded(s)) {
            sum += c->modifiedDataSize();
        }
    }
    return sum;
}

// Starts at 1 so that a frame without products still counts as some work. Like isModified(), it
// loads the products.
std::uint64_t Frame::saveWorkload() const {
    std::uint64_t sum = 1;
    for (int s = 0; s < kSlotCount; ++s) {
        if (auto c = slotLoaded(s)) {
            sum += c->dataSize();
        }
    }
    return sum;
}

std::vector<std::string> Frame::unsavedFolders() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return unsavedFolders_;
}

std::vector<std::string> Frame::obsoleteFolders() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return obsoleteFolders_;
}

// Drops both lists without deleting anything on disk.
void Frame::forgetFolders() {
    std::lock_guard<std::mutex> lock(mutex_);
    unsavedFolders_.clear();
    obsoleteFolders_.clear();
}

// Joins camera positions, tie points and the model, all taken through the chunk transform. Without
// a chunk, or with nothing to add, the box stays empty, so callers should test for that before
// using its corners.
Box3 Frame::boundingBox() const {
    Box3 box = emptyBox();
    auto c = chunk();
    if (!c) {
        return box;
    }
    const Matrix4x4 m = frameBase_->transform().matrix();
    const CoordinateSystem crs = frameBase_->crs();
    for (const auto& camera : cameras()) {
        const auto& base = camera->base();
        if (base->hasTransform()) {
            const vector3<double> p = base->center(0);
            const vector3<double> q = transformPoint(m, p);
            // The fourth homogeneous coordinate of the transformed centre. It is 1 for a matrix
            // whose last row is 0 0 0 1, and the division then changes nothing.
            const double w = m(3, 0) * p.x + m(3, 1) * p.y + m(3, 2) * p.z + m(3, 3);
            addToBox(box, q / w);
            // An aligned camera counts by its computed centre alone; its reference location is the
            // fallback for cameras without a transform.
            continue;
        }
        const CameraReference ref = base->reference();
        if (ref.enabled && ref.hasLocation) {
            addToBox(box, crs.unproject(ref.location));
        }
    }
    if (auto points = pointCloud<PointCloudSlot>()) {
        const Box3 b = points->bounds(m, Region{Matrix3x3::identity(), {}, {}});
        // An empty product must not take part, as its box has no meaningful corners to merge.
        if (!isEmptyBox(b)) {
            addBoxToBox(box, b);
        }
    }
    if (auto mesh = model<MeshModelSlot>()) {
        const Box3 b = mesh->bounds(m);
        if (!isEmptyBox(b)) {
            addBoxToBox(box, b);
        }
    }
    return box;
}

// Copies data between entities that share a key and adds none: a camera or marker found in just
// one of the frames is passed over. Copying a frame onto itself does nothing.
void Frame::copyFrom(const Frame& other) {
    if (&other == this) {
        return;
    }
    for (const auto& camera : other.cameras()) {
        if (auto mine = cameraByKey(camera->key)) {
            mine->copyFrom(*camera);
        }
    }
    for (const auto& marker : other.markers()) {
        auto mine = markerByKey(marker->key);
        if (!mine) {
            continue;
        }
        // The map is keyed by camera and plane. Projections are set one by one, so those this
        // marker has and the other lacks remain.
        for (const auto& [cam, plane] : marker->projectionMap()) {
            mine->setProjectionByKey(cam, marker->projectionByKey(cam, plane), plane);
        }
    }
}

// Clears what refers to the cameras by key, in the markers and in the products that are present,
// before the cameras leave the table. The point cloud is cleaned up right after losing its
// projections.
void Frame::removeCameraProjections(const KeySet& keys, const ProgressCallback& progress) {
    for (const auto& marker : markers()) {
        marker->removeProjections(keys);
    }
    if (auto t = thumbnails<ThumbnailsSlot>()) {
        t->removeKeys(keys);
    }
    if (auto m = masks<MasksSlot>()) {
        m->removeKeys(keys);
    }
    if (auto p = pointCloud<PointCloudSlot>()) {
        p->removeProjectionsOfKeys(keys);
        p->cleanup(progress);
    }
    if (auto d = depthMaps<DepthMapsSlot>()) {
        d->removeKeys(keys);
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        cameras_.remove(keys);
    }
    setModified(0);
}

namespace {

// Nearest positive hit of the ray with the model's triangles (single precision); the largest
// float when there is none.
float nearestHit(const MeshModelSlot& mesh, const vector3<float>& origin,
                 const vector3<float>& dir) {
    // Starting from the largest float means that a ray without a hit compares as farther than any
    // real distance. The search visits every face, so its cost grows with the model for each ray.
    float best = std::numeric_limits<float>::max();
    const std::size_t n = mesh.faceCount();
    for (std::size_t f = 0; f < n; ++f) {
        const auto v = mesh.faceVertices(f);
        float t = 0, u = 0, w = 0;
        if (intersectRayTriangle(origin, dir, mesh.vertexPosition(v[0]), mesh.vertexPosition(v[1]),
                                 mesh.vertexPosition(v[2]), t, u, w) &&
            t > 0 && t < best) {
            best = t;
        }
    }
    return best;
}

// Mean depth of the vertices inside the camera's pyramid times its angular resolution; false
// when no vertex lies inside.
bool estimateCameraResolution(const CameraBase& camera, const MeshModelSlot& mesh, double& value) {
    const Matrix4x4 t = camera.storedTransform();
    const double W = double(camera.width(0));
    const double H = double(camera.height(0));
    vector3<double> axes[3];
    for (int j = 0; j < 3; ++j) {
        // The columns of the transform's upper part are scaled to unit length, so a scaled
        // transform does not stretch the depths measured along them. A zero column stays zero
        // instead of being divided by its length.
        axes[j] = vector3<double>(t(0, j), t(1, j), t(2, j));
        const double n = axes[j].norm();
        axes[j] = n > 0 ? axes[j] / n : vector3<double>();
    }
    const vector3<double> o = vector3<double>(t(0, 3), t(1, 3), t(2, 3)) / t(3, 3);
    double sum = 0;
    std::size_t count = 0;
    const std::size_t n = mesh.vertexCount();
    for (std::size_t i = 0; i < n; ++i) {
        const vector3<double> d = vector3<double>(mesh.vertexPosition(i)) - o;
        const double x = d.dot(axes[0]);
        const double y = d.dot(axes[1]);
        const double z = d.dot(axes[2]);
        if (x >= 0 && y >= 0 && z >= 0 && x <= W * z && y <= H * z) {
            sum += z;
            ++count;
        }
    }
    // No vertex in view leaves the value untouched and keeps the camera out of the average.
    if (count == 0) {
        return false;
    }
    // A mean depth of 50 with an angular resolution of 0.0002 gives 0.01.
    value = sum / double(count) * camera.calibration(0).angularResolution();
    return true;
}

}  // namespace

// A resolution stored with the model wins; 0 there leads to an estimate from the mesh itself.
// Without a model the result is 0.
double Frame::modelResolution(const ProgressCallback& progress) const {
    auto mesh = model<MeshModelSlot>();
    if (!mesh) {
        return 0;
    }
    const double r = internal::metaDouble(mesh->meta(), "model/resolution");
    if (r != 0) {
        return r;
    }
    progress.setStatus("Estimating resolution...");
    return mesh->resolution(progress);
}

// Averages the estimates of the aligned cameras that see the mesh. It returns false when there is
// no such camera, and the result should then not be used.
bool Frame::estimateModelResolution(const ProgressCallback& progress, const MeshModelSlot& mesh,
                                    double& result) const {
    progress.setStatus("Estimating resolution...");
    const auto list = camerasByKeys(frameBase_->alignedCameraKeys());
    if (list.empty()) {
        return false;
    }
    result = 0;
    std::size_t done = 0;
    std::size_t used = 0;
    // Exceptions from the workers are collected here and thrown again on the calling thread once
    // the loop is over.
    ExceptionHolder holder;
    const std::size_t n = list.size();
    // Each camera's estimate, summed in camera order below so the sum has the same bits at any
    // thread count (and on every run).
    std::vector<double> values(n, 0.0);
    // Bytes rather than vector<bool>, whose packed bits would make threads writing neighbouring
    // entries race with each other.
    std::vector<unsigned char> usable(n, 0);
    // Guards the finished count and lets one thread at a time into the progress callback, which
    // need not be thread safe.
    std::mutex reporting;
    internal::parallelFor(n, 1, internal::loopThreads(), [&](std::size_t i) {
        runCapturing(holder, [&] {
            double value = 0;
            const bool ok = estimateCameraResolution(*list[i]->base(), mesh, value);
            values[i] = value;
            usable[i] = ok ? 1 : 0;
            const std::lock_guard<std::mutex> lock(reporting);
            ++done;
            runCapturing(holder, [&] { progress.setProgress(double(done) * 100 / double(n)); });
        });
    });
    for (std::size_t i = 0; i < n && !holder.failed(); ++i) {
        if (usable[i] != 0) {
            result += values[i];
            ++used;
        }
    }
    // Has to come before the test for no usable camera, or an error in the workers would be
    // reported as a plain lack of data.
    rethrowCaptured(holder);
    if (used == 0) {
        return false;
    }
    result /= double(used);
    return true;
}

// Adds a marker and places it in each image where the point is visible on plane 0. The marker is
// returned even if no camera sees the point, so it may have no projections.
std::shared_ptr<Marker> Frame::addMarkerAtPoint(const vector3<double>& point, bool occlusionTest) {
    auto marker = addMarker();
    if (!marker) {
        return nullptr;
    }
    // Null when the test is not wanted or there is no model; the point then counts as unobstructed
    // in every camera.
    const auto mesh = occlusionTest ? model<MeshModelSlot>() : nullptr;
    for (const auto& camera : cameras()) {
        const auto& base = camera->base();
        if (!base->hasTransform() || !base->hasPlane(0)) {
            continue;
        }
        vector2<double> px;
        if (!base->project(vector4<double>(point, 1), px, 0)) {
            continue;
        }
        // The image range is half open: at a width of 4000, x = 3999.5 is kept and x = 4000 is
        // not.
        if (px.x < 0 || px.x >= double(base->width(0)) || px.y < 0 ||
            px.y >= double(base->height(0))) {
            continue;
        }
        if (mesh) {
            const vector3<double> o = base->center(0);
            const double distance = (point - o).norm();
            // A point practically at the camera centre has no direction, so a zero vector replaces
            // the division.
            const vector3<double> e = distance < 1e-20 ? vector3<double>() : (point - o) / distance;
            // The point usually lies on the model, so its ray hits the surface at about its own
            // distance. The 1 percent margin absorbs that and the single precision: at a distance
            // of 100, a hit at 99.5 leaves the point visible and one at 98 hides it.
            if (nearestHit(*mesh, vector3<float>(o), vector3<float>(e)) < 0.99 * distance) {
                continue;
            }
        }
        MarkerProjection proj;
        proj.coord = vector2<float>(px);
        marker->setProjection(*camera, proj, 0);
    }
    return marker;
}

// The order matters: the first camera must hold layer 0 and the second layer 1. A camera without a
// photo on plane 0 rules the pair out.
bool Frame::isStereoPair() const {
    const auto list = cameras();
    if (list.size() != 2) {
        return false;
    }
    const auto first = list[0]->photo(0);
    const auto second = list[1]->photo(0);
    return first && second && first->layer == 0 && second->layer == 1;
}

// Tries the cheapest and most direct source first: dense cloud metadata, then model metadata, then
// an estimate from the cameras and the mesh. A source with incomplete values falls through to the
// next, and 0 means that none gave a result.
double Frame::resolution(const ProgressCallback& progress) const {
    if (auto dense = denseCloud<DenseCloudSlot>()) {
        const double r = internal::metaDouble(dense->meta(), "dense_cloud/resolution");
        const int a = int(internal::metaDouble(dense->meta(), "dense_cloud/depth_downscale"));
        // The stored value belongs to downscaled depth maps, so it is divided back to full image
        // size: 0.08 at a downscale of 4 gives 0.02. Both values must be positive, which also
        // rules out a division by zero.
        if (a > 0 && r > 0) {
            return r / a;
        }
    }
    if (auto mesh = model<MeshModelSlot>()) {
        const double r = internal::metaDouble(mesh->meta(), "model/resolution");
        const int a = int(internal::metaDouble(mesh->meta(), "model/depth_downscale"));
        if (a > 0 && r > 0) {
            return r / a;
        }
        double estimate = 0;
        if (estimateModelResolution(progress, *mesh, estimate)) {
            return estimate;
        }
    }
    return 0;
}

}  // namespace orb
