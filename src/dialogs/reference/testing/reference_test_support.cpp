/*
 * Readies the application first and then scratch settings in INI form, and clears on destruction
 * whatever the test stored.
 */
#include "dialogs/reference/testing/reference_test_support.h"

#include <QSettings>

#include "settings/testing/scratch_settings.h"

namespace orb::testing {

ScopedReferenceSettings::ScopedReferenceSettings() {
    ensureApplication();
    QSettings::setDefaultFormat(QSettings::IniFormat);
    useScratchSettings();
}

ScopedReferenceSettings::~ScopedReferenceSettings() {
    QSettings().clear();
}

}  // namespace orb::testing
