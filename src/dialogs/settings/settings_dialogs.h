#pragma once

// The settings and selection dialogs behind the command framework's dialog seam.
// SettingsDialogs answers CommandDialogs::configureChunk for the commands whose dialogs live
// here: Optimize Cameras, Reset Masks, Reset Point Classes, Select Points by Color and by Masks,
// Smooth Mesh, Split Chunk, Thin Point Cloud, Track Markers and Undistort Photos, and the photo
// relocation of the Photos pane (RelocatePhotosDialog: applyTo and framesChosen); and
// configureDocument for Run Script and for Print Markers, which has no type and no document (a
// null workspace): PrintMarkersDialog and then the shell's save dialog ("PDF Documents
// (*.pdf);;All Files (*.*)", folder key "export"; a cancelled save keeps the options and prints
// nothing). It runs the dialog modally over the main window and hands the answer to the
// command's public fields; every other command, and the questions, errors and script
// confirmations, go to the dialogs installed before.
//
// The commands read and write the settings; these dialogs only edit the commands. Two answers
// are refused here rather than handed on: a frame choice that names no frame (an empty set
// means every frame to the commands, the opposite of what was asked) cancels the command, and
// a split whose starting or ending frame is no frame number shows "Frame index out of range"
// and cancels.
//
// Owns: nothing of the main window (a guarded pointer: a dialog opened after it is gone has no
// parent). Threads: the interface thread. Fails: a dialog's cancel gives false.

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

    // True for a command whose dialog these are (the program enables its menu action then).
    static bool handles(const AbstractCommand& command);

  private:
    struct Parent;
    std::unique_ptr<Parent> parent_;
    std::shared_ptr<CommandDialogs> fallback_;
};

// Installs SettingsDialogs over the dialogs installed now (which become its fallback) and
// returns the new dialogs; their fallback() is what a caller puts back to undo it. The program
// calls it at start-up, after it installed its own dialogs.
std::shared_ptr<SettingsDialogs> installSettingsDialogs(QWidget* mainWindow);
// The command types the factories make whose dialog SettingsDialogs shows, in type order.
std::vector<int> settingsDialogTypes();

}  // namespace orb
