#pragma once

// One time step of a chunk: the frame-level cameras, markers and scale bars (one for each
// chunk-level entity, same key) and the eleven component slots (masks, thumbnails, tie points,
// depth maps, dense cloud, model, tiled model, elevation, orthomosaic, shapes, contours), each
// loaded from its archive on first access through the loading getter.
//
// Slot operations, per slot X: XNoLoad (the pointer, never loads), X (loads on first use;
// Fails: disk_io_error "Can't read project: <archive path>" and the system's reason or the
// component's (FrameComponent::loadFailure), the component stays unloaded),
// hasX (presence, never loads), setX (installs; an empty pointer clears; a component that
// still belongs to another live frame is ignored; the replaced component's folder is queued
// for deletion after the next successful write, the new one's folder, when it has one, is
// deleted if the frame dies unsaved; marks modified and announces the slot's code), removeX.
//
// Threads: the frame's mutex guards its tables, slots, path and folder lists, held only for its
// own reads and writes, never across a load, a notification or a call into the chunk; flags are
// atomic. Listeners may call back into the frame.
// Owns: its entities and components. Borrows: the FrameBase (shared) and, through it, the chunk.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

#include "document/model/entity_table.h"
#include "document/model/frame_component.h"
#include "document/model/region.h"
#include "foundation/progress.h"
#include "foundation/vector.h"

namespace orb {

class Camera;
class CameraBase;
class Chunk;
class FrameBase;
class Marker;
class MarkerBase;
class Scalebar;
class ScalebarBase;

class Frame : public std::enable_shared_from_this<Frame> {
  public:
    // The eleven slots, in slot order.
    enum Slot : int {
        kMasks,
        kThumbnails,
        kPointCloud,
        kDepthMaps,
        kDenseCloud,
        kModel,
        kTiledModel,
        kElevation,
        kOrthomosaic,
        kShapes,
        kContours,
        kSlotCount
    };
    static_assert(kSlotCount == kFrameSlotCount);
    // Slot name, used for its folder and archive ("masks" -> masks/masks.zip).
    static const char* slotName(int slot);

    // Made inside a shared pointer by Chunk::addFrameWithKey only; loaded and modified.
    static std::shared_ptr<Frame> create(const std::shared_ptr<FrameBase>& frameBase,
                                         EntityKey key);
    Frame(const std::shared_ptr<FrameBase>& frameBase, EntityKey key);
    Frame(const Frame&) = delete;
    Frame& operator=(const Frame&) = delete;
    // Deletes the folders of components installed since the last read or write.
    ~Frame();

    const EntityKey key;
    const std::shared_ptr<FrameBase>& frameBase() const { return frameBase_; }
    std::shared_ptr<Chunk> chunk() const;

    // --- Identity and flags ---
    std::string path() const;
    void setPath(const std::string& path);
    std::string directory() const;
    // Position in the chunk's frame list; 0 without a chunk.
    std::size_t index() const;
    bool isLoaded() const { return loaded_; }
    void setLoaded(bool loaded) { loaded_ = loaded; }
    bool modifiedFlag() const { return modified_; }
    // Sets modified; announces the code unless it is 0 or notifications are blocked.
    void setModified(std::uint32_t code);
    // Stores the flag; announces only when it is set, the code is not 0 and not blocked.
    void setModifiedFlag(bool modified, std::uint32_t code);
    bool blockNotifications(bool blocked) { return blocked_.exchange(blocked); }
    bool notificationsBlocked() const { return blocked_; }
    // Announces on frameModifiedSignal (tests no flag).
    void notifyModified(std::uint32_t code);
    void notifyModifiedUnblocked(std::uint32_t code);

