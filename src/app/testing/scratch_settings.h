#pragma once

// Test support: the interface tests' settings in a folder of the test process's own, never the
// user's, never another test process's.
//
// Threads: the test's main thread. Fails: never.

#include <QSettings>
#include <QString>

#include "foundation/testing/test_scratch_directory.h"

namespace orb::testing {

// Points QSettings, native and INI, at this process's scratch folder and clears it.
inline void useScratchSettings() {
    static const ScratchDirectory settingsFolder;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                       QString::fromStdString(settingsFolder.path()));
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope,
                       QString::fromStdString(settingsFolder.path()));
    QSettings().clear();
}

}  // namespace orb::testing
