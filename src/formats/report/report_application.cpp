/*
 * Creates the process's Qt GUI application object on demand and tells the caller whether a
 * GUI-capable one exists; a mutex keeps concurrent callers from each creating one.
 */
#include "formats/report/report_application.h"

#include <QGuiApplication>
#include <mutex>

namespace orb {

bool ensureGuiApplication() {
    static std::mutex mutex;
    std::lock_guard<std::mutex> lock(mutex);
    if (QCoreApplication::instance() != nullptr) {
        // Qt allows one application object per process, so an existing plain QCoreApplication
        // yields false.
        return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr;
    }
    const bool noDisplay =
        qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") || noDisplay) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    // Qt keeps references to argc and argv for the life of the application.
    static int argc = 1;
    static char name[] = "orbisculp";
    static char* argv[] = {name, nullptr};
    static QGuiApplication* app = new QGuiApplication(argc, argv);
    return app != nullptr;
}

}  // namespace orb
