/*
 * Ties command classes to the framework's factories under two kinds of key: a type number for
 * commands that batch jobs can name, and a class name string for those only the interface creates.
 * Each entry is a small lambda that builds a new object on demand, so two requests never share a
 * command's state. What the registration calls return is discarded, so a caller learns nothing
 * from here about their outcome.
 */
#include "commands/processing/processing_commands.h"

#include "commands/framework/command_types.h"
#include "commands/processing/align_chunks_command.h"
#include "commands/processing/align_photos_command.h"
#include "commands/processing/analyze_photos_command.h"
#include "commands/processing/batch_process_command.h"
#include "commands/processing/build_dem_command.h"
#include "commands/processing/build_dense_cloud_command.h"
#include "commands/processing/build_model_command.h"
#include "commands/processing/build_points_command.h"
#include "commands/processing/build_texture_command.h"
#include "commands/processing/classify_ground_points_command.h"
#include "commands/processing/point_class_commands.h"
#include "commands/processing/save_project_command.h"

namespace orb {

namespace {

// The type comes from a throwaway instance, so the key follows whatever the class itself reports.
// C must therefore be default constructible, and its constructor also runs once during
// registration.
template <class C>
void registerClass() {
    const C probe;
    (void)registerCommandMaker(probe.type(), [] { return std::make_shared<C>(); });
}

}  // namespace

// A new batch command needs a line in the first list. One registered only by class name is not
// entered under a type number here.
void registerProcessingCommands() {
    registerClass<CommandAlignCameras>();
    registerClass<CommandAlignChunks>();
    registerClass<CommandAlignPhotos>();
    registerClass<CommandAnalyzePhotos>();
    registerClass<CommandAssignPointClass>();
    registerClass<CommandBuildDem>();
    registerClass<CommandBuildDenseCloud>();
    registerClass<CommandBuildModel>();
    registerClass<CommandBuildOrthomosaic>();
    registerClass<CommandBuildPoints>();
    registerClass<CommandBuildTexture>();
    registerClass<CommandClassifyGroundPoints>();
    registerClass<CommandResetPointClasses>();
    registerClass<CommandSaveProject>();
    // Commands that are no batch jobs, made by class for the interface.
    (void)registerCommandClass("CommandBatchProcess",
                               [] { return std::make_shared<CommandBatchProcess>(); });
    (void)registerCommandClass("CommandCompactDenseCloud",
                               [] { return std::make_shared<CommandCompactDenseCloud>(); });
    (void)registerCommandClass("CommandRestoreDenseCloud",
                               [] { return std::make_shared<CommandRestoreDenseCloud>(); });
}

}  // namespace orb
