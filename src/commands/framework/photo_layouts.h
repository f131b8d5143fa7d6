#pragma once

// The ways a set of loaded photo files can become document objects: one camera per file, one
// chunk per folder, cameras with several bands, cameras or chunks with several frames, and the
// bands of a multi-camera rig. buildPhotoLayouts works out every arrangement that fits the files
// of a loaded job (photo_groups.h); the layout step (photo_layout_application.h) lets the user
// choose one and applies it.
//
// A proposal is a complete plan of plain values: chunks, the cameras of each chunk, the frames
// of each camera (frame plan l is for frame l of the chunk) and the planes of each frame (plane i
// becomes the photo of camera plane i; several planes make a multi-band camera). A chunk plan
// with an empty name stands for the chunk the photos are added to when it is the only chunk of
// its proposal.
//
// Proposals, in their order. When some file has two or more pages:
//   "Create chunk from each multilayer file" (one group only): a chunk per file, a camera per page;
//   "Create multispectral cameras from files as cameras": a chunk per folder, a camera per file,
//     its pages the bands;
//   "Create multiframe cameras from files as cameras" ("... chunk from each folder with files as
//     cameras" with several folders): a camera per file, its pages the frames;
//   "Create multiframe cameras from files as frames" ("... chunk from each folder with files as
//     frames"): a camera per page position, the files with the most pages as its frames.
// Otherwise:
//   "Create camera from each file": one chunk, a camera per file;
//   "Create chunk from each folder" (several folders): a chunk per folder;
//   "Create multispectral cameras from files as bands": the rig layout, when every file carries
//     the rig tags "Pix4D/RigCameraIndex" or "Pix4D/RigName" and every rig camera has as many
//     files; camera m holds the m-th file of every rig camera as its bands, in rig index order;
//   "Create multispectral cameras from folders as bands" (several folders): camera i holds file i
//     of every folder with the most files as its bands;
//   "Create multiframe cameras from folders as cameras" (files from a folder walk): a camera per
//     folder, its files the frames;
//   "Create multiframe cameras from folders as frames" (several folders): camera i has file i of
//     every folder with the most files as its frames.
// Files or folders that do not fit a proposal (fewer pages or files than the most) are left out
// of that proposal only.
//
// Threads: a function of the job; touches neither the document nor the files. Fails: never; a
// job without a loaded group gives no proposal.

#include <QString>

#include <string>
#include <vector>

#include "commands/framework/photo_groups.h"

namespace orb {

// The planes of one frame of one camera.
struct FramePlan {
    std::vector<PhotoPlane> planes;
};

// One camera to make: its label and its frames.
struct CameraPlan {
    std::string name;
    std::vector<FramePlan> frames;
};

// One chunk to make, or the target chunk (empty name, alone in its proposal).
struct ChunkPlan {
    std::string name;
    std::vector<CameraPlan> cameras;
};

// One proposal.
struct PhotoLayout {
    QString label;  // translated in the context "AddPhotosDialog"
    std::vector<ChunkPlan> chunks;
};

// Every proposal that fits the loaded job, in the order above; never empty for a job with a
// loaded group.
std::vector<PhotoLayout> buildPhotoLayouts(const AddPhotosJob& job);

}  // namespace orb
