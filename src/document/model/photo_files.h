#pragma once

// The photo files of a document that its exports and tasks must never write over: an output
// made from photos (an undistorted copy, an orthophoto) is checked against them before anything
// is written (foundation/output_path_guard.h).
//
// Threads: as the frames and chunk read (their own locks). Fails: never; frames not loaded are
// not read for this (loading them could fail and is not needed for what is in memory).

#include <memory>
#include <string>
#include <vector>

namespace orb {

class Frame;

// Every photo path of every camera of `frame` and of the other loaded frames of its chunk, on
// every plane, as the photos hold them (empty paths left out). Empty for a null frame.
std::vector<std::string> chunkPhotoPaths(const std::shared_ptr<Frame>& frame);

}  // namespace orb
