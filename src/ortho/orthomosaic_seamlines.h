#pragma once

// Seamline outlines: the borders between the areas of an orthomosaic's partition that take
// their pixels from different photos, traced along pixel edges from a window of the partition.
//
// Vertices are pixel corners of the window: vertex (i, j) is the top-left corner of pixel
// (i, j). An outline lists the vertices where its step chain turns, from its start vertex back
// to it; the traced area lies on the right of the direction of travel (y down). Areas that touch
// only diagonally are separate. An area whose every run start lies against the right edge of an
// area traced before it is not traced again, so a shared edge is drawn once.
//
// Threads: stateless. Fails: std::bad_alloc for a window too large.

#include <cstdint>
#include <map>
#include <vector>

#include "foundation/typed_image.h"
#include "foundation/vector.h"

namespace orb {

// One outline in window vertices.
using PartitionOutline = std::vector<vector2<int>>;

// Traces every area of the partition window (one channel of photo keys; 0xFFFFFFFF, no photo,
// is not traced) into `outlines` (emptied first), by key as a signed value, in the order found.
void partitionOutlines(const typed_image<unsigned int>& partition,
                       std::map<int, std::vector<PartitionOutline>>& outlines);

// Follows the boundary of the area of pixel (i, j) from vertex (i, j) into `chain` (direction
// codes 0 right, 1 down, 2 left, 3 up), marking in `visited` (one byte per pixel) the pixel to
// the right of each vertical edge walked. True when it came back to the start; false for a
// start outside the window, a vertex with no boundary, or a walk longer than every edge of the
// window (which a well-formed boundary never is).
bool traceBoundary(const typed_image<unsigned int>& partition, typed_image<unsigned char>& visited,
                   std::int64_t i, std::int64_t j, std::vector<int>& chain);

}  // namespace orb
