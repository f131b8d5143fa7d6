/*
 * Answers a script's requests to its host through the main window, its Console pane and the
 * current scene. Each request looks these objects up afresh instead of keeping pointers to them,
 * so the handler can exist before the window does. Text crosses between the script's UTF-8 strings
 * and Qt through one pair of converters. When the object needed is missing, questions report
 * failure or give an empty value, while messages fall back to the console handler. Both menu
 * requests split their label path and share one walk that finds or makes the menus.
 */
#include "app/py_handler_windowed.h"

#include <QCoreApplication>
#include <QInputDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QThread>

#include <iostream>

#include "app/file_dialogs.h"
#include "app/job_runners.h"
#include "app/main_window.h"
#include "app/view_helpers.h"
#include "dialogs/settings/projection_dialog.h"
#include "foundation/product_title.h"
#include "gui/model_view/model_view.h"
#include "gui/models/qimage_conversion.h"
#include "gui/models/scene.h"
#include "gui/panes/console_pane.h"
#include "scripting/module/py_action.h"

namespace orb {

namespace {

// The file and folder requests below pass this same key, so they share one remembered folder.
constexpr const char* kScriptFolderKey = "python";
constexpr const char* kAllFilesFilter = "All files (*.*)";
// The input dialogs' integer range leaves out INT_MIN, as the module's callers expect.
constexpr int kIntegerLimit = 2147483647;
constexpr double kFloatLimit = 2147483647.0;
// The dialog rounds to this many places: a starting value of 1e-11 is shown, and accepted, as 0.
constexpr int kFloatDecimals = 10;

// The size is passed explicitly, so a null character inside the text does not cut it short. Bytes
// that are not valid UTF-8 become replacement characters and cannot be recovered by stdString.
QString qtString(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

std::string stdString(const QString& text) {
    return text.toUtf8().toStdString();
}

void closeWindow() {
    if (MainWindow* window = mainWindowInstance()) {
        // Must come before close(), which delivers the close event before it returns: a flag
        // cleared afterwards would still be set while that event is handled. Unsaved changes are
        // given up.
        window->setDocumentModified(false);
        (void)window->close();
    } else {
        QCoreApplication::quit();
    }
}

// Lets a script write "Tools" and still meet a menu titled "&Tools". The copy matters because
// remove() edits the string in place. Case still counts.
QString menuTitleKey(const QString& title) {
    return QString(title).remove(QLatin1Char('&'));
}

// The sub-menu titled `title` among the actions, or null.
QMenu* findMenu(const QList<QAction*>& actions, const QString& title) {
    // The first match wins. Plain items are passed over, so an item titled like the wanted menu
    // does not stand in for it.
    for (QAction* a : actions) {
        if (a->menu() != nullptr && menuTitleKey(a->text()) == menuTitleKey(title)) {
            return a->menu();
        }
    }
    return nullptr;
}

// The menu of the path under the window's menu bar, made where missing; null for an empty path.
QMenu* menuOfPath(MainWindow& window, const std::vector<std::string>& path) {
    // Null means the walk is still at the menu bar. For {"Tools", "Scripts"} the first turn
    // searches the bar and the second searches the actions of Tools. A menu made on the way is
    // attached at once, so a later call with the same path finds it.
    QMenu* menu = nullptr;
    for (const std::string& part : path) {
        const QString title = qtString(part);
        QMenu* next =
            menu ? findMenu(menu->actions(), title) : findMenu(window.menuBar()->actions(), title);
        if (next == nullptr) {
            next = menu ? menu->addMenu(title) : window.menuBar()->addMenu(title);
        }
        menu = next;
    }
    return menu;
}

}  // namespace

PyHandlerWindowed::PyHandlerWindowed() : PyHandlerConsole(std::cin, closeWindow) {}

// `value` goes in as the number first shown and is replaced only on OK. False covers both a cancel
// and a missing window, and leaves it untouched.
bool PyHandlerWindowed::getInt(const std::string& label, int32_t& value) {
    MainWindow* window = mainWindowInstance();
    if (window == nullptr) {
        return false;
    }
    bool ok = false;
    const int answer =
        QInputDialog::getInt(window, QString::fromLatin1(kProductTitle), qtString(label), value,
                             -kIntegerLimit, kIntegerLimit, 1, &ok);
    if (ok) {
        value = answer;
    }
    return ok;
}

bool PyHandlerWindowed::getFloat(const std::string& label, double& value) {
    MainWindow* window = mainWindowInstance();
    if (window == nullptr) {
        return false;
    }
    bool ok = false;
    const double answer =
        QInputDialog::getDouble(window, QString::fromLatin1(kProductTitle), qtString(label), value,
                                -kFloatLimit, kFloatLimit, kFloatDecimals, &ok);
    if (ok) {
        value = answer;
    }
    return ok;
}

bool PyHandlerWindowed::getString(const std::string& label, std::string& value) {
    MainWindow* window = mainWindowInstance();
    if (window == nullptr) {
        return false;
    }
    bool ok = false;
    const QString answer =
        QInputDialog::getText(window, QString::fromLatin1(kProductTitle), qtString(label),
                              QLineEdit::Normal, qtString(value), &ok);
    // Unlike the number questions, a cancel empties the caller's text; only a missing window
    // leaves it as it was. OK on an empty field also gives empty text, so the result is what tells
    // the two apart.
    value = ok ? stdString(answer) : std::string();
    return ok;
}

CoordinateSystem PyHandlerWindowed::getCoordinateSystem(const std::string& label,
                                                        const CoordinateSystem& defaultValue) {
    MainWindow* window = mainWindowInstance();
    if (window == nullptr) {
        // A default-constructed system, not `defaultValue`.
        return CoordinateSystem();
    }
    return ProjectionDialog::getCoordinateSystem(window, qtString(label), defaultValue);
}

std::string PyHandlerWindowed::getOpenFileName(const std::string& hint) {
    // The qualifier is needed: inside the class the bare name finds this member and hides the
    // function of the namespace. The other file requests do the same.
    return stdString(orb::getOpenFileName(mainWindowInstance(), qtString(hint),
                                          QString::fromLatin1(kScriptFolderKey),
                                          QString::fromLatin1(kAllFilesFilter)));
}

std::vector<std::string> PyHandlerWindowed::getOpenFileNames(const std::string& hint) {
    std::vector<std::string> paths;
    for (const QString& path : orb::getOpenFileNames(mainWindowInstance(), qtString(hint),
                                                     QString::fromLatin1(kScriptFolderKey),
                                                     QString::fromLatin1(kAllFilesFilter))) {
        paths.push_back(stdString(path));
    }
    return paths;
}

std::string PyHandlerWindowed::getSaveFileName(const std::string& hint) {
    return stdString(orb::getSaveFileName(mainWindowInstance(), qtString(hint),
                                          QString::fromLatin1(kScriptFolderKey),
                                          QString::fromLatin1(kAllFilesFilter)));
}

std::string PyHandlerWindowed::getExistingDirectory(const std::string& hint) {
    return stdString(orb::getExistingDirectory(mainWindowInstance(), qtString(hint),
                                               QString::fromLatin1(kScriptFolderKey)));
}

void PyHandlerWindowed::messageBox(const std::string& message) {
    if (MainWindow* window = mainWindowInstance()) {
        (void)window->messageBoxInformation(qtString(message));
    } else {
        // Named with its class to bypass virtual dispatch, which would lead back here without end.
        PyHandlerConsole::messageBox(message);
    }
}

bool PyHandlerWindowed::getViewpoint(Viewpoint& viewpoint) {
    return getCurrentViewpoint(viewpoint);
}

bool PyHandlerWindowed::setViewpoint(const Viewpoint& viewpoint) {
    return setCurrentViewpoint(viewpoint);
}

std::string PyHandlerWindowed::consoleContents() {
    ConsolePane* pane = ConsolePane::instance();
    return pane != nullptr ? pane->contents() : std::string();
}

void PyHandlerWindowed::clearConsole() {
    if (ConsolePane* pane = ConsolePane::instance()) {
        pane->clear();
    }
}

// The caller shares ownership, so a workspace held by a script outlives its replacement in the
// scene. Null without a scene.
std::shared_ptr<Workspace> PyHandlerWindowed::document() {
    const Scene* scene = Scene::instance();
    return scene != nullptr ? scene->workspace() : nullptr;
}

void PyHandlerWindowed::setDocument(const std::shared_ptr<Workspace>& document) {
    if (Scene* scene = Scene::instance()) {
        scene->setWorkspace(document);
    }
}

void PyHandlerWindowed::runWithProgress(const Job& job, const ProgressFunction& progress) {
    // The progress dialog lives on the interface thread; a script that runs elsewhere (a
    // script run by a thread of its own) keeps its job on that thread. A batch's Run Script step
    // is handed to the interface thread, so its processing calls get the dialog.
    if (QCoreApplication::instance() == nullptr ||
        QThread::currentThread() != QCoreApplication::instance()->thread()) {
        PyHandlerConsole::runWithProgress(job, progress);
        return;
    }
    // Without the qualifier this would call the member itself and recurse.
    orb::runWithProgress(job, progress);
}

void PyHandlerWindowed::update() {
    // Handlers run inside this call, so a menu item or a window close may take effect before the
    // script goes on.
    QCoreApplication::processEvents();
}

Image PyHandlerWindowed::captureModelView(int32_t width, int32_t height, int32_t flags,
                                          int32_t dataSource, int32_t displayMode) {
    MainWindow* window = mainWindowInstance();
    ModelView* view = window ? window->modelView() : nullptr;
    // A view kept out of the window (no OpenGL on this platform) has nothing to draw with.
    if (view == nullptr || view->parentWidget() == nullptr) {
        return {};
    }
    const QImage picture = view->captureView(width, height, flags, dataSource, displayMode);
    if (picture.isNull()) {
        return {};
    }
    // Only the one bit decides, whatever other flags are combined with it: four channels keep the
    // alpha, three drop it.
    const int channels = (flags & kCaptureTransparent) != 0 ? 4 : 3;
    return Image(imageFromQImage(picture, channels));
}

void PyHandlerWindowed::addMenuItem(const std::shared_ptr<PyAction>& action,
                                    const std::string& labelPath, const std::string& shortcut,
                                    const std::string& icon) {
    MainWindow* window = mainWindowInstance();
    std::vector<std::string> path = splitMenuPath(labelPath);
    if (window == nullptr || path.empty() || !action) {
        return;
    }
    // Taken before pop_back() destroys it. "Tools/Scripts/Run" gives the text "Run" and leaves
    // {"Tools", "Scripts"} as the menus to find.
    const QString text = qtString(path.back());
    path.pop_back();
    // The window is made the parent because adding an action to a menu does not transfer
    // ownership.
    auto* item = new QAction(text, window);
    if (!shortcut.empty()) {
        item->setShortcut(QKeySequence(qtString(shortcut)));
    }
    if (!icon.empty()) {
        item->setIcon(QIcon(qtString(icon)));
    }
    // The item shares the action, so it runs even after the script dropped its own reference.
    QObject::connect(item, &QAction::triggered, window, [action] { action->run(); });
    // Null when the label had a single part; the item then goes straight onto the menu bar.
    if (QMenu* menu = menuOfPath(*window, path)) {
        menu->addAction(item);
    } else {
        window->menuBar()->addAction(item);
    }
}

void PyHandlerWindowed::addMenuSeparator(const std::string& labelPath) {
    MainWindow* window = mainWindowInstance();
    const std::vector<std::string> path = splitMenuPath(labelPath);
    if (window == nullptr || path.empty()) {
        return;
    }
    // Here the whole path names menus, with no item text to take off. The result is never null,
    // since the empty path was turned away above and each part yields a menu.
    menuOfPath(*window, path)->addSeparator();
}

}  // namespace orb
