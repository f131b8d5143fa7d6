/*
 * Gives each pane test a live document to work on, and the helpers that keep Qt running beneath
 * it. SetUp makes a new Scene reachable through the process-wide instance pointer, addCamera fills
 * a chunk with cameras, and TearDown withdraws that pointer before the Scene is destroyed. The
 * application object is shared by all tests and outlives them.
 */
#include "gui/panes/testing/pane_fixture.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEventLoop>

#include <cstdlib>

#include "image/core/image.h"

#include "document/components/component_registry.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/photo.h"
#include "document/model/sensor.h"

namespace orb::testing {

void ensurePaneApplication() {
    if (QCoreApplication::instance()) {
        return;
    }
    // The platform plugin is picked while QApplication is constructed, so the variable has to be
    // set before that; a value from the environment is kept.
    if (!std::getenv("QT_QPA_PLATFORM")) {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
    }
    // QApplication holds references to argc and argv for its whole life, hence the static storage.
    static int argc = 1;
    static char name[] = "gui_panes_test";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    (void)app;
}

void drainPaneEvents() {
    // Handling one event may post another, so a single pass is not enough; the fixed count ends
    // the loop even if a handler keeps reposting.
    for (int round = 0; round < 8; ++round) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
}

typed_image<unsigned char> solidImage(size_t width, size_t height, int channels,
                                      std::array<unsigned char, 3> colour) {
    typed_image<unsigned char> image(width, height, channels);
    if (channels == 3) {
        (void)image.setChannelLayout(ChannelLayout(ChannelLayout::kRGB));  // roles R, G, B
    }
    for (size_t y = 0; y < height; ++y) {
        for (size_t x = 0; x < width; ++x) {
            for (int c = 0; c < channels; ++c) {
                image.at(x, y, c) = colour[size_t(c)];
            }
        }
    }
    return image;
}

void PaneFixture::SetUp() {
    registerDocumentComponents();
    ensurePaneApplication();
    scene = std::make_unique<Scene>();
    Scene::setInstance(scene.get());
    workspace = std::make_shared<Workspace>();
    scene->setWorkspace(workspace);
    chunk = workspace->addChunk();
    workspace->setActiveChunk(chunk);
    drainPaneEvents();
}

void PaneFixture::TearDown() {
    // Events still queued are delivered while the Scene is installed, so their handlers can reach
    // it.
    drainPaneEvents();
    Scene::setInstance(nullptr);
    scene.reset();
}

std::shared_ptr<CameraBase> PaneFixture::addCamera(const std::shared_ptr<Chunk>& target,
                                                   std::array<unsigned char, 3> colour,
                                                   bool readable) {
    auto base = target->addCamera();
    // Only the first camera of a chunk creates a sensor, sized like the 64 x 48 test image; later
    // ones share it.
    if (target->sensors().empty()) {
        auto sensor = target->addSensor();
        sensor->setSize(64, 48, 0);
    }
    base->setSensor(target->sensors().front());
    auto photo = Photo::create();
    if (readable) {
        EXPECT_TRUE(photo->setImage(solidImage(64, 48, 3, colour)));
    } else {
        (void)photo->open("/nonexistent/photo.jpg", 0);  // unreadable: no thumbnail
    }
    target->currentFrame()->cameraByKey(base->key)->setPhoto(photo, 0);
    return base;
}

}  // namespace orb::testing
