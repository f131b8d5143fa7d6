#pragma once

// Test support of the processing dialogs: application settings in a scratch folder. The test
// program's application (ensureApplication, ApplicationFirst) is
// gui/models/testing/gui_test_support.h's, which this header brings in. What a person does in the
// dialogs is dialogs/progress/testing/dialog_steps.h.

#include "foundation/testing/test_scratch_directory.h"
#include "gui/models/testing/gui_test_support.h"

namespace orb::testing {

// QSettings() of the test reads and writes an INI store in the process's scratch settings folder,
// cleared when made and when destroyed; dir() is a fresh folder of the test's own for its files.
class DialogSettings {
  public:
    DialogSettings();
    ~DialogSettings();
    DialogSettings(const DialogSettings&) = delete;
    DialogSettings& operator=(const DialogSettings&) = delete;
    const ScratchDirectory& dir() const { return dir_; }

  private:
    ScratchDirectory dir_;
};

}  // namespace orb::testing
