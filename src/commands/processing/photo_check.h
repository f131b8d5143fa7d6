#pragma once

// The photo checks of a processing step that reads photos, by the one rule of
// document/model/photo_changes.h (missing; changed on disk with another pixel size than its
// camera's: resized; changed at the same size: accepted, its recorded file information
// rewritten). Each such command names the cameras whose photos its step reads (its camerasRead,
// built from the lists below) and hands that one list to both checks:
//
// - its local run's check before the job starts: the image check of the command choosers
//   (CommandChoosers::checkImages: in the window the "Missing Images" report of
//   app/missing_images.h, which says no after listing them; headless photoFilesPresent). The run
//   stops, with no further message, when it says no; a frame choice that names no frame of the
//   chunk reads no photo and asks nothing.
// - requireUnchangedPhotos, the step's own check at the start of its processChunk, with no
//   dialog, where every step passes: a batch step (window or headless), and the local run again
//   after the window's check (which leaves nothing to find unless a file changed in between). It
//   fails the step before anything is built or replaced.
//
// Frames are given by key and taken in the chunk's order; a disabled camera (CameraBase::enabled
// false) is processed by none of these steps and left out by enabledCameras.
//
// Threads: requireUnchangedPhotos where the step runs. Fails: the lists throw disk_io_error for a
// frame that cannot be loaded (the step would fail on it too); requireUnchangedPhotos throws
// std::runtime_error with photoChangesText ("3 photos are missing or resized: <path> (resized),
// ..."), or `aborted` from `progress`.

#include <memory>
#include <vector>

#include "document/model/entity_table.h"
#include "foundation/progress.h"

namespace orb {

class Camera;
class Chunk;

// The enabled cameras in the frames of those keys, frame after frame; every frame when the set
// is empty. None for a null chunk.
std::vector<std::shared_ptr<Camera>> enabledCameras(const std::shared_ptr<Chunk>& chunk,
                                                    const KeySet& frameKeys);

// The step's check without a dialog: findChangedPhotos on `progress` (its own progress values
// held at the step's start; its status and abort passed), and a throw naming what it found.
void requireUnchangedPhotos(const std::vector<std::shared_ptr<Camera>>& cameras,
                            const ProgressCallback& progress);

}  // namespace orb
