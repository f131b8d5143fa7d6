#pragma once

// The geometry and metadata rules of merging chunks, shared by the merge and its tests.

#include <cstdint>
#include <set>
#include <vector>

#include "document/model/region.h"
#include "foundation/matrix.h"

namespace orb {

class Chunk;

namespace internal {

// A transform whose scale is present but zero, negative or not finite: it has no inverse.
bool isZeroScale(const ChunkTransform& t);
// sqrt(sum of the squares of the upper-left 3x3 / 3); 0 when that is not positive.
double relativeScale(const Matrix4x4& t);
// The source's internal coordinates in the merged chunk's: inverseReference x the source's
// transform matrix for a complete transform, the identity otherwise.
Matrix4x4 relativeTransform(const Matrix4x4& inverseReference, const Chunk& source);
// The one value all sources agree on (a source without the key counts as -1); -1 otherwise.
int agreedValue(const std::set<int>& values);
// Throws "Too many vertices in the merged model" when meshes of these vertex (or texture
// coordinate) counts, put together, would pass the 32-bit numbers their faces use.
void checkMergedIndexRange(const std::vector<std::uint64_t>& counts);

}  // namespace internal

}  // namespace orb
