#pragma once

// A chunk: one independent reconstruction inside a document. It holds its identity and flags,
// the next-key counters of every entity kind, its frame list and processing metadata; the tables
// and settings that all frames share live in its `FrameBase`, the per-time-step data in its
// `Frame`s. Every edit marks the chunk modified and, unless its notifications are blocked,
// announces the change on chunkModifiedSignal with a code (document_signals.h).
//
// Keys: each entity kind has its own key space, allocated from the chunk's counters and never
// reused while the chunk lives; a key read from a file raises the counter past it.
//
// Threads: the chunk's mutex guards label, path, metadata pointer and the frame list, held only
// for a copy or a look-up, never while a frame loads or a listener runs. Flags, counters and
// the current frame index are atomic. Document edits that span several steps (create, then insert
// into every frame) are not atomic: run them from one thread at a time.
// Owns: its FrameBase and frames. Borrows: its document (weak).

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "document/model/entity_table.h"
#include "document/model/frame_base.h"
#include "document/model/region.h"
#include "document/photos/meta_data.h"
#include "foundation/progress.h"

namespace orb {

class Camera;
class CameraBase;
class CameraGroup;
class Frame;
class Marker;
class MarkerBase;
class Scalebar;
class ScalebarBase;
class Sensor;

// What a chunk needs of the document that owns it (the workspace implements it).
class ChunkOwner {
  public:
    virtual ~ChunkOwner();
    // Position of the chunk with the key in the document's list; the chunk count when absent.
    virtual std::size_t chunkIndex(std::int32_t key) const = 0;
    // The path of the document's project file; "" for a document never saved or opened (and for
    // owners that have no project file).
    virtual std::string path() const;
};

// How a chunk left the document it belonged to.
enum class ChunkDeparture : std::uint8_t {
    none,     // still there (or never in one)
    removed,  // the document removed it
    cleared,  // the document was cleared
    closed,   // the document was closed (destroyed, or unloaded to be read again)
};

// A chunk's stay in one document, from the moment it joined to the moment it left, and how it
// left, with the chunk's label as it was last set during the stay. What refers to the chunk on
// behalf of a document keeps it to tell whether the chunk is still there, and by which name,
// also once the chunk itself is gone.
// Threads: any thread; the departure is set once, the label under the stay's own mutex.
class ChunkMembership {
  public:
    explicit ChunkMembership(std::string label = {}) : label_(std::move(label)) {}

    ChunkDeparture departure() const { return departure_.load(); }
    // Records how the stay ended; a later call changes nothing.
    void end(ChunkDeparture how) {
        ChunkDeparture none = ChunkDeparture::none;
        (void)departure_.compare_exchange_strong(none, how);
    }
    // The chunk's label while it stayed (Chunk::setLabel keeps it current).
    std::string label() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return label_;
    }
    void setLabel(const std::string& label) {
        std::lock_guard<std::mutex> lock(mutex_);
        label_ = label;
    }

  private:
    std::atomic<ChunkDeparture> departure_{ChunkDeparture::none};
    mutable std::mutex mutex_;
    std::string label_;
};

class Chunk : public std::enable_shared_from_this<Chunk> {
  public:
    // A new loaded, modified chunk with its FrameBase and no frame, outside any document (key -1).
    static std::shared_ptr<Chunk> create();
    // The same inside a document.
    static std::shared_ptr<Chunk> createInDocument(const std::weak_ptr<ChunkOwner>& owner,
                                                   std::int32_t key);
    Chunk(const std::weak_ptr<ChunkOwner>& owner, std::int32_t key);
    Chunk(const Chunk&) = delete;
    Chunk& operator=(const Chunk&) = delete;
    // Deletes the folders queued for deletion on destruction.
    ~Chunk();

    // Joins a document: a new stay begins (membership()).
    void attach(const std::weak_ptr<ChunkOwner>& owner, std::int32_t key);
    // Leaves the document: the key becomes -1, the stay ends as `how` says.
    void detach(ChunkDeparture how = ChunkDeparture::removed);
    // The chunk's current stay in a document; empty while it belongs to none (made outside a
    // document, or after detach).
    std::shared_ptr<ChunkMembership> membership() const;
    std::int32_t key() const { return key_; }
    // Position in the document; 0 without one.
    std::size_t index() const;
    // True while the chunk belongs to a live document.
    bool inDocument() const;
    // The live document the chunk belongs to; empty once it has none. Read under the chunk's
    // mutex, as attach and detach write it.
    std::shared_ptr<ChunkOwner> owner() const;
    // The project file path of the chunk's document. Fails: false (path untouched) once the
    // chunk has no live document.
    [[nodiscard]] bool documentPath(std::string& path) const;
    const std::shared_ptr<FrameBase>& frameBase() const { return frameBase_; }

