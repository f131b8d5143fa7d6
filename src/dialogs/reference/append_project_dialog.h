#pragma once

// AppendProjectDialog: which chunks of another project are appended to the open document. The
// caller loads the project into its own document, sets `workspace` (and optionally the keys to
// pre-check), runs the dialog and, when it is accepted, appends the chunks in `chunkKeys`.
//
// One row per chunk: "label (n cameras, n markers, n frames)" (markers only when there are
// some, frames only when not 1), " [R]" when the chunk is georeferenced (rotation, translation
// and scale) or " [S]" when only scaled, a check box (pre-checked by `chunkKeys`, or by the
// chunk's enabled flag when it is empty). A check box clicked in a selection checks the whole
// selection; the context menu checks or unchecks the selection. OK with nothing checked warns
// "Please select at least 1 chunk to append" and stays open.
//
// A project whose chunks cannot be read is reported in a warning when the dialog is shown, and
// the list stays empty (so nothing can be appended); the failure never leaves showEvent.
// Texts in the context "AppendProjectDialog".
//
// Borrows: the workspace, alive while the dialog runs. Threads: the interface thread.
// Fails: as above.

#include <QDialog>

#include <cstdint>
#include <set>

class QPoint;
class QTreeWidget;
class QTreeWidgetItem;

namespace orb {

class DocumentRoot;

class AppendProjectDialog : public QDialog {
    Q_OBJECT

  public:
    explicit AppendProjectDialog(QWidget* parent = nullptr);

    // The project to append from; set before the dialog is shown.
    DocumentRoot* workspace = nullptr;
    // In: keys to pre-check (empty: the enabled chunks). Out, after OK: the checked keys.
    std::set<std::uint32_t> chunkKeys;

    void accept() override;

  protected:
    void showEvent(QShowEvent* event) override;

  protected Q_SLOTS:
    void onItemChanged(QTreeWidgetItem* item, int column);
    void onCustomContextMenu(const QPoint& point);
    void onContextCheck();
    void onContextUncheck();

  private:
    void setSelectedChecked(bool checked);

    QTreeWidget* treeChunks_ = nullptr;
    bool spreading_ = false;
};

}  // namespace orb
