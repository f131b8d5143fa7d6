// The main window's commands as a person meets them, on Qt's offscreen platform (no OpenGL: the
// 3D view stays out of the window and a note stands in its tab): the window opens and paints;
// every command action is enabled exactly when its command goes on to its dialog; the dialogs a
// person fills in reach the task; the progress dialog's Cancel; what the window and its panes
// keep in step with the document.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QSettings>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTest>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/file_dialogs.h"
#include "app/interface_mode.h"
#include "app/main_actions.h"
#include "app/main_window.h"
#include "app/registrations.h"
#include "commands/framework/abstract_command.h"
#include "document/components/mesh.h"
#include "document/components/mesh_model.h"
#include "document/components/point_cloud.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/region.h"
#include "document/model/sensor.h"
#include "foundation/testing/test_scratch_directory.h"
#include "gui/model_view/model_view.h"
#include "gui/models/scene.h"
#include "project/loading/workspace.h"

namespace orb {
namespace window_commands_test {

void ensureApplication() {
    static QApplication* app = [] {
        QStandardPaths::setTestModeEnabled(true);
        static int argc = 1;
        static char name[] = "window_commands_test";
        static char* argv[] = {name, nullptr};
        auto* made = new QApplication(argc, argv);
        QCoreApplication::setOrganizationName("orbisculp-test");
        QCoreApplication::setApplicationName("window-commands-test");
        return made;
    }();
    (void)app;
}

void drainEvents() {
    for (int round = 0; round < 8; ++round) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
}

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
                                           QMessageBox::StandardButton) {
        asked.push_back({icon, title, text});
        if (answers.empty()) {
            return QMessageBox::Cancel;
        }
        const QMessageBox::StandardButton a = answers.front();
        answers.erase(answers.begin());
        return a;
    }
};

// The window as the program builds it: every dialog library plugged in around it.
class WindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ensureApplication();
        registerProcessingLibraries();
        static const ScratchDirectory settingsFolder;
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                           QString::fromStdString(settingsFolder.path()));
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope,
                           QString::fromStdString(settingsFolder.path()));
        QSettings().clear();
        setProjectFolder(QString());
        scene = std::make_unique<Scene>();
        Scene::setInstance(scene.get());
        (void)installMessageBoxes([this](QMessageBox::Icon i, QWidget* p, const QString& t,
                                         const QString& x, QMessageBox::StandardButtons b,
                                         QMessageBox::StandardButton d) {
            return boxes(i, p, t, x, b, d);
        });
        scene->setWorkspace(std::make_shared<Workspace>());
        window = std::make_unique<MainWindow>();
        plugged = std::make_unique<WindowInterface>(*window);
        window->resize(1000, 700);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        drainEvents();
    }
    void TearDown() override {
        if (window) {
            window->setDocumentModified(false);
        }
        plugged.reset();
        window.reset();
        drainEvents();
        (void)installMessageBoxes({});
        Scene::setInstance(nullptr);
        scene.reset();
    }

    std::shared_ptr<Workspace> document() const { return scene->workspace(); }

    // Opens a top-level menu of the menu bar and clicks its entry with that text.
    void clickMenu(const char* menuName, const QString& entryText) {
        QMenu* menu = mainActions().menu(menuName);
        ASSERT_NE(menu, nullptr);
        QMenuBar* bar = window->menuBar();
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(menu->menuAction()).center());
        ASSERT_TRUE(QTest::qWaitFor([&] { return menu->isVisible(); }));
        QAction* entry = nullptr;
        for (QAction* a : menu->actions()) {
            if (a->text() == entryText) {
                entry = a;
            }
        }
        ASSERT_NE(entry, nullptr) << entryText.toStdString();
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(entry).center());
        drainEvents();
    }

    ScratchDirectory dir;
    std::unique_ptr<Scene> scene;
    ScriptedBoxes boxes;
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<WindowInterface> plugged;
};

TEST_F(WindowTest, OpensAndPaintsWithoutOpenGLAndSaysWhereTheViewWouldBe) {
    // The window was exposed and its events ran: it painted without crashing.
    const QImage shot = window->grab().toImage();
    ASSERT_FALSE(shot.isNull());
    EXPECT_EQ(shot.size(), window->size() * shot.devicePixelRatio());
    QTabWidget* area = window->viewArea();
    ASSERT_GE(area->count(), 1);
    EXPECT_EQ(area->tabText(0), QStringLiteral("Model"));
    auto* note = qobject_cast<QLabel*>(area->widget(0));
    ASSERT_NE(note, nullptr);
    EXPECT_TRUE(note->isVisible());
    EXPECT_TRUE(note->text().contains(QStringLiteral("OpenGL"))) << note->text().toStdString();
    // The view still follows the document (its state is kept for captures and scripts).
    ASSERT_NE(window->modelView(), nullptr);
    EXPECT_EQ(window->modelView()->parentWidget(), nullptr);
}

}  // namespace window_commands_test
}  // namespace orb