    // --- Identity and flags ---
    std::string label() const;
    void setLabel(const std::string& label);  // code 32
    std::string path() const;
    void setPath(const std::string& path);  // no signal, modified untouched
    std::string directory() const;
    bool enabled() const { return enabled_; }
    // Nothing when unchanged; else stores, marks modified, announces on chunkEnabledSignal.
    void setEnabled(bool enabled);
    bool selected() const { return selected_; }
    // Nothing when unchanged; else stores, announces on chunkSelectedSignal; not modified.
    void setSelected(bool selected);
    bool blockNotifications(bool blocked) { return blocked_.exchange(blocked); }
    bool notificationsBlocked() const { return blocked_; }
    void notifyModified(std::uint32_t code);
    void notifyEnabled();
    void notifySelected();
    std::shared_ptr<MetaData> meta() const;
    // Replaces the map, marks modified, code 128.
    void setMeta(const std::shared_ptr<MetaData>& meta);
    bool isLoaded() const { return loaded_; }
    void setLoaded(bool loaded) { loaded_ = loaded; }
    bool modifiedFlag() const { return modified_; }
    void setModifiedFlag(bool modified) { modified_ = modified; }
    // The own flag, or any frame modified (frames loaded first).
    bool isModified() const;
    // 1 plus the frames' save workloads.
    std::uint64_t saveWorkload() const;
    // Reads the chunk's archive through the installed ProjectStorage unless loaded; empties both
    // folder lists. Fails: disk_io_error "Can't read project: <path>".
    void load(const ProgressCallback& progress);
    // Writes the chunk through the installed ProjectStorage: every frame at
    // "<folder of path>/<frame key>/frame.zip", then, when modified or moved, the chunk archive
    // at `path` (the chunk's path becomes `path`, the modified flag clears). On success deletes
    // the folders queued by removeFrames, only those strictly inside both projectFolder() and
    // the chunk's own folder that hold neither the chunk archive nor a remaining frame's (a path
    // read from a file never leads a deletion out of the project or into what it still uses),
    // and empties both folder lists.
    // A chunk never loaded is not rewritten. Fails: false (nothing deleted, lists kept; no
    // storage installed counts as failure); disk_io_error when a frame cannot be read;
    // std::bad_weak_ptr when the chunk is not held by a shared pointer.
    [[nodiscard]] bool saveTo(const std::string& path, const ProgressCallback& progress);
    // saveTo with the chunk's own path.
    [[nodiscard]] bool save(const ProgressCallback& progress);
    // A copy of the chunk (copy()) whose frames get this chunk's components written under
    // "<folder of path>/<frame key>/" (Frame::saveComponentsTo; in-memory copies when `path` is
    // empty), progress split by the frames' save workloads; the copy's path is set to `path`.
    // The chunk archive itself is not written; this chunk is unchanged.
    // Fails: an empty pointer when a component cannot be written (folders written for the
    // discarded copy are deleted with it); disk_io_error when an archive cannot be read.
    std::shared_ptr<Chunk> saveFrames(const std::string& path,
                                      const ProgressCallback& progress) const;
    // The folder that confines the deletions of this chunk and its frames: the folder of the
    // owning document's data archive, else the folder of the chunk's own archive ("" when
    // neither is known).
    std::string projectFolder() const;

    // --- Next-key counters ---
    EntityKey nextSensorKey() const { return nextSensorKey_; }
    EntityKey nextCameraGroupKey() const { return nextCameraGroupKey_; }
    EntityKey nextCameraKey() const { return nextCameraKey_; }
    EntityKey nextMarkerKey() const { return nextMarkerKey_; }
    EntityKey nextScalebarKey() const { return nextScalebarKey_; }
    EntityKey nextFrameKey() const { return nextFrameKey_; }
    void setNextSensorKey(EntityKey k) { nextSensorKey_ = k; }
    void setNextCameraGroupKey(EntityKey k) { nextCameraGroupKey_ = k; }
    void setNextCameraKey(EntityKey k) { nextCameraKey_ = k; }
    void setNextMarkerKey(EntityKey k) { nextMarkerKey_ = k; }
    void setNextScalebarKey(EntityKey k) { nextScalebarKey_ = k; }
    void setNextFrameKey(EntityKey k) { nextFrameKey_ = k; }

