#pragma once

// The RZML camera file (version "1.4.1") of match-moving programs: markers ("L", with "P" when
// their position is known), sensors ("CINF" with the horizontal field of view) and aligned
// cameras ("SHOT" with "CFRM": "T" the centre, "R" the rotation angles, and "IPLN" with the
// photo's path relative to the file's folder).
//
// Rotation: an "R" of angles (x, y, z) stands for the camera-to-output rotation
// opk2mat(-x, -y, -z) F with F = diag(1, -1, -1).
//
// Threads: the caller's. Fails: by result.

#include <iosfwd>
#include <string>
#include <utility>
#include <vector>

#include "camera/calibration.h"
#include "document/model/entity_table.h"
#include "foundation/matrix.h"
#include "foundation/vector.h"

namespace orb {

class Chunk;
class CoordinateTransform;

// What an RZML file gives the chunk it was read against, in chunk coordinates: its markers (the
// file's id and label) and, for each camera it matches by label and image size (found again by
// key), the pose, the calibration when the field of view gives one, and the projections of the
// markers (by file id) on it.
struct RzmlCameras {
    struct Shot {
        EntityKey camera = 0;
        Matrix4x4 transform;
        bool calibrate = false;
        Calibration calibration;
        std::vector<std::pair<int, vector2<float>>> projections;
    };
    std::vector<Shot> shots;
    std::vector<std::pair<int, std::string>> markers;
};

// Writes the file that will be at `path` (the base of the relative photo paths) into the stream.
// Fails: false, nothing written, for a missing chunk or frame; false when the stream fails.
[[nodiscard]] bool exportCamerasRzml(const Chunk* chunk, const CoordinateTransform* transform,
                                     std::ostream& out, const std::string& path);
// The same into the file at `path`, under a temporary name renamed into place once complete.
[[nodiscard]] bool exportCamerasRzml(const Chunk* chunk, const CoordinateTransform* transform,
                                     const std::string& path);

// Reads camera poses onto the chunk's cameras of equal label and image size, a frame calibration
// from the field of view (and "rd", "ppx", "ppy" when present) onto their sensors, and new
// markers with their projections. A camera whose field of view is missing, not above 0 or not
// below 180 degrees keeps its calibration; an element whose numbers are not finite is skipped.
// Poses are in the output coordinates of `transform`, as the writer given it writes them, and
// are carried back into chunk coordinates (CoordinateTransform::inverseTransformPose); null
// takes them as chunk coordinates. The whole file is read before the chunk changes. Fails:
// false, nothing changed, for a missing chunk or frame, a failed or empty stream, text that is
// not XML, a root other than "RZML", or a file whose cameras match none of the chunk's;
// `message` (when given) says which.
[[nodiscard]] bool importCamerasRzml(Chunk* chunk, const CoordinateTransform* transform,
                                     std::istream& in, std::string* message = nullptr);
// importCamerasRzml in two halves: the read of the whole file against `chunk`, into `out`, which
// changes nothing, and the apply onto that chunk or a copy of it (cameras found by key; new
// markers added with their projections), which reads nothing, for a caller that reads once and
// may stop between the two. Fails: the read as importCamerasRzml; the apply never.
[[nodiscard]] bool readCamerasRzml(const Chunk& chunk, const CoordinateTransform* transform,
                                   std::istream& in, RzmlCameras& out,
                                   std::string* message = nullptr);
void applyCamerasRzml(const RzmlCameras& read, Chunk& chunk);

}  // namespace orb
