#pragma once

// The photo check a local run makes before it reads photos: the cameras whose photos the run
// would read are handed, in one list, to the image check of the command choosers
// (CommandChoosers::checkImages: in the window the "Missing Images" report of app/missing_images.h,
// which lists missing and resized photos and says no; headless photoFilesPresent), and the run
// stops, with no further message, when it says no. Batch jobs and scripts run their tasks without
// it.
//
// Frames are given by key and taken in the chunk's order; a disabled camera (CameraBase::enabled
// false) is processed by none of these runs and left out.
//
// Threads: the interface thread (the check may show its report). Fails: disk_io_error for a frame
// that cannot be loaded (the run would fail on it too); otherwise the check's false.

#include <memory>

#include "document/model/entity_table.h"

namespace orb {

class Chunk;

// The cameras of those keys in the frames of those keys, frame after frame (none for an empty
// camera set).
bool checkChunkFrameCameraImages(const std::shared_ptr<Chunk>& chunk, const KeySet& frameKeys,
                                 const KeySet& cameraKeys);
// The enabled cameras in the frames of those keys; every frame when the set is empty.
bool checkChunkFramesImages(const std::shared_ptr<Chunk>& chunk, const KeySet& frameKeys);
// The enabled cameras in every frame of the chunk.
bool checkChunkImages(const std::shared_ptr<Chunk>& chunk);

}  // namespace orb
