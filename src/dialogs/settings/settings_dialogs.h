#pragma once

// The settings library's dialogs behind the command framework's dialog seam. SettingsDialogs
// answers CommandDialogs::configureChunk and configureDocument for the commands whose dialogs
// live here: Optimize Cameras (54) through OptimizeCamerasDialog, Reset Point Classes (62)
// through ResetClassesDialog, and Run Script (65) through RunScriptDialog; and Print Markers,
// which has no type and no document (configureDocument with a null workspace), through
// PrintMarkersDialog and then the shell's save dialog ("PDF Documents (*.pdf);;All Files (*.*)",
// folder key "export"). The dialog runs modally over the main window and hands its answer to the
// command's public fields. Every other command, and the questions, errors and script
// confirmations, go to the dialogs installed before (the program's own, or the headless base),
// so other libraries' dialogs plug in the same way beside these.
//
// Print Markers: a cancelled save dialog still answers true with an empty path, so the command
// keeps the options chosen in the dialog and prints nothing.
//
// Owns: nothing of the main window (a guarded pointer: a dialog opened after it is gone has no
// parent). Threads: the interface thread. Fails: a cancel gives false, the command's fields then
// as they were.

#include <memory>
#include <string>
#include <vector>

#include "commands/framework/abstract_command.h"

class QWidget;

namespace orb {

class SettingsDialogs : public CommandDialogs {
  public:
    // `fallback` answers what these dialogs do not (null: the headless base).
    SettingsDialogs(QWidget* mainWindow, std::shared_ptr<CommandDialogs> fallback);
    ~SettingsDialogs() override;

    bool configureChunk(AbstractCommand& command, const std::shared_ptr<Chunk>& chunk) override;
    bool configureDocument(AbstractCommand& command,
                           const std::shared_ptr<Workspace>& workspace) override;
    Answer ask(const std::string& question, bool withNo) override;
    void showError(const std::string& message) override;
    bool confirmScript(const std::string& path) override;

    const std::shared_ptr<CommandDialogs>& fallback() const { return fallback_; }

    // True for a command whose dialog these are.
    static bool handles(const AbstractCommand& command);

  private:
    struct Parent;
    std::unique_ptr<Parent> parent_;
    std::shared_ptr<CommandDialogs> fallback_;
};

// Installs SettingsDialogs over the dialogs installed now (which become its fallback) and returns
// the new dialogs; their fallback() is what a caller puts back to undo it.
std::shared_ptr<SettingsDialogs> installSettingsDialogs(QWidget* mainWindow);
// The command types the factories make whose dialog SettingsDialogs shows, in type order.
std::vector<int> settingsDialogTypes();

}  // namespace orb
