#pragma once

// The check that the photos a processing step is about to read are still the files that were
// added. A photo (plane 0 of a camera) is unchanged when its file's size and modification time
// equal those recorded in its metadata ("System/FileSize", "System/FileModifyDate" in EXIF date
// form). A changed file whose image still has the camera's width and height is accepted and its
// recorded file information rewritten; a missing or unreadable file is "Missing", one of other
// dimensions "Resized". Those are listed in the "Missing Images" dialog over the main window
// (Path and Status columns, a Close button), and the step is told not to go on.
//
// The processing commands reach it through CommandChoosers::checkImages, which the interface
// mode installs (window_command_choosers.h).
//
// Below kMissingImagesScanFrom photos each file's status is asked on the calling thread and, when
// none changed (the common case), nothing is shown; from that many on, or once a change is
// found, the files are examined (changed ones' headers read) on the worker pool behind the
// progress dialog (runWithProgress), which the user may abort.
//
// Threads: the interface thread (the dialog is modal; the scan runs where the runner puts it and
// the recorded file information is rewritten after it). Fails: findMissingImages passes the
// scan's exceptions (aborted); checkMissingImages never throws: it shows them and gives false. A
// file that cannot be examined counts as missing.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace orb {

class Camera;

// Photos from which the check runs behind the progress dialog even when nothing changed.
inline constexpr std::size_t kMissingImagesScanFrom = 500;

// One line of the report; width and height of the image found, both 0 for a missing file.
struct MissingImageEntry {
    std::shared_ptr<Camera> camera;
    std::int64_t width = 0;
    std::int64_t height = 0;
};

// The missing and resized photos of the cameras, in camera order (cameras without a photo, and
// photos whose bytes are held in memory, are skipped); rewrites the recorded file information of
// changed photos that kept their size.
std::vector<MissingImageEntry> findMissingImages(
    const std::vector<std::shared_ptr<Camera>>& cameras);

// True when nothing is missing or resized; otherwise prints the counts, shows the report and
// gives false.
bool checkMissingImages(const std::vector<std::shared_ptr<Camera>>& cameras);

}  // namespace orb
