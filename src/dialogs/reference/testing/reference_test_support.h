#pragma once

// Test support of the reference dialogs: settings in a scratch folder. The test program's
// application (ensureApplication, ApplicationFirst) is gui/models/testing/gui_test_support.h's,
// which this header brings in. What a person does in the dialogs is
// dialogs/progress/testing/dialog_steps.h.

#include <QString>
#include <QTemporaryDir>

#include "gui/models/testing/gui_test_support.h"

namespace orb::testing {

// INI settings in the process's scratch settings folder, cleared on entry and on exit; path() is
// a fresh temporary folder of the scope's own for the test's files.
class ScopedReferenceSettings {
  public:
    ScopedReferenceSettings();
    ~ScopedReferenceSettings();
    QString path() const { return dir_.path(); }

  private:
    QTemporaryDir dir_;
};

}  // namespace orb::testing
