#pragma once

// Add Photos and Add Folder: photo files into cameras of a chunk through the layout step
// (photo_layout_application.h: the headers loaded through the installed job runner, the ways
// the photos can be laid out proposed and one chosen, then applied), under the error guard, so
// the interface shows progress and errors and gets a bool. A list of files is one photo group;
// a folder gives one group per folder that holds photos, in natural order of the folder paths.
//
// Add Folder walks the folder (folder_walk.h: each folder once, link cycles end, unreadable
// folders skipped) and keeps the files whose extension is one of a photo format, so a folder of
// photos with their notes and sidecar files adds the photos alone. What the walk skipped is shown
// as one warning; the photos found are still added.
//
// A camera group key that names no group of the target chunk gives the new cameras no group:
// a group belongs to one chunk, and a key of another chunk's group never lands here.
//
// Threads: the interface thread (the loading runs where the runner puts it). Fails: false after
// the error was shown ("No photos found" for a folder without photos, "Can't load photos" when
// none could be read, unless silent), and false without a word for a cancelled choice.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace orb {

class Chunk;
class Workspace;

// Whether the path's extension (any letter case) is one of a photo format the readers take:
// JPEG, TIFF, PNG, EXR, PNM, BMP, SGI and the camera raw formats.
bool isPhotoFile(const std::string& path);

// Adds the files (the loading puts them in natural order). False at once for an empty list.
bool addPhotoFiles(const std::shared_ptr<Chunk>& chunk, const std::vector<std::string>& files,
                   std::int32_t cameraGroupKey = -1, bool silent = false);
// Adds the photos below `folder`.
bool addFolder(const std::shared_ptr<Chunk>& chunk, const std::string& folder,
               std::int32_t cameraGroupKey = -1);
// The same without a target chunk (none active): the chosen layout makes its chunks in the
// workspace, a layout of one unnamed chunk a new "Chunk N", and a cancelled choice or nothing
// loadable makes none. Fails: false after "No workspace" for a null workspace.
bool addPhotoFilesToWorkspace(const std::shared_ptr<Workspace>& workspace,
                              const std::vector<std::string>& files);
bool addFolderToWorkspace(const std::shared_ptr<Workspace>& workspace, const std::string& folder);

}  // namespace orb
