#pragma once

// The monitor program's start: its application object (organisation "Kestrin", application
// "Monitor", the program's and Qt's translators, exceptions of event handlers printed and the
// loop kept running) and its main window (the Monitor widget in the centre, File/Exit and
// Help/About menus, the window's geometry and state kept in the settings "geometry" and
// "windowState", written when the window closes).
//
// Owns: the application its translators; the window its widget, menus and actions.
// Threads: the interface thread. Fails: a missing translation or unusable saved geometry leaves
// English texts and the default layout, silently.

#include "monitor/monitor_widget.h"

#include <QApplication>
#include <QMainWindow>
#include <QTranslator>

class QAction;
class QMenu;

namespace orb {

// Registers the pictures compiled into the monitor (monitor.qrc: ":/images/app_icon16.png", 32
// and 48), which a static library's resources need before their first use; the application and
// the about box call it, and calls after the first do nothing.
void useMonitorResources();

class MonitorApplication : public QApplication {
    Q_OBJECT

  public:
    // `gui` builds the window icon; main always passes true.
    MonitorApplication(int& argc, char** argv, bool gui);
    ~MonitorApplication() override;

    // Loads "monitor_<code>.qm" and "qt_<code>.qm" from the program's "lang" folder; a file that
    // is missing leaves its translator empty.
    void loadTranslations(const QString& code);

    bool notify(QObject* receiver, QEvent* event) override;

  private:
    QTranslator programTranslator_;
    QTranslator qtTranslator_;
};

class MonitorMainWindow : public QMainWindow {
    Q_OBJECT

  public:
    explicit MonitorMainWindow(MonitorWorkerOptions options = {});

    Monitor* monitor() const { return monitor_; }
    void readSettings();
    void writeSettings();
    void retranslateUi();

  protected:
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

  private Q_SLOTS:
    void onHelpAbout();

  private:
    Monitor* monitor_ = nullptr;
    QMenu* fileMenu_ = nullptr;
    QMenu* helpMenu_ = nullptr;
    QAction* exitAction_ = nullptr;
    QAction* aboutAction_ = nullptr;
};

}  // namespace orb
