#pragma once

// The check, in the window, that the photos a processing step is about to read are still the
// files that were added: the rule of document/model/photo_changes.h (missing; changed on disk
// with another pixel size than its camera's: resized; changed at the same size: accepted, its
// recorded file information rewritten). The missing and resized photos are listed in the
// "Missing Images" dialog over the main window (Path and Status columns, a Close button), and
// the step is told not to go on. A batch step checks by the same rule without a dialog
// (commands/processing/photo_check.h).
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
// the recorded file information is rewritten after it). Fails: never throws: a failure of the
// scan (aborted) is shown and gives false. A file that cannot be examined counts as missing.

#include <cstddef>
#include <memory>
#include <vector>

#include "document/model/photo_changes.h"

namespace orb {

class Camera;

// Photos from which the check runs behind the progress dialog even when nothing changed.
inline constexpr std::size_t kMissingImagesScanFrom = kScanPhotosFrom;

// True when nothing is missing or resized; otherwise prints the counts, shows the report and
// gives false.
bool checkMissingImages(const std::vector<std::shared_ptr<Camera>>& cameras);

}  // namespace orb
