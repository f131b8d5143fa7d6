#include "commands/import/import_commands.h"

#include <memory>

#include "commands/framework/command_types.h"
#include "commands/import/area_volume_command.h"
#include "commands/import/camera_import_commands.h"
#include "commands/import/dem_import_command.h"
#include "commands/import/document_commands.h"
#include "commands/import/marker_commands.h"
#include "commands/import/mask_commands.h"
#include "commands/import/model_import_command.h"
#include "commands/import/optimize_cameras_command.h"
#include "commands/import/shapes_import_command.h"
#include "commands/import/texture_import_command.h"
#include "tasks/export/export_tasks.h"

namespace orb {

namespace {

template <class Command>
void registerMaker(int type) {
    (void)registerCommandMaker(type, [] { return std::make_shared<Command>(); });
}

}  // namespace

void registerImportCommands() {
    registerExportTasks();
    registerMaker<CommandBatchImportCameras>(6);
    registerMaker<CommandImportCameras>(43);
    registerMaker<CommandImportDem>(44);
    registerMaker<CommandImportMarkers>(45);
    registerMaker<CommandImportMasks>(46);
    registerMaker<CommandImportModel>(47);
    registerMaker<CommandImportShapes>(48);
    registerMaker<CommandImportTexture>(49);
    registerMaker<CommandInvertMasks>(51);
    registerMaker<CommandLoadProject>(52);
    registerMaker<CommandMergeChunks>(53);
    registerMaker<CommandOptimizeCameras>(54);
    // No batch job: the interface makes it by its class.
    (void)registerCommandClass("CommandMeasureAreaVolume",
                               [] { return std::make_shared<CommandMeasureAreaVolume>(); });
}

}  // namespace orb
