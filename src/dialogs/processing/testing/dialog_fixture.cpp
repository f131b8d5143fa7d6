#include "dialogs/processing/testing/dialog_fixture.h"

#include <QCoreApplication>
#include <QSettings>

#include "settings/testing/scratch_settings.h"

namespace orb::testing {

DialogSettings::DialogSettings() {
    ensureApplication();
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
