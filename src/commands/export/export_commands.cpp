/*
 * Fills the command factories with makers for the export commands; each maker builds a new shared
 * command when a type or name is asked for. The export tasks are registered first, then the
 * command classes under their own kType. The tiled orthomosaic class is the exception: it stands
 * behind several types and takes the one meant in its constructor.
 */
#include "commands/export/export_commands.h"

#include <memory>

#include "commands/export/camera_export_commands.h"
#include "commands/export/chunk_export_commands.h"
#include "commands/export/dem_export_command.h"
#include "commands/export/frame_export_commands.h"
#include "commands/export/model_export_command.h"
#include "commands/framework/command_types.h"
#include "tasks/export/export_tasks.h"

namespace orb {

namespace {

template <class C>
void registerMaker() {
    (void)registerCommandMaker(C::kType, [] { return std::make_shared<C>(); });
}

}  // namespace

void registerExportCommands() {
    registerExportTasks();
    registerMaker<CommandExportCameras>();
    registerMaker<CommandExportContours>();
    registerMaker<CommandExportDem>();
    registerMaker<CommandExportDemKmz>();
    registerMaker<CommandExportDepth>();
    registerMaker<CommandExportMarkers>();
    registerMaker<CommandExportMasks>();
    registerMaker<CommandExportMatches>();
    registerMaker<CommandExportModel>();
    registerMaker<CommandExportOrthomosaic>();
    // One class serves types 32 to 35. The lambda copies type, since it runs after the loop
    // variable is gone.
    for (int type = 32; type <= 35; ++type) {
        (void)registerCommandMaker(
            type, [type] { return std::make_shared<CommandExportOrthomosaicTiles>(type); });
    }
    registerMaker<CommandExportOrthophotos>();
    registerMaker<CommandExportPanorama>();
    registerMaker<CommandExportPoints>();
    registerMaker<CommandExportReport>();
    registerMaker<CommandExportShapes>();
    registerMaker<CommandExportTexture>();
    registerMaker<CommandExportTiledModel>();
}

}  // namespace orb
