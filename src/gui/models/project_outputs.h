#pragma once

// The files of the open project that a save from a dialog or pane must never write over: a file
// the user names in a save dialog (a calibration, a projection file, a picture, a palette, a log)
// is checked before anything is written, so that a name typed over the project's .orx or a photo
// is refused with a message instead of replacing it.
//
// Threads: the interface thread (reads the Scene's workspace). Fails: never; without a Scene, a
// workspace or a chunk nothing is guarded.

#include <string>

namespace orb {

// Why `path` must not be written (OutputPathGuard::describe through projectOutputRefusal,
// document/model/photo_files.h: the photo or the project's own file it would replace) for the
// Scene's workspace, or "" when it may be.
std::string openProjectOutputRefusal(const std::string& path);

}  // namespace orb