    // --- Folder bookkeeping ---
    // Folders deleted when the chunk is destroyed / after the next successful save.
    std::vector<std::string> foldersRemovedOnDestruction() const;
    std::vector<std::string> foldersRemovedAfterSaving() const;
    void addFolderRemovedOnDestruction(const std::string& folder);

    // --- Frames (accessors that load say so; loading fails with disk_io_error) ---
    std::size_t frameCount() const;
    // Index of the frame with the key; the frame count when absent.
    std::size_t frameIndex(EntityKey frameKey) const;
    std::vector<EntityKey> frameKeyList() const;
    KeySet frameKeys() const;
    KeySet frameKeysAt(const std::set<std::size_t>& indices) const;
    std::vector<std::shared_ptr<Frame>> framesNoLoad() const;
    std::shared_ptr<Frame> frameAt(std::size_t index) const;  // loads
    std::shared_ptr<Frame> currentFrame() const;              // loads
    std::size_t currentFrameIndex() const { return currentFrame_; }
    // When different: stores (no range check), marks modified, code 64.
    void setCurrentFrame(std::size_t index);
    std::shared_ptr<Frame> frameByKey(EntityKey key) const;  // loads
    std::vector<std::shared_ptr<Frame>> frames() const;      // loads all
    std::vector<std::shared_ptr<Frame>> framesByKeysNoLoad(const KeySet& keys) const;
    std::vector<std::shared_ptr<Frame>> framesByKeys(const KeySet& keys) const;  // loads
    // Releases all frames and empties the tables; no signal.
    void clear();

    // --- Settings (each marks modified and announces its code) ---
    void setCrs(const CoordinateSystem& crs);                           // 1024
    void setTransform(const ChunkTransform& transform);                 // 1024
    void resetTransform();                                              // 1024
    void setRegion(const Region& region);                               // 512
    void clearRegion();                                                 // 512
    void setMasterChannel(std::int32_t channel);                        // 2048
    void setImageBrightness(double factor);                             // 4096
    void setRasterTransform(const std::shared_ptr<ColorTransform>& t);  // 8192
    void setCirCalibration(const std::shared_ptr<CirCalibration>& c);   // 8192
    // Replaces the accuracies and marks modified (a save keeps them); no code of its own.
    void setAccuracies(const Accuracies& accuracies);

    // --- Entity queries (forwarded to the FrameBase) ---
    std::size_t sensorCount() const;
    std::size_t cameraGroupCount() const;
    std::size_t cameraCount() const;
    std::size_t markerCount() const;
    std::size_t scalebarCount() const;
    std::shared_ptr<Sensor> sensorAt(std::size_t i) const;
    std::shared_ptr<CameraGroup> cameraGroupAt(std::size_t i) const;
    std::shared_ptr<CameraBase> cameraAt(std::size_t i) const;
    std::shared_ptr<MarkerBase> markerAt(std::size_t i) const;
    std::shared_ptr<ScalebarBase> scalebarAt(std::size_t i) const;
    std::shared_ptr<Sensor> sensorByKey(EntityKey k) const;
    std::shared_ptr<CameraGroup> cameraGroupByKey(EntityKey k) const;
    std::shared_ptr<CameraBase> cameraByKey(EntityKey k) const;
    std::shared_ptr<MarkerBase> markerByKey(EntityKey k) const;
    std::shared_ptr<ScalebarBase> scalebarByKey(EntityKey k) const;
    std::vector<std::shared_ptr<Sensor>> sensors() const;
    std::vector<std::shared_ptr<CameraGroup>> cameraGroups() const;
    std::vector<std::shared_ptr<CameraBase>> cameras() const;
    std::vector<std::shared_ptr<MarkerBase>> markers() const;
    std::vector<std::shared_ptr<ScalebarBase>> scalebars() const;
    std::vector<std::shared_ptr<CameraBase>> camerasByKeys(const KeySet& keys) const;
    std::vector<std::shared_ptr<CameraGroup>> cameraGroupsByKeys(const KeySet& keys) const;
    KeySet sensorKeys() const;
    KeySet cameraGroupKeys() const;
    KeySet cameraKeys() const;
    KeySet markerKeys() const;
    KeySet scalebarKeys() const;
    KeySet stationKeys() const;
    KeySet selectedCameraKeys() const;
    KeySet enabledCameraKeys() const;
    KeySet alignedCameraKeys() const;
    std::size_t alignedCameraCount() const;
    // Whether some camera or marker has a reference location (a chunk that holds none may take
    // any coordinate system without a conversion).
    bool holdsReferenceLocation() const;

