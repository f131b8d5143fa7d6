/*
 * Assembles the dock pane and wires its tree to its preview, so that a change of current camera in
 * the tree opens or clears the thumbnail without the pane stepping in. Texts are set at the end of
 * construction and again on each language change.
 */
#include "gui/panes/workspace_pane.h"

#include <QAction>
#include <QCoreApplication>
#include <QEvent>
#include <QSplitter>
#include <QToolBar>
#include <QVBoxLayout>

#include "gui/panes/preview_window.h"
#include "gui/panes/workspace_tree.h"

namespace orb {

WorkspacePane::WorkspacePane(QWidget* parent, Qt::WindowFlags flags) : QDockWidget(parent, flags) {
    auto* layout = new QVBoxLayout;
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);
    splitter_ = new QSplitter(Qt::Vertical);
    toolbar_ = new QToolBar(QCoreApplication::translate("WorkspacePane", "Actions"));
    layout->addWidget(toolbar_);
    layout->addWidget(splitter_);
    tree_ = new TreeWorkspace(splitter_);
    preview_ = new PreviewWindow(splitter_);
    // The order of these two calls puts the tree above the preview.
    splitter_->addWidget(tree_);
    splitter_->addWidget(preview_);
    auto* holder = new QWidget;
    holder->setLayout(layout);
    setWidget(holder);
    connect(tree_, &TreeWorkspace::signal_open_thumb, preview_, &PreviewWindow::openThumb);
    connect(tree_, &TreeWorkspace::signal_reset_thumb, preview_, &PreviewWindow::resetThumb);
    retranslate();
}

void WorkspacePane::setMainActions(const QList<QAction*>& actions) {
    // Takes the old entries off the bar without deleting them, since the actions belong to the
    // caller.
    toolbar_->clear();
    for (QAction* action : actions) {
        if (action) {
            toolbar_->addAction(action);
        } else {
            toolbar_->addSeparator();
        }
    }
}

void WorkspacePane::retranslate() {
    setWindowTitle(QCoreApplication::translate("WorkspacePane", "Workspace"));
    toggleViewAction()->setStatusTip(
        QCoreApplication::translate("WorkspacePane", "Show or hide Workspace pane"));
}

void WorkspacePane::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) {
        retranslate();
    }
    // The base class still receives the event after the texts are renewed.
    QDockWidget::changeEvent(event);
}

}  // namespace orb
