#pragma once

// The processing dialogs behind the command framework's dialog seam: the layer
// (command_dialog_layer.h) of the dialogs of Align Photos, Analyze Photos, Assign Point Class,
// Generate Contours, Build DEM, Build Dense Cloud, Build Mesh, Build Texture, Build Orthomosaic,
// Build Tie Points, Build Tiled Model, Classify Ground Points, Close Holes, Decimate Mesh and
// Detect Markers on a chunk, the mesh presets counted from the current frame; Align Chunks, Batch
// Process and Duplicate Chunk on the document. Each runs modally over the main window and hands
// its answer to the command's public fields; the rest goes to the dialogs installed before.
//
// The commands read and write the settings; these dialogs only edit the commands.
//
// Owns: nothing of the main window (a guarded pointer: a dialog opened after it is gone has no
// parent). Threads: the interface thread. Fails: a dialog's cancel gives false.

#include <memory>
#include <string>
#include <vector>

#include "commands/framework/command_dialog_layer.h"

class QWidget;

namespace orb {

class ProcessingDialogs : public CommandDialogLayer {
  public:
    // `fallback` answers what these dialogs do not (null: the headless base).
    ProcessingDialogs(QWidget* mainWindow, std::shared_ptr<CommandDialogs> fallback);
};

// Installs ProcessingDialogs over the dialogs installed now (which become its fallback), marks
// its dialogs provided and returns the dialogs below it, so that a caller can put them back. The
// program calls it at start-up, after it installed its own dialogs.
std::shared_ptr<CommandDialogs> installProcessingDialogs(QWidget* mainWindow);

}  // namespace orb
