#pragma once

// The import dialogs behind the command framework's dialog seam: the layer
// (command_dialog_layer.h) of the dialogs of Import Masks (46) and Invert Masks (51) through
// ImportMasksDialog and InvertMasksDialog, Import Model (47) through the file dialog,
// ImportMeshDialog and, for a chunk of several frames, ImportModelsDialog ("Import Models"),
// Import Texture (49) through the file dialog and ImportModelsDialog ("Import Textures"), and
// Merge Chunks (53) through MergeChunksDialog on the document. Each runs modally over the main
// window and hands its answer to the command's public fields; the rest goes to the dialogs
// installed before.
//
// Every file and folder dialog here is the program's (commands/processing/command_choosers.h),
// with the captions, filters and folder keys the commands' headers give, each under its row's
// dialog name ("ImportCamerasDialog", ...): Import Cameras (43: the file with the filter left
// chosen, then for BINGO the distortion grids), Import DEM (44), Import Markers (45) and Import
// Shapes (48: the file; its coordinate system is asked by the settings dialogs,
// dialogs/settings/settings_dialogs.h). Import Model asks one file for a chunk of one frame and
// several for any other, under modelImportFilters with the remembered format's filter
// preselected and handed back; Import Texture likewise under imageFileFilter
// (commands/framework/photo_adding.h), none preselected. Both have an empty caption and folder
// key.
//
// Mask files: after the import dialog, the file methods ("From File", "From Background") ask for
// one file (kMaskImportFilter, mask_commands.h) when exactly one camera is concerned (the current
// photo, or a selection of one), else for a folder, to which "/" and the dialog's template are
// appended; that becomes the task's path, empty when that dialog was cancelled (the command then
// keeps the options chosen and runs nothing).
//
// Owns: nothing of the main window (a guarded pointer: a dialog opened after it is gone has no
// parent). Threads: the interface thread. Fails: a cancel of any step gives false, the command's
// fields then as they were except what its own configureChunk prepared.

#include <memory>

#include "commands/framework/command_dialog_layer.h"

class QWidget;

namespace orb {

class ImportDialogs : public CommandDialogLayer {
  public:
    // `fallback` answers what these dialogs do not (null: the headless base).
    ImportDialogs(QWidget* mainWindow, std::shared_ptr<CommandDialogs> fallback);
};

// Installs ImportDialogs over the dialogs installed now (which become its fallback), marks its
// dialogs provided and returns the new dialogs; their next() is what a caller puts back to undo
// it. The program calls it at start-up, after it installed its own dialogs.
std::shared_ptr<ImportDialogs> installImportDialogs(QWidget* mainWindow);

}  // namespace orb
