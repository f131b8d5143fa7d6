#pragma once

// Test support of the panes: a real document installed in a Scene (one active chunk of one frame,
// the document components registered) with cameras whose photos are held in memory. The test
// program's application and its event loop are gui/models/testing/gui_test_support.h's
// (ensureApplication, drainEvents), which this header brings in; a context menu is met as a
// person meets it through withContextMenu of dialogs/progress/testing/dialog_steps.h.

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <memory>

#include "foundation/progress.h"
#include "foundation/typed_image.h"
#include "gui/models/scene.h"
#include "gui/models/testing/gui_test_support.h"

namespace orb::testing {

// Processes events until `done` holds or `ms` milliseconds passed; returns `done()`. The limit
// only ends a wait for what never comes: a busy machine may bring it many seconds late.
bool waitUntil(const std::function<bool()>& done, int ms = 60000);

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
