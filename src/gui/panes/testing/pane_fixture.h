#pragma once

// Test support of the panes: the one QApplication of the test program (offscreen platform when
// none is set), waiting on the event loop, and a real document behind the panes: a Scene
// installed as the process's Scene with an empty workspace holding one chunk (one frame), and
// the document components registered (thumbnails and masks).

#include <gtest/gtest.h>

#include <QTest>

#include <array>
#include <memory>

#include "foundation/progress.h"
#include "foundation/typed_image.h"
#include "gui/models/scene.h"

namespace orb::testing {

// Creates the process's QApplication on first use; later calls do nothing.
void ensurePaneApplication();
// Processes posted events and zero-delay timers until none is left (a few rounds, bounded).
void drainPaneEvents();

// Processes events until `done` holds or about five seconds have passed; returns `done()`.
template <class Predicate>
bool waitUntil(Predicate done) {
    for (int i = 0; i < 500 && !done(); ++i) {
        QTest::qWait(10);
    }
    return done();
}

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

class PaneFixture : public ::testing::Test {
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
