#pragma once

// Test support: the interface tests' settings in a folder of the test process's own, never the
// user's, never another test process's. Every library from the settings store up points
// QSettings there through this one helper, so a test that forgets a format or a scope cannot
// leak into the real settings.
//
// The folder is made once per process (a ScratchDirectory, removed when the process ends) and
// cleared of the default QSettings() store on every call, so each test starts from the defaults.
// A test that looks at the files itself (the stored text of a key, a log beside the settings)
// uses the folder returned.
//
// Threads: the test's main thread. Fails: throws std::runtime_error when the folder cannot be
// made (mkdtemp), the first time only.

#include <QSettings>
#include <QString>

#include "foundation/testing/test_scratch_directory.h"

namespace orb::testing {

// Points QSettings, native and INI formats, user scope, at this process's scratch folder, clears
// the default store there and returns the folder. The default format is left as it is.
inline const ScratchDirectory& useScratchSettings() {
    static const ScratchDirectory settingsFolder;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                       QString::fromStdString(settingsFolder.path()));
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope,
                       QString::fromStdString(settingsFolder.path()));
    QSettings().clear();
    return settingsFolder;
}

}  // namespace orb::testing
