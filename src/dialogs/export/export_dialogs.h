#pragma once

// The export dialogs behind the command framework's dialog seam: ExportCommandDialogs is the
// layer (command_dialog_layer.h) of the option dialogs of the export commands (Export Model,
// Export Points but OC3, Export Matches, Export Cameras (the CHAN orders; the other formats have
// none), Export DEM and Export Orthomosaic as single rasters, Export DEM KMZ and the
// orthomosaic's Google Earth KMZ and its MBTiles, World Wind and map tiles (Export Web Tiles over
// each one's tile grid), Export Orthophotos, Export Panorama, Export Masks, Export Depth, Generate
// Report, and Export Tiled Model for the tile archive or a chunk of several frames).
// Each runs modally over the window it was given, and on acceptance hands the command the frames
// and choices made (the dialog has written the task). The files and folders are the commands' own
// questions, asked before or after these options as export_command.h orders them. Every other
// command, and every other question of the seam, goes to the dialogs it wraps (those installed
// before it, or the headless defaults).
//
// After their file (the command's own question, asked first), the shapes always and the contours
// for a Shapefile show ExportShapesDialog, the texture for a chunk of several frames
// ExportTextureDialog; the markers ask nothing more.
//
// The program calls installExportCommandDialogs once its main window exists.
//
// Owns: a share of the wrapped dialogs. Borrows: the parent window (watched: a window gone
// means dialogs without a parent). Threads: the interface thread. Fails: as the dialogs; a
// cancelled dialog makes configureChunk false.

#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "commands/framework/command_dialog_layer.h"

namespace orb {

// Asks for a file an option dialog names (a browse button): a file (`folder` false) or a folder;
// the caption says what for. Gives the UTF-8 path, empty when the user cancelled.
using OutputPlaceChooser =
    std::function<std::string(QWidget* parent, bool folder, const QString& caption)>;
// Installs the chooser (an empty function: the command choosers); returns the old one.
OutputPlaceChooser setOutputPlaceChooser(OutputPlaceChooser chooser);
// Asks through the installed chooser, else through the command choosers' save or folder dialog
// (commands/processing/command_choosers.h: the program's dialogs, which remember the folder of
// `folderKey`; empty: the default one) with the dialog's `filter`.
std::string askOutputPlace(QWidget* parent, bool folder, const QString& caption,
                           const std::string& filter = {}, const std::string& folderKey = {});

class ExportCommandDialogs : public CommandDialogLayer {
  public:
    // `next` answers what these dialogs do not (null: the headless defaults).
    ExportCommandDialogs(std::shared_ptr<CommandDialogs> next, QWidget* parent);
};

// Installs ExportCommandDialogs over the dialogs installed now, with `parent` (the main window)
// as the dialogs' parent, marks its dialogs provided and returns the dialogs it wraps (to restore
// them).
std::shared_ptr<CommandDialogs> installExportCommandDialogs(QWidget* parent);

}  // namespace orb
