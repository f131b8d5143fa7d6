#include "dialogs/processing/testing/dialog_fixture.h"

#include <QApplication>
#include <QSettings>
#include <cstdlib>

#include "settings/testing/scratch_settings.h"

namespace orb::testing {

void startDialogsApplication() {
    if (QCoreApplication::instance()) {
        return;
    }
    if (!std::getenv("QT_QPA_PLATFORM")) {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
    }
    static int argc = 1;
    static char name[] = "dialogs_processing_test";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    (void)app;
}

DialogSettings::DialogSettings() {
    startDialogsApplication();
    QSettings::setDefaultFormat(QSettings::IniFormat);
    // The names first: the store cleared is the one they name.
    QCoreApplication::setOrganizationName("ProcessingDialogsTest");
    QCoreApplication::setApplicationName("ProcessingDialogsTest");
    useScratchSettings();
}

DialogSettings::~DialogSettings() {
    QSettings().clear();
}

}  // namespace orb::testing
