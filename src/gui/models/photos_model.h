#pragma once

// The item model and selection model of the Photos pane.
//
// `ItemModelPhotos` lists the cameras of the current frame of the Scene's active chunk, one row
// per camera, in 14 columns of photo metadata (label, size, aligned, quality, date, make, model,
// focal length, F-stop, ISO, shutter, 35 mm focal length, focal-plane resolutions in pixels per
// millimetre). In the icon view column 0 shows the photo (or mask) thumbnail from the thumbnail
// provider the pane installs. A camera filter narrows the rows to a set of cameras; a marker
// filter groups them by their relation to a set of markers. `CameraStatusRole` gives the status
// bits the list delegate draws (disabled 1, in the depth maps 2, a marker placed 4, pinned 8,
// a marker projects into the image 16, aligned 32). Renaming edits the camera's label. Files
// dropped on the model ("text/uri-list") go to the shown chunk through the handler the program
// installs (`setAddPhotoFilesHandler`): the import of dropped files, models and photos alike.
//
// `SelectionModelPhotos` keeps the selected rows and the cameras' selected flags equal in both
// directions, whole rows only, with a guard flag against echoing its own changes.
//
// Document signals only set a dirty flag and start one zero-delay timer. A refresh that finds
// the same frame with the same cameras in the same order rebuilds nothing.
//
// Owns: the thumbnail provider, weak references to the frame. Threads: interface thread only.
// Fails: never throws out of data(), sorting or the refresh: a component that cannot be loaded
// for the status bits (the depth maps archive) is logged and its bit left unset; a failed
// refresh leaves the rows as they were, and the next document signal schedules another.

#include <QAbstractItemModel>
#include <QItemSelectionModel>
#include <QMimeData>
#include <QObject>
#include <QPixmap>
#include <QStringList>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "document/model/entity_table.h"

namespace orb {

class CameraBase;
class Chunk;
class Frame;
class Workspace;

// Takes files dropped on the pane into a chunk (null: the pane shows none), as the program's
// import of dropped files does; returns what the import reports, which the drop ignores. `flag`
// is 0 for a drop on the pane.
using AddPhotoFilesHandler = std::function<int(const std::shared_ptr<Chunk>& chunk,
                                               const std::vector<std::string>& paths, int flag)>;
void setAddPhotoFilesHandler(AddPhotoFilesHandler handler);

// The thumbnails of the icon view, per (camera key, frame key), loaded off the interface thread
// by the pane's cache; announces each loaded entry on the interface thread.
class ThumbnailProvider : public QObject {
    Q_OBJECT

  public:
    // Queues the loading of the entry unless loaded.
    virtual void request(EntityKey camera, EntityKey frame) = 0;
    // The loaded pixmaps; a null pixmap while not loaded.
    virtual QPixmap thumbnail(EntityKey camera, EntityKey frame) const = 0;
    virtual QPixmap mask(EntityKey camera, EntityKey frame) const = 0;
    // Drops the placeholder pixmaps so that they are drawn again in the current language.
    virtual void clearPlaceholders() {}

  Q_SIGNALS:
    void thumbnailLoaded(EntityKey camera, EntityKey frame);
};

class ItemModelPhotos : public QAbstractItemModel {
    Q_OBJECT

  public:
    enum Role : int { CameraKeyRole = Qt::UserRole, CameraStatusRole = Qt::UserRole + 1 };
    enum StatusBit : int {
        kStatusDisabled = 1,
        kStatusDepthMap = 2,
        kStatusMarkerPlaced = 4,
        kStatusMarkerPinned = 8,
        kStatusMarkerProjects = 16,
        kStatusAligned = 32,
    };
    static constexpr int kColumnCount = 14;

    explicit ItemModelPhotos(QObject* parent = nullptr);
    ~ItemModelPhotos() override;

    QModelIndex index(int row, int column,
                      const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& index) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    void sort(int column, Qt::SortOrder order) override;
    QStringList mimeTypes() const override;
    bool dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                      const QModelIndex& parent) override;

    // The frame shown; empty when gone.
    std::shared_ptr<Frame> frame() const { return frame_.lock(); }
    // The chunk of the frame shown; empty when either is gone.
    std::shared_ptr<Chunk> ownerChunk() const;
    // The camera key of the row; all bits set for a row out of range.
    EntityKey cameraKeyAt(int row) const;
    void setIconMode(bool iconMode);
    void setShowMasks(bool showMasks);
    bool showMasks() const { return showMasks_; }
    void setCameraFilter(const KeySet& cameras);
    void resetCameraFilter();
    bool cameraFilterActive() const { return cameraFilterActive_; }
    void setMarkerFilter(const KeySet& markers);
    void resetMarkerFilter();
    // Asks the provider to load the thumbnail of the row (the list delegate calls it on paint).
    void requestThumbnail(const QModelIndex& index);
    void clearPlaceholders();
    // Installs the thumbnail provider (owned by the model from then on).
    void setThumbnailProvider(ThumbnailProvider* provider);
    // Refreshes now (what the timer does after a document signal).
    void refresh();

  private Q_SLOTS:
    void onUpdateUI();
    void onThumbnailLoaded(EntityKey camera, EntityKey frame);

  private:
    // What a cell shows (display) or what it sorts by (sort).
    QVariant cellValue(EntityKey key, int column, int role, bool sortMode) const;
    // The status bits; 0 when the camera or the frame is gone. Never throws.
    int cameraStatus(EntityKey key) const;
    void rebuildRows();
    void applySort();
    void refreshValues();
    void setChunk(const std::shared_ptr<Chunk>& chunk);
    void markRowsDirty();
    void markDataDirty();
    void scheduleUpdate();
    void rebuildRowMap();

    int sortColumn_ = -1;
    Qt::SortOrder sortOrder_ = Qt::AscendingOrder;
    std::weak_ptr<Frame> frame_;
    bool iconMode_ = false;
    std::vector<EntityKey> keys_;
    std::vector<int> rows_;
    std::map<EntityKey, int> rowOfKey_;
    ThumbnailProvider* thumbnails_ = nullptr;
    KeySet cameraFilter_;
    bool cameraFilterActive_ = false;
    KeySet markerFilter_;
    bool markerFilterActive_ = false;
    bool showMasks_ = false;
    bool updatePending_ = false;
    bool rowsDirty_ = false;
    bool dataDirty_ = false;
};

class SelectionModelPhotos : public QItemSelectionModel {
    Q_OBJECT

  public:
    SelectionModelPhotos(ItemModelPhotos* model, QObject* parent = nullptr);

    // Every selection covers whole rows.
    void select(const QItemSelection& selection,
                QItemSelectionModel::SelectionFlags command) override;
    using QItemSelectionModel::select;
    // Rebuilds the view selection from the document's selected cameras now.
    void selectFromChunk();
    // The camera keys of the selected rows.
    KeySet selectedCameraKeys() const;

  private Q_SLOTS:
    void onSelectionChanged(const QItemSelection& selected, const QItemSelection& deselected);
    void onUpdateSelection();

  private:
    void scheduleUpdate();

    ItemModelPhotos* photos_;
    bool mirroring_ = false;
    bool updatePending_ = false;
};

}  // namespace orb
