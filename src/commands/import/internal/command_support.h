#pragma once

// What the import commands share: the frames a camera-choosing command runs on (one chunk or the
// whole workspace), a frame walk with one progress slice per frame, and the settings reads that
// keep a value when its key is missing.
//
// Threads: free functions over their arguments; the caller's thread.

#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "foundation/progress.h"

class QSettings;

namespace orb {

class Chunk;
class Frame;

namespace internal {

// The frames at `positions` of `chunk` (every frame when the set is empty or names none of its
// frames), or, with `wholeWorkspace`, those of every chunk of the chunk's workspace chosen alike,
// chunk by chunk. Fails: null_chunk without a chunk; null_document when the workspace is gone.
std::vector<std::shared_ptr<Frame>> chooseFrames(const std::shared_ptr<Chunk>& chunk,
                                                 const std::set<std::uint64_t>& positions,
                                                 bool wholeWorkspace);

// Runs `step` on each frame, frame i of n over the progress slice [i 100 / n, (i + 1) 100 / n],
// reporting the slice's end after each. The first exception ends the walk and passes on.
void walkFrames(
    const std::vector<std::shared_ptr<Frame>>& frames, const ProgressCallback& progress,
    const std::function<void(const std::shared_ptr<Frame>&, const ProgressCallback&)>& step);

// The int under `key`, `fallback` when it is missing or not a number.
int settingsInt(QSettings& settings, const char* key, int fallback);
// Splits a path at its last "/": the folder (empty without "/") and the file-name template.
std::pair<std::string, std::string> splitTemplate(const std::string& path);
// A translated text as UTF-8.
std::string translated(const char* context, const char* text);

}  // namespace internal
}  // namespace orb
