#include "gui/model_view/testing/view_test_support.h"

#include <QCoreApplication>
#include <QStandardPaths>

#include <cstdlib>
#include <string>

#include "gui/renderer/testing/x_display.h"
#include "settings/testing/scratch_settings.h"

namespace orb::testing {

namespace {

std::string gReason;

}  // namespace

bool ensureViewApplication() {
    static bool ok = [] {
        if (!ensureProgramDisplay(gReason)) {
            return false;
        }
        setenv("QT_QPA_PLATFORM", "xcb", 0);
        setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
        QStandardPaths::setTestModeEnabled(true);
        ensureApplication();
        QCoreApplication::setOrganizationName("orbisculp-test");
        QCoreApplication::setApplicationName("gui_model_view_test");
        // Qt's test mode still keeps settings in the home folder (~/.qttest), which every run
        // shares: this process's scratch folder instead.
        useScratchSettings();
        return true;
    }();
    return ok;
}

const std::string& displayReason() {
    return gReason;
}

}  // namespace orb::testing
