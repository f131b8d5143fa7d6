#pragma once

// Snapping marker projections onto the round dark targets under them: every dark, filled,
// roughly circular or elliptic blob of a photo is a candidate; a projection inside a blob's
// moment ellipse moves to the blob's centre and is pinned, any other projection keeps its place
// and is unpinned.
//
// Positions are in the photo's pixel coordinates: origin at the top-left corner of the image, the
// centre of pixel (column c, row r) at (c + 0.5, r + 0.5).
//
// Threads: a pure function; any number of calls at once. Fails: std::bad_alloc when the working
// images cannot be had; std::invalid_argument for an image too large to label.

#include <vector>

#include "foundation/typed_image.h"
#include "foundation/vector.h"

namespace orb {

// Local-mean window of the blob search, pixels: a photo narrower or lower than this has no dark
// pixel, so every projection on it is unpinned in place.
constexpr int kRefineBlobWindow = 149;

// A projection after snapping.
struct SnappedProjection {
    vector2<float> position;
    bool pinned = false;
};

// Snaps each projection (one-channel 8-bit photo; the first channel is read when there are more)
// to the smallest candidate blob whose moment ellipse contains it (the first in scan order on equal
// pixel counts): the blob's centroid, pinned. A projection in no blob keeps its position,
// unpinned. One result per projection, in order.
std::vector<SnappedProjection> snapProjectionsToTargets(
    const typed_image<unsigned char>& grey, const std::vector<vector2<double>>& projections);

}  // namespace orb
