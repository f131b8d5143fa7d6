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

void PanesFixture::SetUp() {
    startPanesApplication();
    registerDocumentComponents();
    scene = std::make_unique<Scene>();
    Scene::setInstance(scene.get());
    workspace = std::make_shared<Workspace>();
    scene->setWorkspace(workspace);
    chunk = workspace->addChunk();
    runPendingEvents();
}

void PanesFixture::TearDown() {
    runPendingEvents();
    Scene::setInstance(nullptr);
    scene.reset();
}

}  // namespace orb::testing