    // Reads the frame's archive through the installed ProjectStorage unless loaded; forgets both
    // folder lists. Fails: disk_io_error "Can't read project: <path>" (stays unloaded).
    void load(const ProgressCallback& progress);
    // Writes the frame through the installed ProjectStorage: each component into its archive
    // (a new "<slot name>[.N]/<slot name>.zip" folder beside the frame archive for a component
    // never written), then, when modified, the frame archive at `path` (the frame's path becomes
    // `path`). On success deletes the folders of replaced components, only those strictly
    // inside both projectFolder() and the frame's own folder that hold no archive the document
    // names (this frame's, a current component's, another chunk's or frame's), none while a chunk
    // or frame of the document is not loaded (what it names is unknown then), and forgets both
    // folder lists. A frame never loaded is not rewritten. Fails: false (nothing deleted, lists
    // kept; no storage installed counts as failure); std::bad_weak_ptr when the frame is not held
    // by a shared pointer.
    [[nodiscard]] bool saveTo(const std::string& path, const ProgressCallback& progress);
    // saveTo with the frame's own path.
    [[nodiscard]] bool save(const ProgressCallback& progress);
    // Writes a copy of every component of this frame into "<folder of path>/<slot name>/<slot
    // name>.zip" (FrameComponent::save; "<slot name>.1", ".2", ... when that folder exists) and
    // installs the copies in `target`, in the order
    // thumbnails, masks, tie points, depth maps, dense cloud, model, tiled model, elevation,
    // orthomosaic, shapes, contours, progress split by their data sizes. When `path` has no
    // folder, in-memory copies are installed instead (FrameComponent::copy) and the tiled model,
    // elevation and orthomosaic are left out. This frame is unchanged (its components loaded).
    // Fails: false at the first copy that cannot be made (copies installed before stay in the
    // target); disk_io_error when a component cannot be read, before anything is written.
    [[nodiscard]] bool saveComponentsTo(const std::string& path,
                                        const std::shared_ptr<Frame>& target,
                                        const ProgressCallback& progress) const;
    // The folder that confines the frame's deletions and its components' archives: the chunk's
    // projectFolder(), else the folder of the frame's own archive ("" when neither is known).
    std::string projectFolder() const;

    // --- Entity tables (snapshots) ---
    std::size_t cameraCount() const;
    std::size_t markerCount() const;
    std::size_t scalebarCount() const;
    std::shared_ptr<Camera> cameraAt(std::size_t i) const;
    std::shared_ptr<Marker> markerAt(std::size_t i) const;
    std::shared_ptr<Scalebar> scalebarAt(std::size_t i) const;
    std::shared_ptr<Camera> cameraByKey(EntityKey key) const;
    std::shared_ptr<Marker> markerByKey(EntityKey key) const;
    std::shared_ptr<Scalebar> scalebarByKey(EntityKey key) const;
    std::vector<std::shared_ptr<Camera>> cameras() const;
    std::vector<std::shared_ptr<Marker>> markers() const;
    std::vector<std::shared_ptr<Scalebar>> scalebars() const;
    std::vector<std::shared_ptr<Camera>> camerasByKeys(const KeySet& keys) const;
    std::vector<std::shared_ptr<Marker>> markersByKeys(const KeySet& keys) const;
    std::vector<std::shared_ptr<Scalebar>> scalebarsByKeys(const KeySet& keys) const;

    // Make the frame entity of a chunk-level entity and insert it (marks modified, no signal).
    // Fails: std::bad_weak_ptr when the frame is not held by a shared pointer; an empty pointer
    // when the frame already holds that key.
    std::shared_ptr<Camera> insertCamera(const std::shared_ptr<CameraBase>& base);
    std::shared_ptr<Marker> insertMarker(const std::shared_ptr<MarkerBase>& base);
    std::shared_ptr<Scalebar> insertMarkerScalebar(const std::shared_ptr<ScalebarBase>& base,
                                                   const std::shared_ptr<MarkerBase>& first,
                                                   const std::shared_ptr<MarkerBase>& second);
    std::shared_ptr<Scalebar> insertCameraScalebar(const std::shared_ptr<ScalebarBase>& base,
                                                   const std::shared_ptr<CameraBase>& first,
                                                   const std::shared_ptr<CameraBase>& second);
    void removeMarkers(const KeySet& keys);
    void removeScalebars(const KeySet& keys);
    // Reorders a table; the order must name each of its keys once. Fails: false, unchanged.
    [[nodiscard]] bool reorderCameras(const KeyOrder& order);
    [[nodiscard]] bool reorderMarkers(const KeyOrder& order);
    [[nodiscard]] bool reorderScalebars(const KeyOrder& order);
    // Adds an entity to the whole chunk and returns this frame's one; empty without a chunk.
    std::shared_ptr<Camera> addCamera();
    std::shared_ptr<Marker> addMarker();
    std::shared_ptr<Scalebar> addMarkerScalebar(const std::shared_ptr<Marker>& first,
                                                const std::shared_ptr<Marker>& second);
    std::shared_ptr<Scalebar> addCameraScalebar(const std::shared_ptr<Camera>& first,
                                                const std::shared_ptr<Camera>& second);
    KeySet selectedCameraKeys() const;
    KeySet selectedMarkerKeys() const;
    KeySet selectedScalebarKeys() const;
    KeySet enabledCameraKeys() const;
    KeySet alignedCameraKeys() const;

