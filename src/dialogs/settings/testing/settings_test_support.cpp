/*
 * Gives dialog tests an application with a settings store of its own and a FakeShell that stays
 * installed as long as a ShellScope lives. The scope's constructor creates the application,
 * empties the store and only then installs the shell; its destructor uninstalls the shell and
 * leaves the stored settings for the next scope to clear.
 */
#include "dialogs/settings/testing/settings_test_support.h"

#include <QApplication>
#include <QSettings>

#include "foundation/exceptions.h"
#include "gui/models/testing/gui_test_support.h"
#include "settings/testing/scratch_settings.h"

namespace orb::testing {

void ensureSettingsApplication() {
    if (QApplication::instance() != nullptr) {
        return;
    }
    ensureApplication();
    // The settings folder of this process, removed with it (a leaked one a run piled up in /tmp).
    QSettings::setDefaultFormat(QSettings::IniFormat);
    // A QSettings built without arguments finds its store by these names and the default format,
    // so they are set before one is made.
    QCoreApplication::setOrganizationName(QStringLiteral("Kestrin"));
    QCoreApplication::setApplicationName(QStringLiteral("Orbisculp"));
    useScratchSettings();
}

void clearSettings() {
    QSettings settings;
    settings.clear();
    settings.sync();
}

void FakeShell::saveViewSettings() {
    ++viewSettingsSaved;
    QSettings().setValue("main/background_color", background);
}

void FakeShell::runWithProgress(QWidget*, const std::function<void(const ProgressCallback&)>& job) {
    ++progressRuns;
    struct Progress : ProgressCallback {
        mutable int left;
        double abortAt;
        Progress(int checks, double percent) : left(checks), abortAt(percent) {}
        void setProgress(double percent) const override {
            if (abortAt >= 0 && percent >= abortAt) {
                throw aborted();
            }
        }
        void checkAborted() const override {
            // With `left` at 2, two checks pass and the third throws; at 0 the first throws; a
            // negative count never does.
            if (left >= 0 && left-- == 0) {
                throw aborted();
            }
        }
    } progress(abortAfterChecks, abortAtPercent);
    job(progress);
}

ShellScope::ShellScope() : shell(std::make_shared<FakeShell>()) {
    ensureSettingsApplication();
    clearSettings();
    installDialogShell(shell);
}

ShellScope::~ShellScope() {
    installDialogShell(nullptr);
}

}  // namespace orb::testing
