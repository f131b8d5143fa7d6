/*
 * Sets up the monitor's application object and the frame around its central widget. The
 * application object comes first, because its constructor sets the names that default QSettings
 * objects use to find their store and installs the translators that later texts go through. The
 * window then builds its menus without texts, restores its saved layout and has retranslateUi fill
 * in the words, which runs again on a language change. Closing the window saves the layout.
 */
#include "monitor/main_window.h"

#include "foundation/log.h"
#include "monitor/batch_details_dialog.h"

#include <QAction>
#include <QCloseEvent>
#include <QDir>
#include <QEvent>
#include <QIcon>
#include <QMenu>
#include <QMenuBar>
#include <QSettings>
#include <QStatusBar>

#include <exception>
#include <mutex>
#include <typeinfo>
#include <utility>

// Q_INIT_RESOURCE names a function of the global namespace.
static void initMonitorResources() {
    // The argument has to match the base name of the .qrc file, since it becomes part of the
    // generated function's name.
    Q_INIT_RESOURCE(monitor);
}

namespace orb {

void useMonitorResources() {
    // call_once makes a second caller wait until the first registration is done, so the pictures
    // are available to whoever returns from here.
    static std::once_flag once;
    std::call_once(once, initMonitorResources);
}

MonitorApplication::MonitorApplication(int& argc, char** argv, bool gui)
    : QApplication(argc, argv) {
    setOrganizationName(QStringLiteral("Kestrin"));
    setApplicationName(QStringLiteral("Monitor"));
    // Both translators are installed while still empty; until loadTranslations fills them, lookups
    // fall through to the source texts. Qt asks the translator installed last first.
    installTranslator(&programTranslator_);
    installTranslator(&qtTranslator_);
    if (gui) {
        useMonitorResources();
        QIcon icon;
        for (const char* file :
             {":/images/app_icon16.png", ":/images/app_icon32.png", ":/images/app_icon48.png"}) {
            icon.addFile(QString::fromLatin1(file));
        }
        setWindowIcon(icon);
    }
}

// The translators are members and die before the QApplication base, so they are taken out first,
// in the reverse order of their installation.
MonitorApplication::~MonitorApplication() {
    removeTranslator(&qtTranslator_);
    removeTranslator(&programTranslator_);
}

void MonitorApplication::loadTranslations(const QString& code) {
    // Built from the program's own folder, not the working directory, so the place it is started
    // from does not matter. The code "de" loads lang/monitor_de.qm and lang/qt_de.qm.
    const QString folder = QDir(applicationDirPath()).filePath(QStringLiteral("lang"));
    (void)programTranslator_.load(QStringLiteral("monitor_%1.qm").arg(code), folder);
    (void)qtTranslator_.load(QStringLiteral("qt_%1.qm").arg(code), folder);
}

// Qt passes events through here on their way to the receiver, so one handler covers slots and
// event functions alike. In a nested loop, such as an open modal dialog, the innermost call
// catches first and that loop goes on.
bool MonitorApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        // Qt cannot carry an exception through its loop: report it and keep the program alive.
        logErr() << "Error sending " << typeid(*event).name() << " to "
                 << (receiver != nullptr ? typeid(*receiver).name() : "null") << ": " << e.what()
                 << std::endl;
        // Reports the event as not handled.
        return false;
    }
}

MonitorMainWindow::MonitorMainWindow(MonitorWorkerOptions options) {
    setWindowTitle(QStringLiteral("Kestrin Network Monitor"));
    setStyleSheet(QStringLiteral(
        "QMainWindow::separator\t\t\t{ border: 0px; width: 2px; height: 2px; }"
        "QSplitter::handle:horizontal\t{ width: 2px; }QSplitter::handle:vertical\t\t{ height: "
        "2px; }QSplitter::handle\t\t\t\t{ image: none; }"));
    monitor_ = new Monitor(this, std::move(options));
    setCentralWidget(monitor_);
    exitAction_ = new QAction(this);
    // Resolves to the platform's own quit shortcut, which may be none.
    exitAction_->setShortcut(QKeySequence::Quit);
    // Exit goes through close() instead of quitting directly, so closeEvent still saves the
    // layout.
    connect(exitAction_, &QAction::triggered, this, &QWidget::close);
    aboutAction_ = new QAction(this);
    connect(aboutAction_, &QAction::triggered, this, &MonitorMainWindow::onHelpAbout);
    fileMenu_ = new QMenu(this);
    fileMenu_->addAction(exitAction_);
    menuBar()->addMenu(fileMenu_);
    helpMenu_ = new QMenu(this);
    helpMenu_->addAction(aboutAction_);
    menuBar()->addMenu(helpMenu_);
    // Comes after the central widget and the menu bar exist, so the saved state is applied to a
    // complete window.
    readSettings();
    retranslateUi();
}

void MonitorMainWindow::readSettings() {
    QSettings settings;
    const QByteArray geometry = settings.value(QStringLiteral("geometry")).toByteArray();
    if (!geometry.isEmpty()) {
        (void)restoreGeometry(geometry);
    }
    const QByteArray state = settings.value(QStringLiteral("windowState")).toByteArray();
    // The 0 is a layout version and must equal the one given to saveState in writeSettings;
    // restoreState refuses a state saved under a different number.
    if (!state.isEmpty()) {
        (void)restoreState(state, 0);
    }
}

void MonitorMainWindow::writeSettings() {
    QSettings settings;
    settings.setValue(QStringLiteral("geometry"), saveGeometry());
    settings.setValue(QStringLiteral("windowState"), saveState(0));
}

void MonitorMainWindow::retranslateUi() {
    const auto text = [](const char* source) {
        // Texts are looked up under the context "MainWindow", not the class name; the translation
        // files must use the same context or the English source is shown.
        return QCoreApplication::translate("MainWindow", source);
    };
    fileMenu_->setTitle(text("&File"));
    helpMenu_->setTitle(text("&Help"));
    exitAction_->setText(text("E&xit"));
    aboutAction_->setText(text("About Monitor..."));
    exitAction_->setStatusTip(text("Exit the application"));
    aboutAction_->setStatusTip(text("Display program information, version number and copyright"));
    statusBar()->showMessage(text("Ready"));
}

void MonitorMainWindow::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) {
        retranslateUi();
    }
    QMainWindow::changeEvent(event);
}

void MonitorMainWindow::closeEvent(QCloseEvent* event) {
    // Saved before the base class handles the event, while the window still has its size and
    // position on screen.
    writeSettings();
    QMainWindow::closeEvent(event);
}

void MonitorMainWindow::onHelpAbout() {
    AboutDialog dialog(this);
    dialog.exec();
}

}  // namespace orb
