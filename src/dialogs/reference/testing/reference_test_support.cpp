#include "dialogs/reference/testing/reference_test_support.h"

#include <QApplication>
#include <QSettings>

#include "settings/testing/scratch_settings.h"

namespace orb::testing {

void ensureReferenceApplication() {
    if (QCoreApplication::instance()) {
        return;
    }
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    static int argc = 1;
    static char name[] = "dialogs_reference_test";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);
}

ScopedReferenceSettings::ScopedReferenceSettings() {
    ensureReferenceApplication();
    QSettings::setDefaultFormat(QSettings::IniFormat);
    useScratchSettings();
}

ScopedReferenceSettings::~ScopedReferenceSettings() {
    QSettings().clear();
}

}  // namespace orb::testing
