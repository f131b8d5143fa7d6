#pragma once

// What the settings and selection dialogs ask of the program above them: the interface
// languages, the live 3D view (stereo preview, background, default view, vertex buffers), the
// confirmation question, the file and folder choosers that remember their folder, the processor
// count, the OpenCL devices, the progress runner for analyses and the error box. These live in
// the program (main window, view area), above this library, so the dialogs reach them through
// this one seam, which the main window replaces at start-up (installDialogShell). Without it the
// defaults hold: no translations and no 3D view, Qt's own message box and file dialogs, the
// OpenMP processor count, the real OpenCL enumeration, the modal progress dialog of
// dialogs/progress and a warning box for errors.
//
// 3D view colours: backgroundColor and setBackgroundColor use the view's RGB word (red in bits
// 0-7, green 8-15, blue 16-23, 255 in bits 24-31).
//
// Threads: interface thread only; runWithProgress runs its job on a worker thread and returns
// (or throws the job's exception) on the interface thread. Fails: runWithProgress rethrows the
// job's exception, `aborted` for a cancel; every other call reports its own errors and throws
// nothing.

#include <QString>
#include <QStringList>

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <vector>

#include "foundation/opencl_devices.h"
#include "foundation/progress.h"

class QWidget;

namespace orb {

class DialogShell {
  public:
    virtual ~DialogShell();

    // --- Languages ---
    // Codes of the installed translations, in order. Default: none.
    virtual QStringList availableLanguages();
    // Installs the translations of `code`. Default: nothing.
    virtual void loadTranslations(const QString& code);

    // --- The live 3D view (every call does nothing, or gives the neutral value, without one) ---
    // Whether the main window has a 3D view. Default: false.
    virtual bool hasModelView();
    // Asks the view area for stereo mode `mode` (it may refuse hardware stereo); stereoMode()
    // then tells what the view took. Defaults: nothing, 0.
    virtual void setStereoMode(int mode);
    virtual int stereoMode();
    // Stereo base (parallax). Defaults: nothing, 0.
    virtual void setStereoParallax(double parallax);
    virtual double stereoParallax();
    // Vertex buffer use. Defaults: false, nothing.
    virtual bool vboEnabled();
    virtual void setVboEnabled(bool enabled);
    // Background colour, RGB word. Defaults: opaque grey, nothing.
    virtual std::uint32_t backgroundColor();
    virtual void setBackgroundColor(std::uint32_t rgb);
    // The data the view shows by default (0 tie points, 1 dense cloud, 2 model, 3 tiled model).
    virtual void setDefaultView(int mode);
    // The view stores its background colour and display toggles. Default: nothing.
    virtual void saveViewSettings();

    // --- Questions and choosers ---
    // A Yes/No question titled "Kestrin Orbisculp" over `parent`; true for Yes.
    virtual bool askYesNo(QWidget* parent, const QString& text);
    // A warning titled "Kestrin Orbisculp" over `parent` with a single OK button; how a dialog
    // refuses an entry.
    virtual void showWarning(QWidget* parent, const QString& text);
    // A file to read, the chooser starting in the folder remembered under "folders/<key>"
    // ("default" when `key` is empty); empty when cancelled.
    virtual QString openFileName(QWidget* parent, const QString& caption, const QString& key,
                                 const QString& filter);
    // A file to write, the chooser starting in the folder remembered under "folders/<key>"
    // ("default" when `key` is empty); empty when cancelled.
    virtual QString saveFileName(QWidget* parent, const QString& caption, const QString& key,
                                 const QString& filter);
    // A folder, remembered likewise; empty when cancelled.
    virtual QString existingDirectory(QWidget* parent, const QString& caption, const QString& key);

    // --- Machine ---
    // Processors the OpenMP run time reports.
    virtual int processorCount();
    // The sorted OpenCL device list (empty without a run time).
    virtual std::vector<OpenCLDevices::Device> openCLDevices();

    // --- Jobs and errors ---
    // Runs `job` behind the modal progress dialog over `parent`; rethrows its exception.
    virtual void runWithProgress(QWidget* parent,
                                 const std::function<void(const ProgressCallback&)>& job);
    // Prints "Error: <message>" to the log and shows the error's text in a warning box.
    virtual void showError(QWidget* parent, const std::exception_ptr& error);
};

// Installs the shell (null: the defaults); returns the one replaced.
std::shared_ptr<DialogShell> installDialogShell(std::shared_ptr<DialogShell> shell);
DialogShell& dialogShell();

// The text showError shows for an exception, by its kind (translated in the context "Errors").
QString errorText(const std::exception_ptr& error);

}  // namespace orb
