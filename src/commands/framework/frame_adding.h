#pragma once

// The frame step of Add Frames: a chunk whose cameras exist (a fixed rig photographing a scene
// that changes over time) gets new frames, each with one photo per camera. addFrameGroups loads
// the job's photo groups behind the progress dialog (photo_groups.h), plans the new frames from
// the files alone (planNewFrames; one plan, nobody is asked) and appends them to the chunk.
//
// Planning, for a chunk of N cameras (in the chunk's camera order):
//   - when some loaded file has two or more pages (one file per time step): every file with at
//     least N pages, in order, makes a frame whose camera i gets page i; files with fewer pages
//     are skipped and pages after the first N are not used;
//   - otherwise (one file per camera): every group with at least N files makes a frame from its
//     first N files in natural order, camera i getting file i; further files are not used and
//     smaller groups are skipped. A file list is one group, so it adds at most one frame.
//
// Building: frames are appended after the existing ones (those stay as they were); camera i of
// a new frame gets its photos opened from the loaded headers (one that fails to open leaves its
// plane empty), and a camera without an orientation takes the photo's when its frame is
// complete. No camera, sensor, chunk or reference is made and the cameras are not re-sorted.
// The chunk's and the cameras' notifications are held while building, also when an exception
// leaves the step, and the chunk then tells its listeners once (frames).
//
// Threads: the interface thread; the loading runs where the installed runner puts it while the
// caller waits. Files the loading leaves out are named with their reasons in the log and, once
// the others are added, in one warning (showPhotosLeftOut, unless the job is silent).
// Fails: addFrameGroups gives false after "Can't load photos: " naming each file and its reason
// (loadPhotoGroupsShown; shown unless the job is silent) when nothing could be read, false without
// a word when no file fits the plan, and std::invalid_argument for a job without a chunk or a chunk
// without cameras; `aborted` from a cancelled loading passes to the caller before anything changed.

#include <cstddef>
#include <vector>

#include "commands/framework/photo_groups.h"
#include "commands/framework/photo_layouts.h"

namespace orb {

// The new frames of each camera: entry i for camera i of the chunk, one FramePlan per new frame
// in frame order; all entries have the same length (none when nothing fits, or no camera).
using NewFramesPlan = std::vector<std::vector<FramePlan>>;

// The plan for a chunk of `cameraCount` cameras from the job's loaded groups.
NewFramesPlan planNewFrames(const AddPhotosJob& job, std::size_t cameraCount);

// The frame step; true when frames were added to the job's chunk.
bool addFrameGroups(AddPhotosJob& job);

}  // namespace orb
