#pragma once

// The export dialogs behind the command framework's dialog seam: ExportCommandDialogs is the
// layer (command_dialog_layer.h) of the dialogs of the export commands whose options have one here
// (Export Model, Export Points but OC3, Export Matches, Export Cameras in the CHAN format, Export
// DEM and Export Orthomosaic as single rasters, Export DEM KMZ and the orthomosaic's Google Earth
// KMZ, Export Orthophotos, Export Panorama, Export Masks and Export Depth with the output file or
// folder asked after them; Generate Report with its PDF file after it; Export Tiled Model, whose
// file and format come first and whose options follow for the tile archive or a chunk of several
// frames, both files asked through the command choosers (the folder key "export"); the
// orthomosaic's MBTiles, World Wind and map tiles (Export Web Tiles over each one's tile grid),
// their file asked after the options likewise). Each runs modally over the window it was given,
// and on acceptance hands the command the frames chosen (the dialog has written the task). Every
// other command, and every other question of the seam, goes to the dialogs it wraps (those
// installed before it, or the headless defaults).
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

// Asks where the files of an export go: a file (`folder` false) or a folder; the caption says
// what for. Gives the UTF-8 path, empty when the user cancelled.
using OutputPlaceChooser =
    std::function<std::string(QWidget* parent, bool folder, const QString& caption)>;
// Installs the chooser (an empty function: the file dialogs of Qt); returns the old one.
OutputPlaceChooser setOutputPlaceChooser(OutputPlaceChooser chooser);
// Asks through the installed chooser.
std::string askOutputPlace(QWidget* parent, bool folder, const QString& caption);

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
