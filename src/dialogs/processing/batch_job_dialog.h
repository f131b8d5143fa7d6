#pragma once

// The batch job dialog: one job of the batch list, its type (the 34 job types of the batch
// editor, by CommandType), the chunks it applies to ("All Chunks", "Unprocessed Chunks" or a
// "Selection" of checked chunk rows) and its command's properties as an editable tree (edited
// through BatchProcessDelegate). The opener sets `job`, `workspace` and the window title, then
// runs exec().
//
// The job changes only on OK: its command (a new command of the chosen type when the type was
// changed, else the edited one, whose properties are applied), its target and its chunk keys
// (the checked rows for "Selection", none otherwise). Cancel leaves the job exactly as it was,
// also after the type was changed. Align Chunks and Merge Chunks jobs hand their chunk keys to
// their task's chunk set. A job of a type the list does not offer (read from a batch file) gets
// an entry of its own at the end of the list, so its settings stay editable.
//
// OK refuses a job that could not run or be read back from a batch file whatever the document:
// one that names no file to read or write (a script's, an export's or an import's Path left
// empty), or whose values its type refuses (batchJobFault, commands/framework/batch_list.h). The
// warning box names the job's type, the parameter and why ("Run Script: Invalid parameter
// \"path\": missing"), and the dialog stays open, the job left as it was, as below.
//
// OK refuses a job two of whose files on the chunks it would work on would be one file (its
// templates expanded for every chunk, frame and camera name one file twice: an export of
// "model.obj" on several chunks, "{filename}" on two chunks of the same photos;
// batchOutputFailure, commands/framework/batch_list.h): the warning box names the job's type, the
// parameter and the two chunks, the dialog stays open on the entries as they are, and the job is
// left exactly as it was. The check runs on a copy of the command with the shown values applied.
//
// Borrows: the job and the workspace (may be null: no chunk rows, no files compared). Threads: the
// interface thread. Fails: what OK refuses is shown, never thrown.

#include <QDialog>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

class QComboBox;
class QTreeWidget;
class QTreeWidgetItem;
class QAction;

namespace orb {

class AbstractCommand;
class BatchProcessDelegate;
class CommandProperty;
class Workspace;
struct BatchJob;

class BatchJobDialog : public QDialog {
    Q_OBJECT
  public:
    explicit BatchJobDialog(QWidget* parent);

    BatchJob* job = nullptr;               // the job edited; set before exec()
    std::shared_ptr<Workspace> workspace;  // whose chunks are listed; set before exec()

    // The command the dialog edits now (the job's, or a new one of the chosen type).
    const std::shared_ptr<AbstractCommand>& editedCommand() const { return command_; }

  public Q_SLOTS:
    void accept() override;

  protected:
    void showEvent(QShowEvent* event) override;

  protected Q_SLOTS:
    void updatePropertyList();
    void updateControls();
    void onItemChanged(QTreeWidgetItem* item, int column);
    void onTreeChunksContextMenu(const QPoint& pos);
    void onContextCheck();
    void onContextUncheck();

  private:
    void addJobType(int type);
    void addPropertyRow(QTreeWidgetItem* parent, CommandProperty* property);
    void setSelectedChecked(bool checked);
    int currentTarget() const;
    // Why the job as OK would leave it (`target`, `chunkKeys`, the shown values) may not run,
    // prefixed with the command's title; empty when it may, and when its chunks cannot be read
    // (the run checks the job again before its first step).
    std::string refusal(int target, const std::set<std::int32_t>& chunkKeys) const;

    QComboBox* comboType_;
    QComboBox* comboTarget_;
    QTreeWidget* treeChunks_;
    QTreeWidget* treeSettings_;
    QAction* checkAction_;
    QAction* uncheckAction_;
    BatchProcessDelegate* delegate_;
    std::shared_ptr<AbstractCommand> command_;
    std::vector<CommandProperty*> shown_;  // the command's properties in the settings tree
    bool propagating_ = false;
};

}  // namespace orb
