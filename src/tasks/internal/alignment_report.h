#pragma once

// What an alignment leaves a user to look at: the cameras it could not place, by label.

#include <cstddef>

#include "document/model/entity_table.h"

namespace orb {

class Chunk;

namespace internal {

// Most cameras named one by one; more are counted in one line.
inline constexpr std::size_t kListedUnaligned = 100;

// Logs one line "camera \"<label>\" was not aligned" for each camera of `working` left without
// a pose (at most kListedUnaligned, then how many more), then "aligned N of M cameras", so that
// a user sees which photos to check. Returns the number not aligned.
std::size_t reportUnalignedCameras(const Chunk& chunk, const KeySet& working);

}  // namespace internal
}  // namespace orb
