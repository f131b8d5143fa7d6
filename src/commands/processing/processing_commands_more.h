#pragma once

// The second half of the processing commands' registration: registerMoreProcessingCommands()
// hands the framework's factories (commands/framework/command_types.h, registerCommandMaker) the
// classes below that batch jobs make, so a job built by type or read from a batch file by name is
// the same command the menus build; by class for the interface (registerCommandClass) Reset
// Orthomosaic, Smooth Mesh and Split Chunk, which are no batch jobs. The program calls it once
// at start-up, beside
// registerProcessingCommands(); calling it again changes nothing.
//
// The classes, one header per group: contours_command.h, orthomosaic_edit_commands.h (Reset and
// Update Orthomosaic), tiled_model_command.h, model_edit_commands.h (Close Holes, Decimate,
// Smooth), marker_commands.h (Detect, Refine, Track), chunk_commands.h (Duplicate, Split, Reset
// Region), point_selection_commands.h (Select by Color, by Masks, Thin Points),
// check_image_paths_command.h, photo_relocation.h, reset_masks_command.h, run_script_command.h,
// undistort_photos_command.h; command_choosers.h is the seam of their file choosers.
//
// Threads: any; the factories serialise registration. Fails: never.

namespace orb {

void registerMoreProcessingCommands();

}  // namespace orb
