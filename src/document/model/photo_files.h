#pragma once

// The files of a document that its exports and tasks must never write over: an output made
// from photos (an undistorted copy, an orthophoto) or written anywhere a user may type is checked
// against them before anything is written (foundation/output_path_guard.h).
//
// Threads: as the document, chunks and frames read (their own locks). Fails: never; chunks and
// frames not loaded are not read for this (loading them could fail and is not needed for what is
// in memory: what a user exports from is loaded).

#include <memory>
#include <string>
#include <vector>

#include "foundation/output_path_guard.h"

namespace orb {

class Chunk;
class DocumentRoot;
class Frame;

// Every photo path of every camera of `frame` and of the other loaded frames of its chunk, on
// every plane, as the photos hold them (empty paths left out). Empty for a null frame.
std::vector<std::string> chunkPhotoPaths(const std::shared_ptr<Frame>& frame);

// What no output of a task on `chunk` may write over: as inputs, the photos of every loaded
// frame of every loaded chunk of its document (the chunk alone outside a document); as project
// files, the project file and the data archive; as project folders, the data folder (the
// "<name>.files" folder that holds the component archives) when it is a folder of its own, and
// else the folder of each chunk's archive. Nothing of the project for a document never saved.
// The same for the chunk of `frame`, the frame's photos included even when it is not loaded.
GuardedPaths projectGuardedPaths(const std::shared_ptr<Chunk>& chunk);
GuardedPaths projectGuardedPaths(const std::shared_ptr<Frame>& frame);

// What no export of the process may write over while `document` is open: as
// projectGuardedPaths of any of its chunks (every loaded chunk's photos, the project file, the
// data archive and folder), and the photos alone for a document never saved.
GuardedPaths documentGuardedPaths(const DocumentRoot& document);

// Why a file written for `chunk` at `path` must not be (OutputPathGuard::describe: the photo or
// the project's own file it would replace), or "" when it may be: for writers of one file that
// no task runs (the reference and marker exports of the interface).
std::string projectOutputRefusal(const std::shared_ptr<Chunk>& chunk, const std::string& path);

}  // namespace orb
