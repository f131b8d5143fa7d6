// The workspace tree's processing and export launchers: each builds one command of the command
// framework in its fresh state, adjusts what its entry says, and runs it on the right-clicked
// chunk. Classes the factories do not make yet are built by type as task commands.

#include "commands/framework/command_types.h"
#include "document/components/shapes.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/frame_base.h"
#include "foundation/log.h"
#include "gui/panes/workspace_hooks.h"
#include "gui/panes/workspace_tree.h"
#include "tasks/task.h"

namespace orb {

namespace {

std::shared_ptr<AbstractCommand> makeCommand(const char* className) {
    const int type = commandTypeOfClass(className);
    if (type < 0) {
        return nullptr;
    }
    if (auto command = createCommandByType(type)) {
        return command;
    }
    return std::make_shared<TaskCommand>(type);
}

// Sets task parameters on a fresh command, keeping the others as they are.
void setTaskValues(AbstractCommand& command, const ParamMap& values) {
    AbstractTask* task = command.task();
    if (!task) {
        return;
    }
    ParamMap params;
    task->saveParams(params);
    for (const auto& [key, value] : values) {
        params[key] = value;
    }
    task->loadParams(params);
}

std::vector<unsigned> keyList(const KeySet& keys) {
    return std::vector<unsigned>(keys.begin(), keys.end());
}

}  // namespace

void TreeWorkspace::launch(const char* className, void (*prepare)(AbstractCommand&, Chunk&)) {
    auto chunk = contextChunk_.lock();
    if (!chunk) {
        return;
    }
    auto command = makeCommand(className);
    if (!command) {
        logErr() << "no command " << className << std::endl;
        return;
    }
    // The command shows its own errors; a preparation that fails is one of them.
    if (!runCommandGuarded([&] {
            if (prepare) {
                prepare(*command, *chunk);
            }
            return true;
        })) {
        return;
    }
    (void)command->executeChunk(chunk);  // the command reported its outcome
}

#define ORB_LAUNCHER(slot, className) \
    void TreeWorkspace::slot() {      \
        launch(className);            \
    }
ORB_LAUNCHER(onContextChunkAlignPhotos, "CommandAlignPhotos")
ORB_LAUNCHER(onContextChunkOptimizeCameras, "CommandOptimizeCameras")
ORB_LAUNCHER(onContextChunkBuildDenseCloud, "CommandBuildDenseCloud")
ORB_LAUNCHER(onContextChunkBuildModel, "CommandBuildModel")
ORB_LAUNCHER(onContextChunkBuildTexture, "CommandBuildTexture")
ORB_LAUNCHER(onContextChunkBuildTiledModel, "CommandBuildTiledModel")
ORB_LAUNCHER(onContextChunkBuildDem, "CommandBuildDem")
ORB_LAUNCHER(onContextChunkBuildOrthomosaic, "CommandBuildOrthomosaic")
ORB_LAUNCHER(onContextChunkExportModel, "CommandExportModel")
ORB_LAUNCHER(onContextChunkExportTiledModel, "CommandExportTiledModel")
ORB_LAUNCHER(onContextChunkExportPoints, "CommandExportPoints")
ORB_LAUNCHER(onContextChunkExportShapes, "CommandExportShapes")
ORB_LAUNCHER(onContextChunkExportOrthomosaic, "CommandExportOrthomosaic")
ORB_LAUNCHER(onContextChunkExportOrthomosaicKmz, "CommandExportOrthomosaicKmz")
ORB_LAUNCHER(onContextChunkExportOrthomosaicMBTiles, "CommandExportOrthomosaicMBTiles")
ORB_LAUNCHER(onContextChunkExportOrthomosaicWw, "CommandExportOrthomosaicWw")
ORB_LAUNCHER(onContextChunkExportOrthomosaicXyz, "CommandExportOrthomosaicXyz")
ORB_LAUNCHER(onContextChunkExportDem, "CommandExportDem")
ORB_LAUNCHER(onContextChunkExportDemKmz, "CommandExportDemKmz")
ORB_LAUNCHER(onContextChunkExportReport, "CommandExportReport")
ORB_LAUNCHER(onContextChunkSplit, "CommandSplitChunk")
ORB_LAUNCHER(onContextDenseCloudExport, "CommandExportPoints")
ORB_LAUNCHER(onContextDenseCloudCompact, "CommandCompactDenseCloud")
ORB_LAUNCHER(onContextDenseCloudRestore, "CommandRestoreDenseCloud")
ORB_LAUNCHER(onContextModelExport, "CommandExportModel")
ORB_LAUNCHER(onContextTiledModelExport, "CommandExportTiledModel")
ORB_LAUNCHER(onContextElevationExport, "CommandExportDem")
ORB_LAUNCHER(onContextElevationExportKmz, "CommandExportDemKmz")
ORB_LAUNCHER(onContextOrthomosaicUpdate, "CommandUpdateOrthomosaic")
ORB_LAUNCHER(onContextOrthomosaicReset, "CommandResetOrthomosaic")
ORB_LAUNCHER(onContextOrthomosaicExport, "CommandExportOrthomosaic")
ORB_LAUNCHER(onContextOrthomosaicExportKmz, "CommandExportOrthomosaicKmz")
ORB_LAUNCHER(onContextOrthomosaicExportMBTiles, "CommandExportOrthomosaicMBTiles")
ORB_LAUNCHER(onContextOrthomosaicExportWw, "CommandExportOrthomosaicWw")
ORB_LAUNCHER(onContextOrthomosaicExportXyz, "CommandExportOrthomosaicXyz")
ORB_LAUNCHER(onContextOrthomosaicExportOrthophotos, "CommandExportOrthophotos")
ORB_LAUNCHER(onContextShapesExport, "CommandExportShapes")
ORB_LAUNCHER(onContextContoursExport, "CommandExportContours")
#undef ORB_LAUNCHER

void TreeWorkspace::onContextElevationBuildContours() {
    launch("CommandBuildContours", [](AbstractCommand& command, Chunk&) {
        setTaskValues(command, {{"source_data", Variant(0)}});  // the elevation model
    });
}

void TreeWorkspace::onContextOrthomosaicBuildContours() {
    launch("CommandBuildContours", [](AbstractCommand& command, Chunk&) {
        setTaskValues(command, {{"source_data", Variant(1)}});  // the orthomosaic
    });
}

void TreeWorkspace::onContextShapeGroupExport() {
    // The export starts with the layers selected now.
    launch("CommandExportShapes", [](AbstractCommand& command, Chunk& chunk) {
        auto frame = chunk.currentFrame();
        auto shapes = frame ? frame->shapes() : nullptr;
        if (!shapes) {
            return;
        }
        const std::set<std::int32_t> ids = shapes->selectedGroupIds();
        setTaskValues(command,
                      {{"groups", Variant(std::vector<unsigned>(ids.begin(), ids.end()))}});
    });
}

void TreeWorkspace::onContextCameraAlignSelected() {
    launch("CommandAlignCameras", [](AbstractCommand& command, Chunk& chunk) {
        setTaskValues(command, {{"cameras", Variant(keyList(chunk.selectedCameraKeys()))}});
    });
}

void TreeWorkspace::onContextCameraExportDepth() {
    launch("CommandExportDepth", [](AbstractCommand& command, Chunk& chunk) {
        setTaskValues(command, {{"cameras", Variant(keyList(chunk.selectedCameraKeys()))}});
    });
}

void TreeWorkspace::onContextCameraGroupExportPanorama() {
    launch("CommandExportPanorama", [](AbstractCommand& command, Chunk& chunk) {
        setTaskValues(
            command,
            ParamMap{{"groups", Variant(keyList(chunk.frameBase()->selectedStationKeys()))}});
    });
}

void TreeWorkspace::onContextChunkDuplicate() {
    auto chunk = contextChunk_.lock();
    if (!chunk) {
        return;
    }
    auto command = makeCommand("CommandDuplicateChunk");
    if (!command) {
        return;
    }
    auto workspace = workspaceOf(chunk);
    if (!runCommandGuarded([&] {
            setTaskValues(*command, {{"chunk", Variant(static_cast<int>(chunk->key()))}});
            return true;
        })) {
        return;
    }
    (void)command->executeDocument(workspace);  // the command reported its outcome
}

}  // namespace orb
