#pragma once

// The Workspace dock pane: a toolbar of main-window actions ("Actions") above a vertical
// splitter holding the workspace tree (workspace_tree.h) and, below it, the preview of the tree's
// current camera (preview_window.h). The tree tells the preview which camera is current.
//
// The main window hands its actions to the toolbar with setMainActions; a null entry stands for
// a separator ("Add Chunk", "Add Photos...", "Add Marker", "Add Scale Bar", separator, "Enable
// Items", "Disable Items", "Remove Items").
//
// Owns: the tree, the preview, the splitter and the toolbar (Qt children). Borrows: the main
// window's actions. Threads: interface thread only. Fails: nothing of its own.

#include <QDockWidget>
#include <QList>

class QSplitter;
class QToolBar;

namespace orb {

class PreviewWindow;
class TreeWorkspace;

class WorkspacePane : public QDockWidget {
    Q_OBJECT

  public:
    explicit WorkspacePane(QWidget* parent = nullptr, Qt::WindowFlags flags = {});

    TreeWorkspace* tree() const { return tree_; }
    PreviewWindow* preview() const { return preview_; }
    QToolBar* toolbar() const { return toolbar_; }
    // Replaces the toolbar's entries; null entries become separators.
    void setMainActions(const QList<QAction*>& actions);
    // The title "Workspace" and the toggle's status tip.
    void retranslate();

  protected:
    void changeEvent(QEvent* event) override;

  private:
    TreeWorkspace* tree_ = nullptr;
    PreviewWindow* preview_ = nullptr;
    QSplitter* splitter_ = nullptr;
    QToolBar* toolbar_ = nullptr;
};

}  // namespace orb
