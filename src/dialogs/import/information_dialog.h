#pragma once

// InformationDialog ("Information"): the read-only tree of "Property" and "Value" rows that the
// panes' context menus open. setChunk shows the chunk information catalogue of the chunk's
// current frame (formats/report/chunk_info.h), collected on a worker behind a modal progress
// dialog; the title becomes the chunk's label. setCamera shows a camera's photo in every frame of
// its chunk (path, resolution and the main EXIF values, collectCameraInfo). An item with children
// is a bold, expanded group row; one without is a value row. setMarker lists, under "Errors", each
// camera holding a projection of the marker with its reprojection error ("0.532 pix") when the
// marker has a position and the camera is aligned, and their root mean square as "Total";
// activating a camera row opens that camera (the workspace hooks' openCameraView). Texts in the
// context "InformationDialog".
//
// Order: rows sort by their Qt::UserRole data of the sort column; rows without such data (every
// row of camera information) keep their place, and all of them sort after the rows that have
// data, so that the order is a strict weak ordering for Qt's sort.
//
// EXIF values: "Shutter" shows t for an exposure time t above 0.6 s, else "1/" and 1 / t; an
// exposure time that is not positive (a damaged tag) shows the stored value rather than "1/inf".
//
// Threads: the interface thread (setChunk's collecting runs on the progress dialog's worker and
// is read only after it ended). Fails: never throws; setChunk reports a failed or cancelled
// collection through the command dialogs' showFailure and returns false; missing frames, photos
// or keys leave rows out.

#include <QDialog>
#include <QTreeWidgetItem>

#include <memory>
#include <string>
#include <vector>

#include "formats/report/chunk_info.h"

class QDialogButtonBox;
class QTreeWidget;

namespace orb {

class CameraBase;
class Chunk;
class MarkerBase;

class InformationDialog : public QDialog {
    Q_OBJECT

  public:
    // One row: name and value texts (UTF-8) and child rows; the catalogue's row record.
    using Item = ChunkInfoItem;

    // A row whose order is that of its Qt::UserRole data (see the header comment).
    class TreeItem : public QTreeWidgetItem {
      public:
        using QTreeWidgetItem::QTreeWidgetItem;
        ~TreeItem() override;
        bool operator<(const QTreeWidgetItem& other) const override;
    };

    explicit InformationDialog(QWidget* parent = nullptr);
    ~InformationDialog() override;

    // The chunk information of the chunk's current frame; the title becomes the chunk's label.
    // False with nothing shown for no chunk or no current frame, and after reporting the error
    // when collecting failed or was cancelled (the tree stays empty, the title unchanged).
    bool setChunk(const std::shared_ptr<Chunk>& chunk);
    // The camera's photo information; the title becomes its label when there is any.
    void setCamera(const std::shared_ptr<CameraBase>& camera);
    // The marker's reprojection errors on its cameras; the title becomes its label.
    void setMarker(const std::shared_ptr<MarkerBase>& marker);

    std::shared_ptr<Chunk> chunk;
    QTreeWidget* treeInfo = nullptr;
    QDialogButtonBox* buttonBox = nullptr;

  protected Q_SLOTS:
    void onItemActivated(QTreeWidgetItem* item, int column);

  private:
    void addItems(const std::vector<Item>& items, QTreeWidgetItem* parent);
    QTreeWidgetItem* addGroupItem(QTreeWidgetItem* parent, const QString& name);
    QTreeWidgetItem* addValueItem(QTreeWidgetItem* parent, const QString& name,
                                  const QString& value);
};

// Appends one group per frame of the camera's chunk in which the camera has a photo on plane 0
// ("Frame n", n the frame's 1-based position) with the rows of that photo.
void collectCameraInfo(const std::shared_ptr<CameraBase>& camera,
                       std::vector<InformationDialog::Item>& items);

}  // namespace orb
