#pragma once

// Test support of the panes: the one QApplication of the test program (offscreen platform when
// none is set), running the event loop until queued calls and zero-delay timers have run, a real
// document installed in a Scene (one active chunk of one frame, the document components
// registered) with cameras whose photos are held in memory, and triggering a context menu entry
// the way a person does (right-click, then the entry of the menu that opened).

#include <gtest/gtest.h>

#include <QPoint>
#include <QStringList>

#include <array>
#include <functional>
#include <memory>

#include "foundation/progress.h"
#include "foundation/typed_image.h"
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

// An 8-bit image of one colour (the first `channels` entries of `colour`).
typed_image<unsigned char> solidImage(size_t width, size_t height, int channels,
                                      std::array<unsigned char, 3> colour);

// A progress callback that reports nothing and never aborts.
class SilentProgressForTests : public ProgressCallback {
  public:
    void setProgress(double) const override {}
    void setSubrange(double, double) const override {}
    void setStatus(const char*) const override {}
    void checkAborted() const override {}
};

// A Scene installed as the process's Scene with an empty workspace and one chunk, the active
// one.
class PanesFixture : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;
    // A camera in `target` whose plane-0 photo is a 64 x 48 image of `colour` held in memory, or
    // (readable false) a photo path that cannot be read.
    std::shared_ptr<CameraBase> addCamera(const std::shared_ptr<Chunk>& target,
                                          std::array<unsigned char, 3> colour,
                                          bool readable = true);

    std::unique_ptr<Scene> scene;
    std::shared_ptr<Workspace> workspace;
    std::shared_ptr<Chunk> chunk;
};

}  // namespace orb::testing
