#pragma once

// The Align Chunks dialog: the chunks aligned to one another (checked rows), the reference chunk
// (the bold row, chosen by a double click), the method (point, marker or camera based) with
// "Fix scale", and the image matching parameters of the point-based method. A chunk fits a
// method when at least 2 of its cameras are aligned, and for "Marker based" it has 3 markers or
// more, for "Camera based" 3 cameras or more; rows that do not fit are unchecked and disabled.
// The dialog edits the command's TaskAlignChunks on OK and stores nothing itself.
//
// Refusals (a message, the task unchanged, the dialog stays open): fewer than 2 checked chunks
// ("Please select at least 2 chunks for alignment"); a point limit that does not fit a whole
// number ("Invalid point limit").
//
// Borrows: the workspace and the task. Threads: the interface thread.

#include <QDialog>
#include <memory>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QTreeWidget;
class QTreeWidgetItem;

namespace orb {

class Chunk;
class TaskAlignChunks;
class Workspace;

class AlignChunksDialog : public QDialog {
    Q_OBJECT
  public:
    explicit AlignChunksDialog(QWidget* parent);

    std::shared_ptr<Workspace> workspace;  // whose chunks are listed; set before exec()
    TaskAlignChunks* task = nullptr;       // the command's task; set before exec()
    bool hasMasks = false;                 // some camera of some chunk has a plane-0 mask

  public Q_SLOTS:
    void accept() override;
    void updateControls();

  protected:
    void showEvent(QShowEvent* event) override;

  protected Q_SLOTS:
    void onItemDoubleClicked(QTreeWidgetItem* item, int column);
    void onItemChanged(QTreeWidgetItem* item, int column);
    void onCustomContextMenu(const QPoint& pos);
    void onContextCheck();
    void onContextUncheck();

  private:
    int currentMethod() const;
    void chooseReference(int method);
    void refreshRows(int method);
    std::shared_ptr<Chunk> chunkOf(const QTreeWidgetItem* item) const;

    QTreeWidget* treeChunks_;
    QComboBox* comboMethod_;
    QCheckBox* checkFixScale_;
    QComboBox* comboAccuracy_;
    QLineEdit* editPointLimit_;
    QCheckBox* checkSelectPairs_;
    QCheckBox* checkFilterMask_;
    bool propagating_ = false;
};

}  // namespace orb
