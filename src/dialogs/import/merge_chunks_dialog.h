#pragma once

// MergeChunksDialog: which chunks of the document the merge-chunks command merges and what it
// merges besides the cameras. Each chunk is listed with its counts and a transform mark (" [R]"
// referenced: translation, rotation and scale; " [S]" scale without both translation and
// rotation); ticking the box of one selected chunk ticks all the selected ones, as the context
// menu's "Check" and "Uncheck" do. With the task's chunk set empty (as the command leaves it) the
// enabled referenced chunks start checked. OK writes the checked keys and the three switches into
// the task. Texts in the context "MergeChunksDialog".
//
// Borrows: `workspace` and `task`, which outlive the modal run. Threads: the interface thread.
// Fails: OK with fewer than two chunks checked shows "Please select at least 2 chunks for merging"
// and keeps the dialog open, the task unchanged. Cancel changes nothing.

#include <QDialog>

class QCheckBox;
class QPoint;
class QTreeWidget;
class QTreeWidgetItem;

namespace orb {

class TaskMergeChunks;
class Workspace;

class MergeChunksDialog : public QDialog {
    Q_OBJECT

  public:
    explicit MergeChunksDialog(QWidget* parent = nullptr);
    ~MergeChunksDialog() override;

    Workspace* workspace = nullptr;   // in
    TaskMergeChunks* task = nullptr;  // in; chunks and switches written on OK

    QTreeWidget* treeChunks = nullptr;
    QCheckBox* checkMergeDenseClouds = nullptr;
    QCheckBox* checkMergeModels = nullptr;
    QCheckBox* checkMergeMarkers = nullptr;

  protected Q_SLOTS:
    void onItemChanged(QTreeWidgetItem* item, int column);
    void onCustomContextMenu(const QPoint& pos);
    void onContextCheck();
    void onContextUncheck();

  protected:
    void showEvent(QShowEvent* event) override;
    void accept() override;

  private:
    void checkSelected(bool checked);

    bool propagating_ = false;  // a change this dialog makes is not copied again
};

}  // namespace orb
