#pragma once

// The front door of the import and other commands: registerImportCommands() puts this library's
// command classes into the framework's factories (commands/framework/command_types.h), by type
// and through it by job name: 6 CommandBatchImportCameras, 43 CommandImportCameras,
// 44 CommandImportDem, 45 CommandImportMarkers, 46 CommandImportMasks, 47 CommandImportModel, 48
// CommandImportShapes, 49 CommandImportTexture, 51 CommandInvertMasks, 52 CommandLoadProject, 53
// CommandMergeChunks, 54 CommandOptimizeCameras; and by class for the interface
// (registerCommandClass) CommandMeasureAreaVolume, which is no batch job. It also registers the
// import tasks these commands wrap (registerExportTasks). The program calls it once at start-up;
// calling it again is harmless.
//
// Threads: call before the factories are used (the registration itself is serialised).
// Fails: never (std::bad_alloc passes).

namespace orb {

void registerImportCommands();

}  // namespace orb