    // --- Creation with a given key: raises the counter past the key, makes the chunk-level
    // entity and one in every frame (frames loaded first), marks modified, announces the code
    // (sensors 1, groups 2, cameras 4, markers 8, scale bars 16). Fails: an empty pointer and no
    // change when the key is taken; disk_io_error when a frame cannot be loaded. ---
    std::shared_ptr<Sensor> addSensorWithKey(EntityKey key);
    std::shared_ptr<CameraGroup> addCameraGroupWithKey(EntityKey key);
    std::shared_ptr<CameraBase> addCameraWithKey(EntityKey key);
    std::shared_ptr<MarkerBase> addMarkerWithKey(EntityKey key);
    std::shared_ptr<ScalebarBase> addMarkerScalebarWithKey(EntityKey key,
                                                           const std::shared_ptr<MarkerBase>& a,
                                                           const std::shared_ptr<MarkerBase>& b);
    std::shared_ptr<ScalebarBase> addCameraScalebarWithKey(EntityKey key,
                                                           const std::shared_ptr<CameraBase>& a,
                                                           const std::shared_ptr<CameraBase>& b);
    // Creation with the next key; groups are labelled "Group N" (N = key + 1), markers
    // "point N" (one past the largest "point " number), scale bars "<first>_<second>".
    std::shared_ptr<Sensor> addSensor();
    std::shared_ptr<CameraGroup> addCameraGroup();
    std::shared_ptr<CameraBase> addCamera();
    std::shared_ptr<MarkerBase> addMarker();
    std::shared_ptr<ScalebarBase> addMarkerScalebar(const std::shared_ptr<MarkerBase>& a,
                                                    const std::shared_ptr<MarkerBase>& b);
    std::shared_ptr<ScalebarBase> addCameraScalebar(const std::shared_ptr<CameraBase>& a,
                                                    const std::shared_ptr<CameraBase>& b);
    // A new frame with the key (counter raised), holding an entity for every chunk-level one and
    // an empty thumbnails component; code 256. Fails: an empty pointer when the key is taken.
    std::shared_ptr<Frame> addFrameWithKey(EntityKey key);
    std::shared_ptr<Frame> addFrame();

    // --- Removal by key set (cascades: groups remove their cameras, cameras and markers the
    // scale bars that end on them; each step announces its own code) ---
    void removeScalebars(const KeySet& keys);
    void removeMarkers(const KeySet& keys);
    void removeAllMarkers();
    void removeCameras(const KeySet& keys, const ProgressCallback& progress);
    void removeCameraGroups(const KeySet& keys);
    // Removes the sensors; cameras that used one of them are left without a sensor (and announce
    // code 1 of sensors after the cameras' own changes), so none points at a removed sensor.
    void removeSensors(const KeySet& keys);
    // Removes frames; their folders are deleted after the next successful save. Current frame 0.
    void removeFrames(const KeySet& keys);
    void removeSensor(EntityKey key);
    void removeCameraGroup(EntityKey key);
    void removeCamera(EntityKey key);
    void removeMarker(EntityKey key);
    void removeScalebar(EntityKey key);
    void removeFrame(EntityKey key);

    // --- Other camera operations ---
    void setCamerasEnabled(const KeySet& keys, bool enabled);
    void resetAlignment();
    void resetCameraTransforms(const KeySet& keys, const ProgressCallback& progress);

    // --- Ordering: the order must name every key of the table once; otherwise nothing changes
    // and false is returned. On success every frame follows, the chunk is marked modified and
    // codes 4 / 8 / 16 are announced. ---
    [[nodiscard]] bool reorderCameras(const KeyOrder& order);
    [[nodiscard]] bool reorderMarkers(const KeyOrder& order);
    [[nodiscard]] bool reorderScalebars(const KeyOrder& order);
    // Natural label order (digit runs compared by value).
    void sortCameras();
    void sortMarkers();
    void sortScalebars();

