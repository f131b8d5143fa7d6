/*
 * Supports pane tests with a bounded wait on the event loop and a fixture that owns a Scene, its
 * workspace and one active chunk. SetUp publishes the Scene as the process-wide instance and
 * drains events before the test body starts; TearDown reverses this. Tests add cameras to a chunk
 * through addCamera, which takes its pictures from solidImage.
 */
#include "gui/panes/testing/panes_test_support.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include "document/components/component_registry.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/photo.h"
#include "document/model/sensor.h"
#include "image/core/image.h"

namespace orb::testing {

bool waitUntil(const std::function<bool()>& done, int ms) {
    QElapsedTimer timer;
    timer.start();
    // The condition is tested before the clock, so with ms = 0 no events are processed here and
    // the result is simply the state at the call. The predicate runs repeatedly, once more after
    // the loop, and must tolerate that.
    while (!done() && timer.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return done();
}

// `channels` may be at most 3, the number of entries in `colour`.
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

void PanesFixture::SetUp() {
    ensureApplication();
    registerDocumentComponents();
    scene = std::make_unique<Scene>();
    Scene::setInstance(scene.get());
    workspace = std::make_shared<Workspace>();
    scene->setWorkspace(workspace);
    chunk = workspace->addChunk();
    workspace->setActiveChunk(chunk);
    drainEvents();
}

void PanesFixture::TearDown() {
    drainEvents();
    // setInstance was given a raw pointer to a Scene this fixture owns, so it is cleared before
    // reset() destroys the object.
    Scene::setInstance(nullptr);
    scene.reset();
}

std::shared_ptr<CameraBase> PanesFixture::addCamera(const std::shared_ptr<Chunk>& target,
                                                    std::array<unsigned char, 3> colour,
                                                    bool readable) {
    auto base = target->addCamera();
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
    // The photo belongs to the current frame's camera, found by the key it shares with `base`;
    // other frames get none.
    target->currentFrame()->cameraByKey(base->key)->setPhoto(photo, 0);
    return base;
}

}  // namespace orb::testing
