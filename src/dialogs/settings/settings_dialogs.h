#pragma once

// The settings and selection dialogs behind the command framework's dialog seam: the layer
// (command_dialog_layer.h) of the dialogs of Optimize Cameras, Reset Masks, Reset Point Classes,
// Select Points by Color and by Masks, Smooth Mesh, Split Chunk, Thin Point Cloud, Track Markers
// and Undistort Photos on a chunk, of the photo relocation of the Photos pane
// (RelocatePhotosDialog: applyTo and framesChosen) and of the coordinate system Import Shapes asks
// for a file that names none (ProjectionDialog, local systems offered); and on the document Run
// Script and Print Markers, which has no type and no document (a null workspace):
// PrintMarkersDialog and then the shell's save dialog ("PDF Documents (*.pdf);;All Files (*.*)",
// folder key "export"; a cancelled save keeps the options and prints nothing, and so does a file
// over a photo or the open project's own files, refused with a warning, outputRefusal of
// foundation/output_path_guard.h). Each runs modally over the main window and hands the answer to
// the command's public fields; the rest goes to the dialogs installed before.
//
// The commands read and write the settings; these dialogs only edit the commands. Two answers
// are refused here rather than handed on: a frame choice that names no frame (an empty set
// means every frame to the commands, the opposite of what was asked) cancels the command, and
// a split whose starting or ending frame is no frame number shows "Frame index out of range"
// (through the dialogs below) and cancels.
//
// Owns: nothing of the main window (a guarded pointer: a dialog opened after it is gone has no
// parent). Threads: the interface thread. Fails: a dialog's cancel gives false.

#include <memory>
#include <string>
#include <vector>

#include "commands/framework/command_dialog_layer.h"

class QWidget;

namespace orb {

class SettingsDialogs : public CommandDialogLayer {
  public:
    // `fallback` answers what these dialogs do not (null: the headless base).
    SettingsDialogs(QWidget* mainWindow, std::shared_ptr<CommandDialogs> fallback);
};

// Installs SettingsDialogs over the dialogs installed now (which become its fallback), marks its
// dialogs provided and returns the new dialogs; their next() is what a caller puts back to undo
// it. The program calls it at start-up, after it installed its own dialogs.
std::shared_ptr<SettingsDialogs> installSettingsDialogs(QWidget* mainWindow);

}  // namespace orb
