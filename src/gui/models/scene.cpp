/*
 * Turns change signals from document objects, such as cameras, chunks and workspaces, into Qt
 * signals delivered later on the event loop of the thread the Scene lives in. Each listener wraps
 * its object in a SceneMessage holding shared ownership, fillOwners works out which workspace it
 * belongs to, and postMessage queues it if that is the current workspace. The first message queued
 * raises messageReady, whose queued slot takes the whole batch and passes it to emitMessage one
 * message at a time. The mutex guards the workspace, the queue and the wake-up flag, and is
 * released before signals are emitted or the document is called.
 */
#include "gui/models/scene.h"

#include <QMutexLocker>

#include <atomic>
#include <utility>

#include "document/model/document_signals.h"
#include "gui/models/internal/model_support.h"

namespace orb {

namespace {

// Holds no ownership: it is null until setInstance is called, and the destructor clears it again
// if it still points at the dying object.
std::atomic<Scene*> theScene{nullptr};

// An owning reference from the object's own weak self-reference; empty when the object is not
// (or no longer) owned by a shared pointer.
template <class T>
std::shared_ptr<T> owning(T* object) {
    // Once the last shared owner is gone, as when an object signals from its own destructor,
    // lock() yields an empty pointer instead of reviving it.
    return object ? object->weak_from_this().lock() : std::shared_ptr<T>();
}

// Builds the message of type t for the object p: the primary slot, the owners, then posts it.
// A null or unowned object is dropped here.
template <class T>
void post(Scene* scene, std::int32_t type, std::shared_ptr<T> SceneMessage::*slot, T* object,
          int code) {
    SceneMessage message;
    message.type = type;
    message.code = code;
    // A null object skips this block, so the message ends up with no workspace and postMessage
    // discards it.
    if (object) {
        auto ref = owning(object);
        if (!ref) {
            return;
        }
        // The slot is a pointer to member, so one template fills whichever field suits the object
        // type; &M::camera, for example, stores the reference in message.camera.
        message.*slot = std::move(ref);
    }
    message.fillOwners();
    scene->postMessage(message);
}

}  // namespace

// Derives the chunk from the first filled object slot, then the workspace from the chunk. A chunk
// message has no other slot filled, so its preset chunk is kept. A workspace message has no chunk
// at all, so its preset workspace is kept.
void SceneMessage::fillOwners() {
    if (cameraGroup) {
        chunk = cameraGroup->chunk();
    } else if (camera) {
        chunk = camera->chunk();
    } else if (marker) {
        chunk = marker->chunk();
    } else if (scalebar) {
        chunk = scalebar->chunk();
    } else if (frame) {
        chunk = frame->chunk();
    } else if (pointCloud) {
        chunk = pointCloud->chunk();
    } else if (denseCloud) {
        chunk = denseCloud->chunk();
    } else if (elevation) {
        chunk = elevation->chunk();
    } else if (orthomosaic) {
        chunk = orthomosaic->chunk();
    } else if (shapes) {
        chunk = shapes->chunk();
    } else if (shapeGroup) {
        chunk = shapeGroup->chunk();
    } else if (model) {
        chunk = model->chunk();
    }
    if (chunk) {
        // The cast gives an empty pointer when the chunk has no owner or its owner is not a
        // Workspace; postMessage then drops the message.
        workspace = std::dynamic_pointer_cast<Workspace>(chunk->owner());
    }
}

Scene::Scene(QObject* parent) : QObject(parent) {
    registerListeners();
    // The queued connection makes onMessageReady run from the event loop of this object's thread,
    // whichever thread emitted messageReady, and never inside the document call that raised the
    // change.
    connect(this, &Scene::messageReady, this, &Scene::onMessageReady, Qt::QueuedConnection);
}

// Listeners go first because their lambdas hold a raw pointer to this object and would otherwise
// outlive it.
Scene::~Scene() {
    removeListeners();
    Scene* self = this;
    // Clears the global pointer only if it still refers to this object: if setInstance has since
    // installed scene B, destroying scene A leaves B in place. The exchange needs a modifiable
    // variable for the expected value, hence the local copy of this.
    theScene.compare_exchange_strong(self, nullptr);
    // Declared outside the locked block, so the document and the queued references are released
    // after the mutex is unlocked. Their destructors may run arbitrary document code.
    std::shared_ptr<Workspace> workspace;
    std::vector<SceneMessage> pending;
    {
        QMutexLocker lock(&mutex_);
        workspace.swap(workspace_);
        pending.swap(pending_);
    }
}

Scene* Scene::instance() {
    return theScene.load();
}

void Scene::setInstance(Scene* scene) {
    theScene.store(scene);
}

// Connections are keyed by this, and each one needs its counterpart in removeListeners. The ::
// qualification on some signals reaches the namespace-level signal, since a Scene signal of the
// same name would hide it here. Signals without a code post 0.
void Scene::registerListeners() {
    using M = SceneMessage;
    cameraGroupSelectedSignal.connect(this, [this](CameraGroup* g) {
        post(this, M::kCameraGroupSelected, &M::cameraGroup, g, 0);
    });
    cameraGroupModifiedSignal.connect(this, [this](CameraGroup* g, std::uint32_t code) {
        post(this, M::kCameraGroupModified, &M::cameraGroup, g, static_cast<int>(code));
    });
    cameraSelectedSignal.connect(
        this, [this](CameraBase* c) { post(this, M::kCameraSelected, &M::camera, c, 0); });
    cameraEnabledSignal.connect(
        this, [this](CameraBase* c) { post(this, M::kCameraEnabled, &M::camera, c, 0); });
    cameraModifiedSignal.connect(this, [this](CameraBase* c, std::uint32_t code) {
        post(this, M::kCameraModified, &M::camera, c, static_cast<int>(code));
    });
    markerSelectedSignal.connect(
        this, [this](MarkerBase* m) { post(this, M::kMarkerSelected, &M::marker, m, 0); });
    markerModifiedSignal.connect(
        this, [this](MarkerBase* m) { post(this, M::kMarkerModified, &M::marker, m, 0); });
    scalebarSelectedSignal.connect(
        this, [this](ScalebarBase* s) { post(this, M::kScalebarSelected, &M::scalebar, s, 0); });
    scalebarModifiedSignal.connect(
        this, [this](ScalebarBase* s) { post(this, M::kScalebarModified, &M::scalebar, s, 0); });
    chunkSelectedSignal.connect(
        this, [this](Chunk* c) { post(this, M::kChunkSelected, &M::chunk, c, 0); });
    chunkEnabledSignal.connect(this,
                               [this](Chunk* c) { post(this, M::kChunkEnabled, &M::chunk, c, 0); });
    chunkModifiedSignal.connect(this, [this](Chunk* c, std::uint32_t code) {
        post(this, M::kChunkModified, &M::chunk, c, static_cast<int>(code));
    });
    frameModifiedSignal.connect(this, [this](Frame* f, std::uint32_t code) {
        post(this, M::kFrameModified, &M::frame, f, static_cast<int>(code));
    });
    modelModifiedSignal.connect(this, [this](MeshModel* m, int code) {
        post(this, M::kModelModified, &M::model, m, code);
    });
    modelSelectionSignal.connect(
        this, [this](MeshModel* m) { post(this, M::kModelSelChanged, &M::model, m, 0); });
    pointCloudModifiedSignal.connect(
        this, [this](PointCloud* p) { post(this, M::kPointCloudModified, &M::pointCloud, p, 0); });
    pointCloudSelectionSignal.connect(this, [this](PointCloud* p) {
        post(this, M::kPointCloudSelChanged, &M::pointCloud, p, 0);
    });
    ::orb::denseCloudModified.connect(
        this, [this](DenseCloud* d) { post(this, M::kDenseCloudModified, &M::denseCloud, d, 0); });
    ::orb::denseCloudSelChanged.connect(this, [this](DenseCloud* d) {
        post(this, M::kDenseCloudSelChanged, &M::denseCloud, d, 0);
    });
    Elevation::modifiedSignal().connect(
        this, [this](Elevation* e) { post(this, M::kElevationModified, &M::elevation, e, 0); });
    // This source hands back a numeric handle instead of being keyed by this, so the handle must
    // be kept for removal.
    orthomosaicListener_ = Orthomosaic::addListener([this](Orthomosaic* o, int code) {
        post(this, M::kOrthomosaicModified, &M::orthomosaic, o, code);
    });
    Shapes::modifiedSignal().connect(
        this, [this](Shapes* s) { post(this, M::kShapesModified, &M::shapes, s, 0); });
    ShapeGroup::modifiedSignal().connect(
        this, [this](ShapeGroup* g) { post(this, M::kShapeGroupModified, &M::shapeGroup, g, 0); });
    ::orb::workspaceModified.connect(this, [this](Workspace* w, int code) {
        post(this, M::kWorkspaceModified, &M::workspace, w, code);
    });
}

void Scene::removeListeners() {
    cameraGroupSelectedSignal.disconnect(this);
    cameraGroupModifiedSignal.disconnect(this);
    cameraSelectedSignal.disconnect(this);
    cameraEnabledSignal.disconnect(this);
    cameraModifiedSignal.disconnect(this);
    markerSelectedSignal.disconnect(this);
    markerModifiedSignal.disconnect(this);
    scalebarSelectedSignal.disconnect(this);
    scalebarModifiedSignal.disconnect(this);
    chunkSelectedSignal.disconnect(this);
    chunkEnabledSignal.disconnect(this);
    chunkModifiedSignal.disconnect(this);
    frameModifiedSignal.disconnect(this);
    modelModifiedSignal.disconnect(this);
    modelSelectionSignal.disconnect(this);
    pointCloudModifiedSignal.disconnect(this);
    pointCloudSelectionSignal.disconnect(this);
    ::orb::denseCloudModified.disconnect(this);
    ::orb::denseCloudSelChanged.disconnect(this);
    Elevation::modifiedSignal().disconnect(this);
    // A negative handle means nothing is registered; resetting it to -1 makes a repeated call skip
    // the removal.
    if (orthomosaicListener_ >= 0) {
        Orthomosaic::removeListener(orthomosaicListener_);
        orthomosaicListener_ = -1;
    }
    Shapes::modifiedSignal().disconnect(this);
    ShapeGroup::modifiedSignal().disconnect(this);
    ::orb::workspaceModified.disconnect(this);
}

// Returns a shared copy taken under the lock, so the caller's document stays alive even if another
// one is set meanwhile.
std::shared_ptr<Workspace> Scene::workspace() const {
    QMutexLocker lock(&mutex_);
    return workspace_;
}

// Installing a different document announces it as loaded, while passing the one already held
// announces it as saved. Messages still queued for the previous document stay in the queue and are
// filtered out by onMessageReady.
void Scene::setWorkspace(const std::shared_ptr<Workspace>& w) {
    std::shared_ptr<Workspace> replaced;
    bool changed = false;
    {
        QMutexLocker lock(&mutex_);
        if (workspace_ != w) {
            // This extra reference keeps the old document alive through the assignment below,
            // which would otherwise destroy it while the mutex is held.
            replaced = workspace_;
            workspace_ = w;
            changed = true;
        }
    }
    // The previous document may die here, outside the lock.
    replaced.reset();
    // Emitted without the lock, because a receiver may call workspace(), which takes the same
    // mutex.
    if (changed) {
        Q_EMIT workspaceLoaded(w.get());
    } else {
        Q_EMIT workspaceSaved(w.get());
    }
}

void Scene::notifyWorkspaceSaved() {
    // The local reference keeps the document alive for the whole emission; receivers get null when
    // no document is set.
    const auto w = workspace();
    Q_EMIT workspaceSaved(w.get());
}

void Scene::notifyWorkspaceLoaded() {
    const auto w = workspace();
    Q_EMIT workspaceLoaded(w.get());
}

std::shared_ptr<Chunk> Scene::activeChunk() const {
    // Works on its own reference, so the document is queried without holding the mutex.
    const auto w = workspace();
    if (!w) {
        return nullptr;
    }
    return w->activeChunk();
}

// Queues a message for later delivery and wakes the event loop only when no wake-up is
// outstanding. Three messages posted before the loop runs cause one messageReady and arrive as one
// batch of three, in posting order.
void Scene::postMessage(const SceneMessage& message) {
    if (!message.workspace) {
        return;
    }
    bool wasPending = false;
    {
        QMutexLocker lock(&mutex_);
        // Changes in a document that is not the current one are ignored. Before the first
        // setWorkspace there is no current one, so nothing is queued.
        if (message.workspace != workspace_) {
            return;
        }
        // The queued copy shares ownership, so the objects cannot be destroyed before delivery.
        pending_.push_back(message);
        wasPending = wakeupPending_;
        wakeupPending_ = true;
    }
    if (!wasPending) {
        Q_EMIT messageReady();
    }
}

void Scene::onMessageReady() {
    std::vector<SceneMessage> batch;
    std::shared_ptr<Workspace> current;
    {
        QMutexLocker lock(&mutex_);
        // Taking the queue and clearing the flag under one lock ensures that a message posted
        // afterwards, even by a receiver during this batch, lands in the fresh queue and raises
        // its own wake-up.
        batch.swap(pending_);
        wakeupPending_ = false;
        current = workspace_;
    }
    for (const auto& message : batch) {
        // The workspace is checked again because setWorkspace may have replaced it between posting
        // and delivery.
        if (message.workspace == current && message.type >= 0 &&
            message.type < SceneMessage::kTypeCount) {
            // An exception must not cross Qt's event loop: a receiver's failure is logged and
            // the rest of the batch is still delivered.
            try {
                emitMessage(message);
            } catch (const std::exception& e) {
                internal::printError(e);
            }
        }
    }
}

// Receivers get raw pointers that the batch keeps alive during the call; one that needs the object
// later must take its own reference. The code is forwarded only by signals that have a parameter
// for it. A new message type needs a case here as well as a listener, or it is silently ignored by
// the default branch.
void Scene::emitMessage(const SceneMessage& m) {
    switch (m.type) {
        case SceneMessage::kCameraGroupSelected:
            Q_EMIT cameraGroupSelected(m.cameraGroup.get());
            break;
        case SceneMessage::kCameraGroupModified:
            Q_EMIT cameraGroupModified(m.cameraGroup.get(), m.code);
            break;
        case SceneMessage::kCameraSelected:
            Q_EMIT cameraSelected(m.camera.get());
            break;
        case SceneMessage::kCameraEnabled:
            Q_EMIT cameraEnabled(m.camera.get());
            break;
        case SceneMessage::kCameraModified:
            Q_EMIT cameraModified(m.camera.get(), m.code);
            break;
        case SceneMessage::kMarkerSelected:
            Q_EMIT markerSelected(m.marker.get());
            break;
        case SceneMessage::kMarkerModified:
            Q_EMIT markerModified(m.marker.get());
            break;
        case SceneMessage::kScalebarSelected:
            Q_EMIT scalebarSelected(m.scalebar.get());
            break;
        case SceneMessage::kScalebarModified:
            Q_EMIT scalebarModified(m.scalebar.get());
            break;
        case SceneMessage::kChunkSelected:
            Q_EMIT chunkSelected(m.chunk.get());
            break;
        case SceneMessage::kChunkEnabled:
            Q_EMIT chunkEnabled(m.chunk.get());
            break;
        case SceneMessage::kChunkModified:
            Q_EMIT chunkModified(m.chunk.get(), m.code);
            break;
        case SceneMessage::kFrameModified:
            Q_EMIT frameModified(m.frame.get(), m.code);
            break;
        case SceneMessage::kModelModified:
            Q_EMIT modelModified(m.model.get(), m.code);
            break;
        case SceneMessage::kModelSelChanged:
            Q_EMIT modelSelChanged(m.model.get());
            break;
        case SceneMessage::kPointCloudModified:
            Q_EMIT pointCloudModified(m.pointCloud.get());
            break;
        case SceneMessage::kPointCloudSelChanged:
            Q_EMIT pointCloudSelChanged(m.pointCloud.get());
            break;
        case SceneMessage::kDenseCloudModified:
            Q_EMIT denseCloudModified(m.denseCloud.get());
            break;
        case SceneMessage::kDenseCloudSelChanged:
            Q_EMIT denseCloudSelChanged(m.denseCloud.get());
            break;
        case SceneMessage::kElevationModified:
            Q_EMIT elevationModified(m.elevation.get());
            break;
        case SceneMessage::kOrthomosaicModified:
            Q_EMIT orthomosaicModified(m.orthomosaic.get(), m.code);
            break;
        case SceneMessage::kShapesModified:
            Q_EMIT shapesModified(m.shapes.get());
            break;
        case SceneMessage::kShapeGroupModified:
            Q_EMIT shapeGroupModified(m.shapeGroup.get());
            break;
        // The workspace slot was filled directly by the listener, not derived from a chunk.
        case SceneMessage::kWorkspaceModified:
            Q_EMIT workspaceModified(m.workspace.get(), m.code);
            break;
        default:
            break;
    }
}

}  // namespace orb
