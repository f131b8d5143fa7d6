#pragma once

// The item model of the Workspace pane's tree: one root row for the document, a row per chunk,
// and under each chunk its folders (Cameras with camera groups and cameras, Markers, Scale Bars,
// Shapes with their layers) and one row per data component of the chunk's current frame (tie
// points, depth maps, dense cloud, 3D model, tiled model, DEM, orthomosaic, contours). One
// column; captions carry counts and processing settings ("Chunk 1 (12 cameras, 3 markers) [R]").
//
// The model does not listen to the document: the pane calls `updateRootTitle` after changes,
// which re-reads the document and brings the tree up to date incrementally (rows of vanished
// objects removed, new ones inserted, the rest rewritten), so views keep expansion and selection
// of the rows that stayed. `documentSelection` gives the rows whose objects are selected.
//
// Editing renames chunks, camera groups, cameras, markers, scale bars and shape layers through
// their setters. Drops: files ("text/uri-list") are imported into the chunk dropped on (through
// the handler the command layer registers, `setWorkspaceFileDropHandler`); a drag of this tree's
// own items moves exactly the dragged chunks (to the place dropped on) or the dragged cameras
// and camera groups (into the chunk or group dropped on). The dragged items travel in the
// drag's data ("application/x-orbisculp-workspace-items", with the identity of the model and
// document they came from); item-model data from anywhere else names no items of this document
// and is refused, moving nothing.
//
// Owns: the item tree (weak references to the document objects only).
// Threads: interface thread only. Fails: never throws out of data(), setData() or a drop;
// a caption that cannot be computed (a component archive that cannot be read) is logged and
// shown without its counts.

#include <QAbstractItemModel>
#include <QFont>
#include <QItemSelection>
#include <QMimeData>
#include <QStringList>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "document/model/entity_table.h"

namespace orb {

class CameraBase;
class CameraGroup;
class Chunk;
class MarkerBase;
class ScalebarBase;
class ShapeGroup;
class Workspace;

// Imports dropped files into a chunk; an empty chunk asks for a new one. Installed by the
// command layer (the import command); without one a file drop is refused.
using WorkspaceFileDropHandler =
    std::function<void(const std::shared_ptr<Chunk>& chunk, const QMimeData& data)>;
void setWorkspaceFileDropHandler(WorkspaceFileDropHandler handler);

class ItemModelWorkspace : public QAbstractItemModel {
    Q_OBJECT

  public:
    enum ItemType : int {
        TypeNone = -1,
        TypeWorkspace = 0,
        TypeChunk = 1,
        TypeCameraGroup = 2,
        TypeCamera = 3,
        TypeModel = 4,
        TypeMarker = 5,
        TypeScalebar = 6,
        TypeCameras = 7,
        TypeMarkers = 8,
        TypeScalebars = 9,
        TypePointCloud = 10,
        TypeDepthMaps = 11,
        TypeDenseCloud = 12,
        TypeTiledModel = 13,
        TypeElevation = 14,
        TypeOrthomosaic = 15,
        TypeContours = 16,
        TypeShapes = 17,
        TypeShapeGroup = 18,
    };

    // One tree row. Owned by its parent item (the root by the model).
    struct Item {
        QString text;
        int type = TypeNone;
        int key = 0;
        std::weak_ptr<CameraGroup> cameraGroup;
        std::weak_ptr<CameraBase> camera;
        std::weak_ptr<MarkerBase> marker;
        std::weak_ptr<ScalebarBase> scalebar;
        std::weak_ptr<ShapeGroup> shapeGroup;
        std::weak_ptr<Chunk> chunk;
        bool active = false;
        std::vector<std::unique_ptr<Item>> children;
        Item* parent = nullptr;
    };

    // The MIME type of this tree's own drags.
    static const char* const kItemsMimeType;

    explicit ItemModelWorkspace(QObject* parent = nullptr);
    ~ItemModelWorkspace() override;

    QModelIndex index(int row, int column,
                      const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& index) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool insertRows(int row, int count, const QModelIndex& parent) override;
    bool removeRows(int row, int count, const QModelIndex& parent) override;
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    bool dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                      const QModelIndex& parent) override;

    // Re-reads the document and updates the tree (captions included).
    void updateRootTitle();
    // The rows whose document objects are selected, as runs of consecutive rows.
    QItemSelection documentSelection() const;
    static Item* itemFromIndex(const QModelIndex& index);
    // The chunk of the first chunk item at or above the item; empty when none or gone.
    static std::shared_ptr<Chunk> chunkOfItem(const Item* item);

  private:
    struct Entry;
    QModelIndex indexOf(Item* item) const;
    void updateChunks(const QModelIndex& root, const std::shared_ptr<Workspace>& workspace);
    void updateChunkContents(const QModelIndex& chunkIndex);
    void updateCameras(const QModelIndex& camerasIndex);
    void updateGroupCameras(const QModelIndex& groupIndex,
                            const std::vector<std::shared_ptr<CameraBase>>& cameras);
    void updateMarkers(const QModelIndex& markersIndex);
    void updateScalebars(const QModelIndex& scalebarsIndex);
    void updateShapeGroups(const QModelIndex& shapesIndex);
    // Removes the rows that do not stay and inserts the new ones (mapping: new row -> old row or
    // -1); staying rows keep their relative order.
    void syncRows(const QModelIndex& parent, const std::vector<int>& mapping);
    // Where a drop onto the item goes: the chunk of a chunk, a chunk's entity or component item,
    // or the camera group of a group item; empty for the rest and for objects that are gone.
    struct DropTarget {
        std::shared_ptr<Chunk> chunk;
        std::shared_ptr<CameraGroup> group;
    };
    static DropTarget dropTarget(const Item* target);
    bool dropItems(const QMimeData& data, Item* target);
    void appendSelection(const Item* item, QItemSelection& selection) const;

    Item root_;
    QFont normalFont_;
    QFont boldFont_;
};

}  // namespace orb
