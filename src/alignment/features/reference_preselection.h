#pragma once

// Camera pairs for matching from the cameras' reference positions: each located camera is paired
// with its nearest located neighbours, each camera without a reference location with every
// camera. With the chunk metadata "ground_altitude" set, a camera whose reference also holds a
// rotation stands, for this purpose, where its optical axis meets the ground plane at that
// height (the centre of its footprint), so cameras are paired by what they see.
//
// Threads: stateless; reads the chunk and cameras through their own locks.

#include <cstdint>
#include <memory>
#include <vector>

#include "alignment/features/matching_types.h"

namespace orb {

class Camera;
class Chunk;

// Replaces `pairs` with the preselected camera pairs (positions in `cameras`), each (smaller,
// larger), sorted and without repeats. `neighbours` <= 0 gives located cameras no pairs of their
// own. A camera whose axis runs parallel to the ground plane keeps its own position.
// Fails: vertical_datum_missing / vertical_datum_range from the chunk's coordinate system;
// `pairs` is then unchanged.
void preselectPairsByReference(const MatchingParams& params, const Chunk& chunk,
                               const std::vector<std::shared_ptr<Camera>>& cameras,
                               std::vector<ImagePair>& pairs, std::int32_t neighbours);

}  // namespace orb
