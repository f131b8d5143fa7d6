#pragma once

// Test support of the panes: the one QApplication of the test program (offscreen platform when
// none is set), running the event loop until queued calls and zero-delay timers have run, a real
// document installed in a Scene, and triggering a context menu entry the way a person does
// (right-click, then the entry of the menu that opened).

#include <gtest/gtest.h>

#include <QPoint>
#include <QStringList>

#include <functional>
#include <memory>

#include "gui/models/scene.h"

class QAbstractItemView;
class QMenu;

namespace orb::testing {

// Creates the process's QApplication on first use.
void startPanesApplication();
// Processes posted events and zero-delay timers until none is left (bounded rounds).
void runPendingEvents();
// Processes events until `done` holds or `ms` milliseconds passed; returns `done()`.
bool waitUntil(const std::function<bool()>& done, int ms = 5000);

// Right-clicks the view's viewport at `pos`; while the menu runs, `inMenu` gets it (with its
// submenus reachable through menuPath). The menu is closed afterwards. Returns whether a menu
// opened.
bool withContextMenu(QAbstractItemView& view, const QPoint& pos,
                     const std::function<void(QMenu&)>& inMenu);
// The action reached from `menu` through the texts of `path` (submenu titles, then the entry);
// null when a step is missing.
QAction* menuPath(QMenu& menu, const QStringList& path);
// The texts of the menu's entries in order, "-" for a separator.
QStringList menuTexts(QMenu& menu);

// A Scene installed as the process's Scene with an empty workspace and one chunk.
class PanesFixture : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    std::unique_ptr<Scene> scene;
    std::shared_ptr<Workspace> workspace;
    std::shared_ptr<Chunk> chunk;
};

}  // namespace orb::testing
