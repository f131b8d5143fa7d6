#pragma once

// The processing commands' front door: registerProcessingCommands() hands the framework's
// factories (commands/framework/command_types.h) the classes of this library, so that batch
// jobs made by type or read from a batch file by name get the same command the menus build; and
// by class for the interface (registerCommandClass) the commands that are no batch jobs: Batch
// Process, Compact and Restore Dense Cloud.
// The program calls it once at start-up; calling it again changes nothing.
//
// The classes, one header each: align_photos_command.h (Align Photos, Align Cameras),
// align_chunks_command.h, build_dense_cloud_command.h, build_model_command.h,
// build_texture_command.h, build_dem_command.h (DEM, orthomosaic), build_points_command.h,
// classify_ground_points_command.h (also Analyze Photos), point_class_commands.h,
// save_project_command.h, append_project_command.h and batch_process_command.h (the process-wide
// batch list and its run); processing_settings.h holds the remembered processing defaults.
//
// Threads: any; the factories serialise registration. Fails: never.

namespace orb {

void registerProcessingCommands();

}  // namespace orb
