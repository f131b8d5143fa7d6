/*
 * Registers a further set of commands, keyed by type number for batch use or by class name for the
 * interface. The type is taken from a static constant of each class, so no command is constructed
 * until a factory asks for one. Each maker captures nothing and returns a newly built object held
 * by a shared pointer.
 */
#include "commands/processing/processing_commands_more.h"

#include <memory>

#include "commands/framework/command_types.h"
#include "commands/processing/chunk_commands.h"
#include "commands/processing/contours_command.h"
#include "commands/processing/marker_commands.h"
#include "commands/processing/model_edit_commands.h"
#include "commands/processing/orthomosaic_edit_commands.h"
#include "commands/processing/point_selection_commands.h"
#include "commands/processing/run_script_command.h"
#include "commands/processing/tiled_model_command.h"
#include "commands/processing/undistort_photos_command.h"

namespace orb {

namespace {

// Command must offer a kType usable without an object, and a default constructor. A class lacking
// either stops the build here instead of failing at run time.
template <class Command>
void makeWith() {
    (void)registerCommandMaker(Command::kType, [] { return std::make_shared<Command>(); });
}

}  // namespace

// CommandUpdateOrthomosaic does not go through makeWith: its key is the literal 74, so changing
// that number changes the type under which the factory finds it.
void registerMoreProcessingCommands() {
    makeWith<CommandBuildContours>();
    makeWith<CommandBuildTiledModel>();
    makeWith<CommandCloseHoles>();
    makeWith<CommandDecimateModel>();
    makeWith<CommandDetectMarkers>();
    makeWith<CommandDuplicateChunk>();
    makeWith<CommandRefineMarkers>();
    makeWith<CommandResetRegion>();
    makeWith<CommandRunScript>();
    makeWith<CommandSelectPointsMasks>();
    makeWith<CommandSelectPointsColor>();
    makeWith<CommandThinPoints>();
    makeWith<CommandTrackMarkers>();
    makeWith<CommandUndistortPhotos>();
    (void)registerCommandMaker(74, [] { return std::make_shared<CommandUpdateOrthomosaic>(); });
    // Commands that are no batch jobs, made by class for the interface.
    (void)registerCommandClass("CommandResetOrthomosaic",
                               [] { return std::make_shared<CommandResetOrthomosaic>(); });
    (void)registerCommandClass("CommandSmoothModel",
                               [] { return std::make_shared<CommandSmoothModel>(); });
    (void)registerCommandClass("CommandSplitChunk",
                               [] { return std::make_shared<CommandSplitChunk>(); });
}

}  // namespace orb
