#pragma once

// Test support of the settings dialogs: the test program's application (ensureApplication of
// gui/models/testing/gui_test_support.h) with a settings store of its own in a temporary folder
// (so test programs running at once never share one), and a scripted DialogShell that records
// what the dialogs asked of the program.

#include <QString>
#include <QStringList>

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "dialogs/settings/dialog_shell.h"

namespace orb::testing {

// Creates the application and its private settings store on first use; later calls do nothing.
void ensureSettingsApplication();
// Empties the private settings store.
void clearSettings();

// A shell with a 3D view whose stereo, parallax, VBO flag and background it keeps, scripted
// answers and choosers, a fixed processor count and device list, and a progress runner that runs
// the job on the calling thread.
class FakeShell : public DialogShell {
  public:
    QStringList languages;
    std::vector<QString> translationsLoaded;
    bool view = true;
    bool hardwareStereo = false;  // whether the view takes mode 1
    int mode = 0;
    double parallax = 1.0;
    bool vbo = false;
    std::uint32_t background = 0xff102030u;
    int defaultView = -1;
    int viewSettingsSaved = 0;
    bool answerYes = false;
    int questions = 0;
    std::vector<QString> warnings;
    void showWarning(QWidget*, const QString& text) override { warnings.push_back(text); }
    QString chosenFile;
    QString chosenFolder;
    int processors = 8;
    std::vector<OpenCLDevices::Device> devices;
    std::vector<std::string> errors;  // errorText of each shown error
    int progressRuns = 0;
    int abortAfterChecks = -1;   // >= 0: the progress of a run throws `aborted` after that many
    double abortAtPercent = -1;  // >= 0: a progress report of at least this throws `aborted`

    QStringList availableLanguages() override { return languages; }
    void loadTranslations(const QString& code) override { translationsLoaded.push_back(code); }
    bool hasModelView() override { return view; }
    void setStereoMode(int m) override {
        if (view) {
            mode = m == 1 && !hardwareStereo ? mode : (m == 1 ? 1 : 0);
        }
    }
    int stereoMode() override { return view ? mode : 0; }
    void setStereoParallax(double p) override {
        if (view) {
            parallax = p;
        }
    }
    double stereoParallax() override { return view ? parallax : 0; }
    bool vboEnabled() override { return view && vbo; }
    void setVboEnabled(bool on) override { vbo = on; }
    std::uint32_t backgroundColor() override { return background; }
    void setBackgroundColor(std::uint32_t rgb) override { background = rgb; }
    void setDefaultView(int m) override { defaultView = m; }
    void saveViewSettings() override;
    bool askYesNo(QWidget*, const QString&) override {
        ++questions;
        return answerYes;
    }
    QString openFileName(QWidget*, const QString&, const QString&, const QString& f) override {
        openFilter = f;
        return chosenFile;
    }
    QString openFilter;
    QString saveFileName(QWidget*, const QString&, const QString&, const QString&) override {
        return chosenFile;
    }
    QString existingDirectory(QWidget*, const QString&, const QString&) override {
        return chosenFolder;
    }
    int processorCount() override { return processors; }
    std::vector<OpenCLDevices::Device> openCLDevices() override { return devices; }
    void runWithProgress(QWidget*,
                         const std::function<void(const ProgressCallback&)>& job) override;
    void showError(QWidget*, const std::exception_ptr& error) override {
        errors.push_back(errorText(error).toStdString());
    }
};

// Installs a fresh FakeShell for the scope and puts the defaults back afterwards.
struct ShellScope {
    ShellScope();
    ~ShellScope();
    std::shared_ptr<FakeShell> shell;
};

}  // namespace orb::testing
