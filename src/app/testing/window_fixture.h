#pragma once

// Test support: the main window as the program builds it, on the platform the test runs on (Qt's
// offscreen one for the shell's tests), with every dialog library plugged in around it, a fresh
// document and scripted message boxes; small chunks to put in it. The settings live in a folder
// of the test program's own, cleared for every test. The application and its event loop are
// gui/models/testing/gui_test_support.h's (ensureApplication, drainEvents), which this header
// brings in; its context menus are met through withContextMenu of
// dialogs/progress/testing/dialog_steps.h.
//
// Threads: the test's main thread. Fails: SetUp fails the test when the window is not exposed.

#include <gtest/gtest.h>

#include <QMessageBox>
#include <QModelIndex>
#include <QString>

#include <memory>
#include <string>
#include <vector>

#include "foundation/testing/test_scratch_directory.h"
#include "gui/models/testing/gui_test_support.h"

class QAction;
class QToolBar;
class QTreeView;
class QWidget;

namespace orb {

class Chunk;
class MainWindow;
class Scene;
class WindowInterface;
class Workspace;

namespace testing {

// Clicks the enabled button of `action` on the toolbar, then lets the events it posted run.
void clickToolbar(QToolBar& bar, QAction* action);

// A message box asked of the window: its kind, title and text.
struct AskedBox {
    QMessageBox::Icon icon;
    QString title;
    QString text;
};

// The message boxes: answers in order (then Cancel), and what was asked.
struct ScriptedBoxes {
    std::vector<QMessageBox::StandardButton> answers;
    std::vector<AskedBox> asked;
    QMessageBox::StandardButton operator()(QMessageBox::Icon icon, QWidget*, const QString& title,
                                           const QString& text, QMessageBox::StandardButtons,
                                           QMessageBox::StandardButton);
};

// The first row of the tree (breadth first, all rows expanded) whose workspace item is of that
// kind (ItemModelWorkspace::ItemType); invalid when none is.
QModelIndex firstRowOfKind(QTreeView& tree, int kind);

// Two aligned cameras of a 100 x 100 frame sensor and one tie point seen by both; the chunk
// transform only where asked (a georeferenced chunk) and a one-triangle model only where asked.
void fillAlignedChunk(const std::shared_ptr<Chunk>& chunk, bool referenced, bool model);
// The georeferenced chunk with a model (fillAlignedChunk), its first camera in a station group,
// and an empty dense cloud, tiled model, elevation model, orthomosaic and contours in its current
// frame, the shapes with a layer "roads" of their own.
void fillEveryProduct(const std::shared_ptr<Chunk>& chunk);

// The window shown at 1000 x 700 over an empty document, its events run.
class WindowFixture : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    std::shared_ptr<Workspace> document() const;
    // Opens a top-level menu of the menu bar and clicks its entry with that text.
    void clickMenu(const char* menuName, const QString& entryText);
    // Opens the top-level menu, then its submenu (both by object name, as mainActions names
    // them), and clicks the submenu's entry with that text, which must be offered.
    void clickMenu(const char* menuName, const char* submenuName, const QString& entryText);

    // The document's first chunk made active, its events run and the modified flag cleared, as
    // after opening a saved project.
    std::shared_ptr<Chunk> settled();
    // The changes made so far announced and the modified flag cleared.
    void unmodified();
    // The texts of the window's warnings and questions since the last call.
    std::vector<std::string> takeBoxes();
    // Fails the test for each box the window showed since the last call.
    void expectNoMessage();

    ScratchDirectory dir;
    std::unique_ptr<Scene> scene;
    ScriptedBoxes boxes;
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<WindowInterface> plugged;
};

}  // namespace testing
}  // namespace orb
