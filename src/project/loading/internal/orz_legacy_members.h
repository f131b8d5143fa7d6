#pragma once

// The members of early zipped projects that only the zipped project loader reads: the ".pts"
// point file, the ".ids" track ids of one camera, the single-member tie point PLY (tracks with
// their point, colour, frame and flags) and the text list of mask polygons. Each reads one member
// stream and fills the point cloud through its public setters.
//
// Hostile members: memory grows only with values that really arrive (counts are never reserved
// ahead), and a member that ends early is refused.
// Threads: stateless; each call uses only its arguments.

#include <cstdint>
#include <istream>
#include <vector>

#include "foundation/progress.h"
#include "image/processing/polygon_fill.h"

namespace orb {

class CameraBase;
class PointCloud;

namespace internal {

// Text numbers: the polygon count, then per polygon its point count and that many x y pairs.
// Fails: false for a bad stream, a negative count or a member that ends before its numbers do;
// `rings` then holds what was read.
[[nodiscard]] bool readOrzMaskPolygons(PolygonRings& rings, std::istream& in);

// Lines of at most 99 characters up to the line "data" ("nofpoints N" gives the count), then N
// records of three little-endian floats. Point i is valid with track id i, track i white; the
// tracks and then the points replace those of the cloud. Fails: false, the cloud unchanged, for
// a missing count, a long line, a negative count or short data.
[[nodiscard]] bool readOrzPts(PointCloud& cloud, std::istream& in);

// size / 4 little-endian track ids; each id below the number of points projects that point
// through the camera's plane 0 into a projection (size 0) of the camera. Fails: false without
// points, or when the member ends before `size` bytes.
[[nodiscard]] bool readOrzProjectionIds(PointCloud& cloud, const CameraBase& camera,
                                        std::istream& in, std::uint64_t size);

// The single-member tie point PLY: vertex properties x, y, z, red, green, blue, frame, flags of
// any scalar type (ASCII or binary little-endian). The tracks and then the points (track id i,
// valid from bit 0 of flags, default 1) replace the cloud's; `frames` (when not null and the
// header has "frame") gets one frame number per track. Fails: false for a header that does not
// parse, a big-endian member or one that ends before its last record.
[[nodiscard]] bool readOrzTiePointsPly(PointCloud& cloud, const ProgressCallback& progress,
                                       std::istream& in, std::vector<std::int32_t>* frames);

}  // namespace internal

}  // namespace orb