    // --- Components across frames (frames loaded first) ---
    void removeContours();
    void removeShapes();
    void removeOrthomosaic();
    void removeElevation();
    void removePointCloud();
    void removeTiledModel();
    void removeModel();
    void removeDenseCloud();
    void removeDepthMaps();
    void removeMasks();
    void removeThumbnails();
    bool hasTiledModel() const;
    bool hasOrthomosaic() const;
    bool hasElevation() const;
    bool hasModel() const;
    bool hasDenseCloud() const;
    bool hasDepthMaps() const;
    bool hasPointCloud() const;
    bool hasMasks() const;

    // --- Copying ---
    // A new chunk (outside any document) with the same label, enabled flag, counters, metadata,
    // settings and entities (keys kept) and a copy of the given frames (photos, masks and marker
    // projections; no data components).
    std::shared_ptr<Chunk> copyFrames(const KeySet& frameKeys) const;
    std::shared_ptr<Chunk> copy() const;
    // Copies cameras (with matching or new sensors, plane-0 photos, masks and thumbnails) into
    // the target under the group; the copies are unaligned; the target ends sorted by label and
    // announces code 5.
    void copyCamerasTo(const KeySet& cameraKeys, const std::shared_ptr<Chunk>& target,
                       const std::shared_ptr<CameraGroup>& group) const;
    void copyCamerasWithGroupsTo(const KeySet& groupKeys,
                                 const std::shared_ptr<Chunk>& target) const;

    // --- Region and bounds ---
    // Recomputes the region from the current frame's tie points (robust extents along their
    // principal axes, upright, with a margin); clears it when there are too few points.
    void resetRegion();
    // World box of the region, the aligned camera centres and the enabled camera reference
    // locations, or of the frames' content when those give nothing.
    Box3 boundingBox() const;

    // Single frame that is a stereo pair.
    bool isStereoPair() const;

  private:
    void markModified() { modified_ = true; }
    void markAndNotify(std::uint32_t code);
    static void raise(std::atomic<EntityKey>& counter, EntityKey key);
    // Loads the frames, makes the chunk-level entity (make() gives it or an empty pointer when
    // the key is taken), raises the counter, inserts it into every frame, announces the code.
    template <class Make, class Insert>
    auto addEverywhere(std::atomic<EntityKey>& counter, EntityKey key, std::uint32_t code,
                       Make make, Insert insert) -> decltype(make());
    // Reorders the FrameBase's table, then every frame's; announces the code.
    [[nodiscard]] bool reorderEverywhere(bool (FrameBase::*reorderBase)(const KeyOrder&),
                                         bool (Frame::*reorderFrame)(const KeyOrder&),
                                         const KeyOrder& order, std::uint32_t code);

    mutable std::mutex mutex_;
    std::shared_ptr<FrameBase> frameBase_;
    std::vector<std::shared_ptr<Frame>> frames_;
    std::map<EntityKey, std::shared_ptr<Frame>> frameMap_;
    std::atomic<EntityKey> nextSensorKey_{0}, nextCameraGroupKey_{0}, nextCameraKey_{0},
        nextMarkerKey_{0}, nextScalebarKey_{0}, nextFrameKey_{0};
    std::string label_;
    std::atomic<std::size_t> currentFrame_{0};
    std::atomic<bool> enabled_{true};
    std::atomic<bool> selected_{false};
    std::vector<std::string> foldersRemovedOnDestruction_;
    std::vector<std::string> foldersRemovedAfterSaving_;
    std::shared_ptr<MetaData> meta_;
    std::string path_;
    std::atomic<bool> loaded_{true};
    std::atomic<bool> modified_{true};
    std::atomic<std::int32_t> key_;
    std::weak_ptr<ChunkOwner> owner_;
    std::shared_ptr<ChunkMembership> membership_;  // under mutex_
    std::atomic<bool> blocked_{false};
};

// Whether `chunk` (null: no) has a complete transform (rotation, translation and scale): what
// every step that works in the chunk's world frame (DEM, orthomosaic, a coordinate system's
// exports) needs of it.
bool hasCompleteTransform(const Chunk* chunk);

}  // namespace orb
