#pragma once

// The batch process dialog: the editor of the batch job list. One row per job (its position from
// 1, its type's title, the chunks it applies to); Add, Edit (or a double click), Remove and the
// two move buttons change the caller's list at once (each job moves by one place, a selection
// that touches an end does not move); "..." save and load the list as a batch job file
// ("Kestrin Batch Jobs (*.xml)", through the processing commands' choosers seam);
// "Save project after each step" is copied into the list on OK and before a save.
//
// A loaded file holds no chunks for its "Selection" jobs (commands/framework/batch_list.h): after
// the load a question ("selectionBox") names the chunk jobs whose selection names no chunk of
// the document ("Job 2 (Build Orthomosaic)", numbered as in the file); Yes opens each one's job
// editor in turn ("Choose Chunks: Job 2 (Build Orthomosaic)"). A job left without chunks (No, a
// cancelled editor, none checked) reads "No Chunk Chosen", and a run leaves it out and fails
// naming it.
//
// Cancel closes without undoing the changes made to the list (the batch command then does not
// run). A file that cannot be written or read gives "Can't save batch jobs" / "Can't load batch
// jobs" with the reason, and leaves the list and the check box as they were; a save over a photo
// or the open project's own files is refused, saying so (foundation/output_path_guard.h).
//
// Borrows: the list and the workspace, which outlive the dialog. Threads: the interface thread;
// the caller keeps the batch worker away from the list while the dialog is open.

#include <QDialog>
#include <memory>

class QCheckBox;
class QPushButton;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace orb {

class BatchList;
class Workspace;

class BatchProcessDialog : public QDialog {
    Q_OBJECT
  public:
    explicit BatchProcessDialog(QWidget* parent);

    BatchList* list = nullptr;             // the list edited; set before exec()
    std::shared_ptr<Workspace> workspace;  // names the chunks of "Selection" jobs; may be null

  public Q_SLOTS:
    void accept() override;

  protected:
    void showEvent(QShowEvent* event) override;

  protected Q_SLOTS:
    void onItemActivated(QTreeWidgetItem* item, int column);
    void updateControls();
    void onAddJob();
    void onEditJob();
    void onRemoveJob();
    void onLoad();
    void onSave();
    void onMoveUp();
    void onMoveDown();

  private:
    void refreshJobs();
    void chooseLoadedSelections();
    void editJob(QTreeWidgetItem* item);
    void moveJobs(int delta);
    void selectRow(int row);
    QString targetText(int job) const;

    QTreeWidget* treeJobs_;
    QToolButton* buttonMoveUp_;
    QToolButton* buttonMoveDown_;
    QPushButton* buttonAdd_;
    QPushButton* buttonEdit_;
    QPushButton* buttonRemove_;
    QToolButton* buttonSave_;
    QToolButton* buttonLoad_;
    QCheckBox* checkSaveProject_;
};

}  // namespace orb
