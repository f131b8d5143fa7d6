#pragma once

// The layout step of Add Photos, Add Folder and the adding of file lists: addPhotoGroups loads
// the job's photo groups behind the progress dialog (photo_groups.h), builds the proposals
// (photo_layouts.h), has the user choose one when there are several (choosePhotoLayout, through
// the photo layout chooser the program installs) and turns it into chunks, cameras, frames,
// photos, sensors, orientations and camera references (applyPhotoLayout).
//
// Application, in short: a proposal of several chunk plans, or a named one, makes new chunks
// labelled with the plan names; a single unnamed plan fills the target chunk (a new "Chunk N"
// of the workspace without one). Each chunk gets frames up to the most frame plans of a camera;
// each camera its label, its photos opened from the loaded headers (a photo that fails to open
// leaves its plane empty), the photo's orientation when its frame is complete, a sensor shared
// with cameras of equal photo signature (SensorAssigner), and, from the photo metadata of frame
// 0, a reference: the chunk switches to "EPSG::4326" unless it already holds reference
// locations, and the references are set only in that system. The settings kLoadXmpOrientation
// and kLoadXmpAccuracy (photo_settings.h) add the angles and the accuracies read from the
// metadata. Cameras are then sorted by label. The job's camera
// group goes on the cameras of the target chunk only: a group belongs to one chunk, so cameras
// of new chunks get none.
//
// Notifications: the workspace's, each chunk's and each new camera's are held while they are
// built, and restored also when an exception leaves the step; the workspace then tells its
// listeners once (chunk list), and a target chunk that was in the document before tells its own
// (cameras and frames).
//
// Threads: the interface thread; the loading runs where the installed runner puts it while the
// caller waits. Files the loading leaves out are named with their reasons in the log and, once
// the others are added, in one warning (showPhotosLeftOut, unless the job is silent).
// Fails: addPhotoGroups gives false after "Can't load photos: " naming each file and its reason
// (loadPhotoGroupsShown; shown unless the job is silent) when nothing could be read, and false for
// a cancelled choice; `aborted` from a cancelled loading and the document's exceptions pass to the
// caller (whatever was added before stays). "No workspace" (before anything changes) when new
// chunks are needed and neither the job nor the target chunk has a workspace.

#include <QString>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "commands/framework/photo_groups.h"
#include "commands/framework/photo_layouts.h"

namespace orb {

// What the chooser shows of one proposal.
struct PhotoLayoutChoice {
    QString text;                   // the proposal's label
    std::vector<int> chunkCameras;  // the camera count of each chunk plan
    bool multiframe = false;        // some camera has two or more frames
    bool multiband = false;         // some frame has two or more planes
    bool intoTargetChunk = false;   // the photos go into the job's target chunk
    std::string icon;               // the resource of its 32-pixel icon
};

// Shows the choices (at least two) and returns the index chosen, or nothing for a cancel.
using PhotoLayoutChooser =
    std::function<std::optional<std::size_t>(const std::vector<PhotoLayoutChoice>&)>;
// Installs the chooser (empty: headless, the first proposal is taken); returns the one replaced.
// Installing is serialised.
PhotoLayoutChooser installPhotoLayoutChooser(PhotoLayoutChooser chooser);

// The chooser's view of one proposal for the job (icons ":/images/icon32_chunk.png",
// "..._chunk_multiframe.png", "..._chunks.png", "..._chunks_multiframe.png" and, for several
// bands, "..._chunk_multiplane.png").
PhotoLayoutChoice describePhotoLayoutChoice(const PhotoLayout& layout, const AddPhotosJob& job);

// The layout step; true when a proposal was applied.
bool addPhotoGroups(AddPhotosJob& job);
// Proposal 0 without asking when there are fewer than two; otherwise the chooser's answer, an
// index outside the list counting as a cancel.
std::optional<std::size_t> choosePhotoLayout(const std::vector<PhotoLayout>& layouts,
                                             const AddPhotosJob& job);
// Builds the document objects of the proposal.
void applyPhotoLayout(const PhotoLayout& layout, const AddPhotosJob& job);

}  // namespace orb
