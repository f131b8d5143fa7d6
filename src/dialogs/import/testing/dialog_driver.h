#pragma once

// Test support: the test program's application with its settings in a scratch folder. What a
// person does in the dialogs is dialogs/progress/testing/dialog_steps.h.

#include <QApplication>

#include "settings/testing/scratch_settings.h"

namespace orb::testing {

// The one QApplication of the test program (the offscreen platform unless one is set), its
// settings in the process's scratch folder, never the user's.
inline void ensureDialogApplication() {
    if (QApplication::instance()) {
        return;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    static int argc = 1;
    static char name[] = "dialogs_import_test";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);
    useScratchSettings();
}

}  // namespace orb::testing
