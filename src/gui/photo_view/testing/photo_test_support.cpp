#include "gui/photo_view/testing/photo_test_support.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEventLoop>

#include <cstdlib>

#include "settings/testing/scratch_settings.h"

namespace orb::testing {

void ensurePhotoApplication() {
    if (QCoreApplication::instance()) {
        return;
    }
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static int argc = 1;
    static char name[] = "gui_photo_view_test";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);
    // The views read and write settings (the hillshading switch): keep them in a scratch
    // folder of this run, never the user's.
    useScratchSettings();
}

void drainPhotoEvents() {
    for (int round = 0; round < 8; ++round) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
}

}  // namespace orb::testing
