#pragma once

// Add Photos, Add Folder and Add Frames: photo files into cameras of a chunk through the layout
// step (photo_layout_application.h: the headers loaded through the installed job runner, the ways
// the photos can be laid out proposed and one chosen, then applied), under the error guard, so
// the interface shows progress and errors and gets a bool. A list of files is one photo group;
// a folder gives one group per folder that holds photos, in natural order of the folder paths.
//
// Add Folder walks the folder (folder_walk.h: each folder once, link cycles end, unreadable
// folders skipped) and keeps the files whose extension is one of a photo format, so a folder of
// photos with their notes and sidecar files adds the photos alone. What the walk skipped is shown
// as one warning; the photos found are still added.
//
// Add Frames hands the chosen files, as one group, to the frame step (frame_adding.h): new
// frames of a chunk whose cameras exist, one photo per camera. addFrames asks for the files
// through the photo file chooser the program installs (titled "Add Frames"); headless, none is
// chosen and nothing happens.
//
// A camera group key that names no group of the target chunk gives the new cameras no group:
// a group belongs to one chunk, and a key of another chunk's group never lands here.
//
// Threads: the interface thread (the loading runs where the runner puts it). Fails: false after
// the error was shown ("No photos found" for a folder without photos, "Can't load photos: "
// naming each file and its reason when none could be read, unless silent), and false without a word
// for a cancelled choice or for frames the files do not fill (fewer files or pages than the chunk
// has cameras).

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace orb {

class Chunk;
class Workspace;

// Whether the path's extension (any letter case) is one of a photo format the readers take:
// JPEG, TIFF, PNG, EXR, PNM, BMP, SGI and the camera raw formats.
bool isPhotoFile(const std::string& path);

// The filter of every dialog that opens photos (Add Photos, Add Frames, Import Texture, a
// camera's photo chosen anew): "All Formats (*.jpg *.jpeg ...)", "All Files (*.*)", then one
// entry per format, joined with ";;". A fixed list, not the readers' registry.
QString imageFileFilter();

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

// Shows a multi-file dialog with the title (translated, UTF-8) for photos and returns the chosen
// paths (UTF-8), none for a cancel.
using PhotoFileChooser = std::function<std::vector<std::string>(const std::string& title)>;
// Installs the chooser (empty: headless, nothing is chosen); returns the one replaced.
// Installing is serialised.
PhotoFileChooser installPhotoFileChooser(PhotoFileChooser chooser);

// Add Photos: the files chosen in the "Add Photos" dialog (the installed photo file chooser;
// headless, none is chosen) into `chunk` with the camera group of that key, or, for a null chunk,
// into the chunks the chosen layout makes in `workspace`. A cancelled dialog gives false.
bool addPhotos(const std::shared_ptr<Chunk>& chunk, std::int32_t cameraGroupKey, bool silent,
               const std::shared_ptr<Workspace>& workspace);
// Photos can be added to any chunk, and with none (the layout then makes chunks): always true.
bool canAddPhotos(const std::shared_ptr<Chunk>& chunk);
// Whether a photo file chooser is installed (the interface's; none headless).
bool hasPhotoFileChooser();

// Adds the files as new frames of the chunk. False at once, without a word, for an empty list,
// a null chunk or a chunk without cameras.
bool addFrameFiles(const std::shared_ptr<Chunk>& chunk, const std::vector<std::string>& files,
                   bool silent = false);
// Add Frames: the same with the files chosen in the "Add Frames" dialog; no dialog opens for a
// null chunk or a chunk without cameras, and a cancelled dialog gives false.
bool addFrames(const std::shared_ptr<Chunk>& chunk);

}  // namespace orb