    // --- Component slots (see the header comment) ---
    // The getters and setters are templates whose type defaults to the component class, so that
    // they compile wherever the component library's headers are included; code of this library
    // names the slot interface instead (pointCloud<PointCloudSlot>()).
#define ORB_FRAME_SLOT(Type, name, Name, slot)                     \
    template <class T = Type>                                      \
    std::shared_ptr<T> name##NoLoad() const {                      \
        static_assert(std::is_base_of_v<Type##Slot, T>);           \
        return std::static_pointer_cast<T>(slotNoLoad(slot));      \
    }                                                              \
    template <class T = Type>                                      \
    std::shared_ptr<T> name() const {                              \
        static_assert(std::is_base_of_v<Type##Slot, T>);           \
        return std::static_pointer_cast<T>(slotLoaded(slot));      \
    }                                                              \
    bool has##Name() const { return slotNoLoad(slot) != nullptr; } \
    template <class T>                                             \
    void set##Name(const std::shared_ptr<T>& component) {          \
        static_assert(std::is_base_of_v<Type##Slot, T>);           \
        install(slot, component);                                  \
    }                                                              \
    void remove##Name() { install(slot, nullptr); }
    ORB_FRAME_SLOT(Masks, masks, Masks, kMasks)
    ORB_FRAME_SLOT(Thumbnails, thumbnails, Thumbnails, kThumbnails)
    ORB_FRAME_SLOT(PointCloud, pointCloud, PointCloud, kPointCloud)
    ORB_FRAME_SLOT(DepthMaps, depthMaps, DepthMaps, kDepthMaps)
    ORB_FRAME_SLOT(DenseCloud, denseCloud, DenseCloud, kDenseCloud)
    ORB_FRAME_SLOT(MeshModel, model, Model, kModel)
    ORB_FRAME_SLOT(TiledModel, tiledModel, TiledModel, kTiledModel)
    ORB_FRAME_SLOT(Elevation, elevation, Elevation, kElevation)
    ORB_FRAME_SLOT(Orthomosaic, orthomosaic, Orthomosaic, kOrthomosaic)
    ORB_FRAME_SLOT(Shapes, shapes, Shapes, kShapes)
    ORB_FRAME_SLOT(Contours, contours, Contours, kContours)
#undef ORB_FRAME_SLOT
    // Installs a new empty thumbnails component (none when no component factory is installed).
    void resetThumbnails();

    // Unsaved data: the modified flag plus each loaded component's modified size (components
    // loaded first); 0 when everything is saved.
    std::uint64_t isModified() const;
    // 1 plus each component's save workload (components loaded first).
    std::uint64_t saveWorkload() const;
    // Folders queued for deletion: of components installed since the last read or write (deleted
    // when the frame dies) and of components replaced since then (deleted after a write). A
    // folder the last read or write named is never on the first list: a component of it put
    // back after a replacement only leaves the second.
    std::vector<std::string> unsavedFolders() const;
    std::vector<std::string> obsoleteFolders() const;
    // Forgets both lists without deleting (after a read or a successful write).
    void forgetFolders();

    // --- Queries and cross-table edits ---
    // Two cameras whose plane-0 photos are the images 0 and 1 of one stereo file.
    bool isStereoPair() const;
    // Box of the aligned camera centres, the enabled reference locations of unaligned cameras,
    // the tie points and the model, in the coordinates the chunk transform leads to; the empty
    // box when there is nothing or no chunk.
    Box3 boundingBox() const;
    // Copies the photos and plane-0 masks of the other frame's cameras and its marker projections
    // into the entities of the same keys; keys this frame lacks are skipped.
    void copyFrom(const Frame& other);
    // Removes the cameras with their marker projections, thumbnails, masks, tie point projections
    // (then cleans the tie points up) and depth maps; marks modified.
    void removeCameraProjections(const KeySet& keys, const ProgressCallback& progress);
    // Adds a marker to the chunk and sets its projection on every aligned camera whose plane 0
    // sees the point inside its image; with the occlusion test, cameras whose ray to the point
    // hits the model before 99 % of the distance are left out. Empty without a chunk.
    std::shared_ptr<Marker> addMarkerAtPoint(const vector3<double>& point, bool occlusionTest);
    // Ground size of one pixel at full resolution: from the dense cloud's metadata
    // ("dense_cloud/resolution" / "dense_cloud/depth_downscale"), else the model's ("model/..."),
    // else estimated from the model and the aligned cameras; 0 when unknown.
    // Fails: disk_io_error (component archives); what the progress callback throws.
    double resolution(const ProgressCallback& progress) const;
    // The model's "model/resolution" metadata, else its own estimate; 0 without a model.
    double modelResolution(const ProgressCallback& progress) const;
    // Mean over the aligned cameras of the mean depth of the model vertices in front of them
    // times the angular resolution of their calibration. Fails: false (output untouched) without
    // aligned cameras, false with 0 when no camera sees a vertex; what the progress callback
    // throws, after the loop.
    [[nodiscard]] bool estimateModelResolution(const ProgressCallback& progress,
                                               const MeshModelSlot& model, double& result) const;

    // The component of a slot (Slot order) without its type: as it is, or loaded first (Fails:
    // disk_io_error as the typed getters), and the installer behind every setter (an empty
    // pointer clears the slot). The project reader installs components made from paths here.
    std::shared_ptr<FrameComponent> slotNoLoad(int slot) const;
    std::shared_ptr<FrameComponent> slotLoaded(int slot) const;
    void install(int slot, const std::shared_ptr<FrameComponent>& component);

  private:
    // Appends the archives the frame's document names as far as it is in memory: this frame's
    // components, then each chunk's archive and each other frame's with its components (the
    // frame's own chunk alone when it has no document). False when a chunk or another frame is
    // not loaded, whose description may name any archive of the project.
    bool appendNamedArchives(std::vector<std::string>& archives) const;
    std::shared_ptr<Scalebar> insertScalebar(const std::shared_ptr<ScalebarBase>& base,
                                             EntityKey first, EntityKey second, bool markers);
    // One table edit under the mutex, then the frame marked modified (no signal) unless it
    // failed: insertInto gives an empty pointer when the key is taken, reorderTable false when
    // the order does not fit.
    template <class T>
    std::shared_ptr<T> insertInto(EntityTable<T>& table, std::shared_ptr<T> entity);
    template <class T>
    void removeFrom(EntityTable<T>& table, const KeySet& keys);
    template <class T>
    [[nodiscard]] bool reorderTable(EntityTable<T>& table, const KeyOrder& order);

    mutable std::mutex mutex_;
    EntityTable<Camera> cameras_;
    EntityTable<Marker> markers_;
    EntityTable<Scalebar> scalebars_;
    std::shared_ptr<FrameComponent> slots_[kSlotCount];
    std::vector<std::string> unsavedFolders_;
    std::vector<std::string> obsoleteFolders_;
    std::shared_ptr<FrameBase> frameBase_;
    std::string path_;
    std::atomic<bool> loaded_{true};
    std::atomic<bool> modified_{true};
    std::atomic<bool> blocked_{false};
};

}  // namespace orb
