#pragma once

// The hub between the document and the interface: the one `Scene` of the process holds the open
// document (the current `Workspace`), answers every interface action's question for the active
// chunk, and turns the document's change notifications, raised on whatever thread changed the
// document, into Qt signals emitted on the thread that owns the `Scene` (the interface thread).
//
// The road of a change: a document operation calls its process-wide change signal; the Scene's
// listener packs it into a `SceneMessage` holding owning references to the changed object, its
// chunk and its workspace, drops it unless that workspace is the current one, and queues it under
// the Scene's lock; the first message of a batch posts one queued wake-up. On the Scene's thread
// the drain takes the whole batch, drops messages whose workspace is no longer current and emits
// one signal per message, in the order the producers queued them. Change codes pass unchanged.
// Receivers get raw pointers valid for the call; one that keeps an object keeps a weak reference.
//
// Owns: the current workspace reference, the pending messages (each owning its objects) and its
// 24 document listeners, removed by the destructor.
// Threads: workspace, activeChunk, setWorkspace and the two notify operations may be called from
// any thread; the workspace signals are emitted on the calling thread, the message signals only
// on the Scene's own thread. The lock is never held while a signal is emitted or a document is
// released.
// Fails: activeChunk lets the workspace's disk_io_error through; nothing else throws. A
// receiver's std::exception during the drain is logged ("Error: <message>") and the rest of the
// batch is still delivered: no exception crosses Qt's event loop.

#include <QMutex>
#include <QObject>

#include <cstdint>
#include <memory>
#include <vector>

#include "dem/elevation.h"
#include "dense/storage/dense_cloud.h"
#include "document/components/mesh_model.h"
#include "document/components/point_cloud.h"
#include "document/components/shapes.h"
#include "document/model/camera_base.h"
#include "document/model/camera_group.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/marker.h"
#include "document/model/scalebar.h"
#include "ortho/orthomosaic.h"
#include "project/loading/workspace.h"

namespace orb {

// One queued change: the type of the notification, owning references to the changed (primary)
// object and to its chunk and workspace, and the change code (0 for notifications without one).
struct SceneMessage {
    // The 24 notification types, in the order of the Scene's signals.
    enum Type : std::int32_t {
        kCameraGroupSelected = 0,
        kCameraGroupModified = 1,
        kCameraSelected = 2,
        kCameraEnabled = 3,
        kCameraModified = 4,
        kMarkerSelected = 5,
        kMarkerModified = 6,
        kScalebarSelected = 7,
        kScalebarModified = 8,
        kChunkSelected = 9,
        kChunkEnabled = 10,
        kChunkModified = 11,
        kFrameModified = 12,
        kModelModified = 13,
        kModelSelChanged = 14,
        kPointCloudModified = 15,
        kPointCloudSelChanged = 16,
        kDenseCloudModified = 17,
        kDenseCloudSelChanged = 18,
        kElevationModified = 19,
        kOrthomosaicModified = 20,
        kShapesModified = 21,
        kShapeGroupModified = 22,
        kWorkspaceModified = 23,
        kTypeCount = 24,
    };

    std::int32_t type = -1;
    std::shared_ptr<CameraGroup> cameraGroup;
    std::shared_ptr<CameraBase> camera;
    std::shared_ptr<MarkerBase> marker;
    std::shared_ptr<ScalebarBase> scalebar;
    std::shared_ptr<Chunk> chunk;
    std::shared_ptr<Frame> frame;
    std::shared_ptr<MeshModel> model;
    std::shared_ptr<PointCloud> pointCloud;
    std::shared_ptr<DenseCloud> denseCloud;
    std::shared_ptr<Elevation> elevation;
    std::shared_ptr<Orthomosaic> orthomosaic;
    std::shared_ptr<Shapes> shapes;
    std::shared_ptr<ShapeGroup> shapeGroup;
    std::shared_ptr<Workspace> workspace;
    std::int32_t code = 0;

    // Fills the chunk slot from the primary object's back reference, then the workspace slot from
    // the chunk's owning document. An expired or empty back reference leaves its slot empty; a
    // workspace message fills nothing. Never throws.
    void fillOwners();
};

class Scene : public QObject {
    Q_OBJECT

  public:
    // Registers the 24 document listeners; the drain is connected queued, so it always runs later
    // from the event loop of the Scene's thread.
    explicit Scene(QObject* parent = nullptr);
    // Removes the listeners and releases the workspace and every pending message undelivered;
    // emits nothing.
    ~Scene() override;

    // The process-wide Scene the start-up code created (null before and after).
    static Scene* instance();
    static void setInstance(Scene* scene);

    // A copy of the current workspace reference; empty when none is installed.
    std::shared_ptr<Workspace> workspace() const;
    // Installs w. Emits workspaceLoaded(w) when the pointer changed (the replaced document is
    // released first, outside the lock), workspaceSaved(w) when it is the current one already.
    void setWorkspace(const std::shared_ptr<Workspace>& w);
    // Emit their signal with the current workspace (null when none), changing nothing.
    void notifyWorkspaceSaved();
    void notifyWorkspaceLoaded();
    // The current workspace's active chunk (loaded); empty without a workspace or chunk.
    // Fails: disk_io_error "Can't read project: <archive>" from loading the chunk.
    std::shared_ptr<Chunk> activeChunk() const;

    // Queues a message of the current workspace (others are dropped) and raises one wake-up per
    // batch. Any thread.
    void postMessage(const SceneMessage& message);

  Q_SIGNALS:
    void messageReady();
    void cameraGroupSelected(CameraGroup* group);
    void cameraGroupModified(CameraGroup* group, int code);
    void cameraSelected(CameraBase* camera);
    void cameraEnabled(CameraBase* camera);
    void cameraModified(CameraBase* camera, int code);
    void markerSelected(MarkerBase* marker);
    void markerModified(MarkerBase* marker);
    void scalebarSelected(ScalebarBase* scalebar);
    void scalebarModified(ScalebarBase* scalebar);
    void chunkSelected(Chunk* chunk);
    void chunkEnabled(Chunk* chunk);
    void chunkModified(Chunk* chunk, int code);
    void frameModified(Frame* frame, int code);
    void modelModified(MeshModel* model, int code);
    void modelSelChanged(MeshModel* model);
    void pointCloudModified(PointCloud* cloud);
    void pointCloudSelChanged(PointCloud* cloud);
    void denseCloudModified(DenseCloud* cloud);
    void denseCloudSelChanged(DenseCloud* cloud);
    void elevationModified(Elevation* elevation);
    void orthomosaicModified(Orthomosaic* orthomosaic, int code);
    void shapesModified(Shapes* shapes);
    void shapeGroupModified(ShapeGroup* group);
    void workspaceLoaded(Workspace* workspace);
    void workspaceSaved(Workspace* workspace);
    void workspaceModified(Workspace* workspace, int code);

  private Q_SLOTS:
    void onMessageReady();

  private:
    void registerListeners();
    void removeListeners();
    void emitMessage(const SceneMessage& message);

    mutable QMutex mutex_;
    std::shared_ptr<Workspace> workspace_;
    std::vector<SceneMessage> pending_;
    bool wakeupPending_ = false;
    int orthomosaicListener_ = -1;
};

}  // namespace orb
