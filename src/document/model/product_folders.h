#pragma once

// The folders a frame keeps its components in, and which of them a stopped build, edit or save
// left behind.
//
// Each component of a frame lives in a folder of its own directly in the frame's folder, named
// after its slot: "<slot name>" for the first, "<slot name>.<N>" for later ones (a build task's
// new product, an edited orthomosaic's new generation, a first save beside an existing folder;
// makeUniqueDirectory numbers them). Such a folder that holds no archive of the frame's is a
// leftover: of a process stopped between making it and a save that names it (a killed build,
// edit or save), of a commit stopped before it deleted the folders it made obsolete, or of a
// component replaced before any save. Nothing reads it, and the next committing save of the
// project removes it (Workspace::saveData).
//
// A task that fills a new folder before it installs the component holds the folder
// (ProductFolderHold), so that a save running meanwhile on another thread does not take the
// half-built product for a leftover. A product installed in a frame but not yet saved is named
// by that frame only: two documents of one project must not be open for editing at once (as the
// save transaction requires too), or the save of one would take the other's unsaved products
// for leftovers.
//
// Threads: safe.

#include <string>
#include <vector>

namespace orb {

class Frame;

// A folder made for data that no committed save names yet (a product a task builds or imports,
// the folder of a chunk's copy) carries the empty file kUnsavedMarker from the moment it is made
// (ProductFolderHold makes it so). A save takes the marker out of every folder the document
// names before it commits (Workspace::saveData), so a folder that still holds it was never part
// of a committed project: of a session that ended without saving, or was killed. The next open
// of the project by a program that has it alone removes such a folder (Workspace::load), and the
// next committed save removes it when nothing names it, as any leftover.
inline constexpr const char* kUnsavedMarker = ".unsaved";
// Puts the marker into `folder`. Fails: false when it cannot be made.
[[nodiscard]] bool markUnsaved(const std::string& folder);
// Whether `folder` (not followed when a link) holds the marker.
[[nodiscard]] bool isMarkedUnsaved(const std::string& folder);
// Takes the marker out of `folder`; true when none is there afterwards.
[[nodiscard]] bool clearUnsaved(const std::string& folder);

// Whether `name` is a slot name ("orthomosaic") or one followed by "." and decimal digits
// ("orthomosaic.2"). Any other folder beside a frame's archive is nobody's to delete.
[[nodiscard]] bool isProductFolderName(const std::string& name);

// A new product folder, held while this lives. Not copyable.
class ProductFolderHold {
  public:
    // Makes a folder at `wanted`, or at "<wanted>.1", "<wanted>.2", ... when that exists
    // (makeUniqueDirectory), marked as unsaved (kUnsavedMarker), and holds it in the same step,
    // so that no save can see it unheld. folder() is "" when none could be made or marked
    // (nothing is held then, and nothing is left).
    explicit ProductFolderHold(const std::string& wanted);
    ~ProductFolderHold();
    ProductFolderHold(const ProductFolderHold&) = delete;
    ProductFolderHold& operator=(const ProductFolderHold&) = delete;
    const std::string& folder() const { return folder_; }

  private:
    std::string folder_;
};

// Whether a live ProductFolderHold holds `folder` (the same folder by another path too).
[[nodiscard]] bool isHeldProductFolder(const std::string& folder);

// The product folders directly in the frame's folder that hold neither the frame's archive nor
// the archive of any component in its slots, lie inside its projectFolder() and are not held,
// sorted. None for a frame not loaded (its components are unknown) or without a path. Reads the
// folder's listing only. The caller still checks that no other frame names a file in them.
std::vector<std::string> unnamedProductFolders(const Frame& frame);

}  // namespace orb
