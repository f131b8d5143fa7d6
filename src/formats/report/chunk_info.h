#pragma once

// The information tree of a chunk, as the chunk information pane and the processing report show
// it: a "General" group (label, counts, coordinate system) and one group per processing step
// found in the metadata of the chunk and of its frame's components, each with the step's
// parameters and durations.
//
// Conventions: a step is a metadata group, the part of a key before its first "/" ("match" of
// "match/duration"); groups appear in the order of the steps' processing (matching, alignment,
// optimisation, depth maps, dense cloud, model, texturing, DEM, orthomosaic), unknown groups
// after them in key order. A value named "duration" (seconds) prints as h:mm:ss; other values
// print as stored. Names are the key's remainder with "_" turned into blanks and the first letter
// raised ("match_downscale" is "Match downscale"). Texts are UTF-8 and not translated here.
//
// Threads: reads the document through its accessors, which lock themselves. Fails: null_frame,
// null_chunk; component loading errors and what the progress callback throws pass on.

#include <memory>
#include <string>
#include <vector>

#include "foundation/progress.h"

namespace orb {

class Frame;

// One row of the information tree: a name, a value (empty for a group) and its children.
struct ChunkInfoItem {
    std::string name;
    std::string value;
    std::vector<ChunkInfoItem> children;
};

// Appends the frame's chunk information tree to `items`; status "Analyzing chunk...".
void collectChunkInfo(const std::shared_ptr<Frame>& frame, std::vector<ChunkInfoItem>& items,
                      const ProgressCallback& progress);

// Seconds as "h:mm:ss" ("0:00:07"); a negative or non-numeric text is returned unchanged.
std::string formatDuration(const std::string& seconds);

}  // namespace orb
