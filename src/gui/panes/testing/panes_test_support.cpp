#include "gui/panes/testing/panes_test_support.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QElapsedTimer>
#include <QMenu>
#include <QTimer>

#include <cstdlib>

#include "document/components/component_registry.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/photo.h"
#include "document/model/sensor.h"
#include "image/core/image.h"

namespace orb::testing {

void startPanesApplication() {
    if (QCoreApplication::instance()) {
        return;
    }
    if (!std::getenv("QT_QPA_PLATFORM")) {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
    }
    static int argc = 1;
    static char name[] = "gui_panes_test";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    (void)app;
}

void runPendingEvents() {
    for (int round = 0; round < 8; ++round) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
}

bool waitUntil(const std::function<bool()>& done, int ms) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return done();
}

bool withContextMenu(QAbstractItemView& view, const QPoint& pos,
                     const std::function<void(QMenu&)>& inMenu) {
    bool opened = false;
    // The menu runs modally inside the event: the check runs from its event loop.
    QTimer::singleShot(0, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu) {
            return;
        }
        opened = true;
        inMenu(*menu);
        menu->close();
    });
    QContextMenuEvent event(QContextMenuEvent::Mouse, pos, view.viewport()->mapToGlobal(pos));
    QCoreApplication::sendEvent(view.viewport(), &event);
    runPendingEvents();
    return opened;
}

QAction* menuPath(QMenu& menu, const QStringList& path) {
    QMenu* current = &menu;
    for (int i = 0; i < path.size(); ++i) {
        QAction* found = nullptr;
        for (QAction* a : current->actions()) {
            if (a->text() == path[i]) {
                found = a;
                break;
            }
        }
        if (!found) {
            return nullptr;
        }
        if (i + 1 == path.size()) {
            return found;
        }
        current = found->menu();
        if (!current) {
            return nullptr;
        }
    }
    return nullptr;
}

QStringList menuTexts(QMenu& menu) {
    QStringList out;
    for (QAction* a : menu.actions()) {
        out << (a->isSeparator() ? QStringLiteral("-") : a->text());
    }
    return out;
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

void PanesFixture::SetUp() {
    startPanesApplication();
    registerDocumentComponents();
    scene = std::make_unique<Scene>();
    Scene::setInstance(scene.get());
    workspace = std::make_shared<Workspace>();
    scene->setWorkspace(workspace);
    chunk = workspace->addChunk();
    workspace->setActiveChunk(chunk);
    runPendingEvents();
}

void PanesFixture::TearDown() {
    runPendingEvents();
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
    target->currentFrame()->cameraByKey(base->key)->setPhoto(photo, 0);
    return base;
}

}  // namespace orb::testing
