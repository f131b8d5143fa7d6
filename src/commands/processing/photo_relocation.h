#pragma once

// Photo relocation: after the photo files of a project were moved, the user picks the new file of
// one photo, and the leading part of the old path that was replaced (the old and new paths less
// their longest common run of trailing path components) is replaced the same way in the photos
// of a chosen set of cameras. Paths are compared and written with '/' separators.
//
//   old /a/b/photos/IMG_1.JPG, chosen /x/y/photos/IMG_1.JPG: prefix /a/b/ becomes /x/y/, so
//   /a/b/other/IMG_3.JPG becomes /x/y/other/IMG_3.JPG and /c/IMG_4.JPG stays.
//
// relocatePhotos asks for the file (CommandChoosers::openFile, filter: the old file name with
// blanks as '?', then the image formats), checks its header (a file that cannot be read: "Can't
// load image: <path> (<the reader's reason>)"; another size than the camera's: "Image size
// mismatch"), then shows its dialog
// (CommandDialogs::configureChunk with the PhotoRelocation, which sets applyTo and framesChosen).
// Every camera in scope gets a fresh copy of each photo, renamed where its path began with the
// old prefix, and loses its cached thumbnail of that plane.
//
// Not a command: no type, task, batch or network form. Threads: the interface thread.
// Fails: false, nothing changed, for each refusal (null camera or chunk, no current frame, no
// photo, a cancel, no camera in scope); exceptions are shown and give false.

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <utility>

#include "commands/framework/abstract_command.h"
#include "document/model/entity_table.h"

namespace orb {

class Camera;

// The leading parts (old, new) that differ between two paths ('/' separators): each ends where
// the common trailing components begin, keeping its '/'; both whole when the file names differ.
std::pair<std::string, std::string> replacedPrefix(const std::string& oldPath,
                                                   const std::string& newPath);

// The relocation's state, handed to its dialog through the dialog seam.
class PhotoRelocation : public AbstractCommand {
  public:
    enum Choice : int { SelectedCameras = 0, AllCameras = 1, EntireWorkspace = 2 };
    explicit PhotoRelocation(std::shared_ptr<Camera> camera) : camera_(std::move(camera)) {}

    int scope() const override { return ChunkCommand; }
    bool supportsNetwork(const std::shared_ptr<Workspace>&) const override { return false; }

    // The whole relocation on the camera's chunk; see the header comment.
    bool relocate();
    bool hasSelection() const { return !selection.empty(); }

    int applyTo = AllCameras;              // set by the dialog
    std::set<std::uint64_t> framesChosen;  // frame positions set by the dialog
    KeySet selection;                      // the chunk's selected cameras

  private:
    std::shared_ptr<Camera> camera_;
};

// Relocates from the camera under the photos pane's cursor; false after a refusal or an error.
bool relocatePhotos(const std::shared_ptr<Camera>& camera);

}  // namespace orb
