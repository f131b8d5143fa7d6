#pragma once

// The detailed report of a VisionMap aerial camera: one tab-separated line per photo with its
// position (latitude, longitude, altitude), orientation (omega, phi, kappa) and camera model
// (focal length, principal point, radial and tangential terms, affinity). Read only.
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
struct UnreadableNumbers;

// One report line (fields 0, 8-10, 14-16, 22-32).
struct VisionMapRecord {
    std::string name;
    double latitude = 0, longitude = 0, altitude = 0;  // degrees, metres
    double omega = 0, phi = 0, kappa = 0;              // degrees
    int height = 0, width = 0;                         // pixels
    double focal = 0, x0 = 0, y0 = 0;                  // pixels
    double k1 = 0, k2 = 0, p1 = 0, p2 = 0;             // distortion
    double scale = 0, angle = 0;                       // affinity (angle in radians)
};

// The pixel of a camera-frame point under the VisionMap model (0, 0 direction for z = 0).
vector2<double> visionMapProject(const VisionMapRecord& record, const vector3<double>& point);
// The camera matrix K = R Q of the record's linear part, signs normalised (R with a positive
// diagonal, Q a rotation).
void visionMapCameraMatrix(const VisionMapRecord& record, Matrix3x3& r, Matrix3x3& q);
// The frame calibration of the record's linear part and first distortion terms.
Calibration visionMapCalibration(const VisionMapRecord& record);

// Reads a report onto the current frame's cameras whose label (without its extension) names a
// record and whose image size is the record's: a sensor per distinct camera model (logging how
// well the conversion fits), a geocentric transform and a WGS 84 reference. Sensors that lose
// their last camera through the import are removed; the chunk's coordinate system becomes
// WGS 84. Numbers are read whole (UnreadableNumbers, reference_numbers.h): an empty field reads as
// 0, and a line with a used field that is no number ("nan", "12abc", "8,5") is no record; those
// fields go to `unreadable`, or without one to the log as a warning naming the first with its
// line and text. Fails: false for a missing chunk or frame; false, nothing changed, when no
// camera matches a record.
[[nodiscard]] bool importCamerasVisionMap(Chunk* chunk, std::istream& in,
                                          UnreadableNumbers* unreadable = nullptr);

// The current frame's cameras a report names (by key), each with its record.
struct VisionMapCameras {
    std::vector<std::pair<EntityKey, VisionMapRecord>> matches;
};
// importCamerasVisionMap in two halves: the read of the whole report against `chunk`, into
// `out`, which changes nothing (numbers as above), and the apply onto that chunk or a copy of it
// (cameras found by key), which reads nothing, for a caller that reads once and may stop between
// the two. Fails: the read false for a chunk without a frame and when no camera matches a record;
// the apply never.
[[nodiscard]] bool readCamerasVisionMap(const Chunk& chunk, std::istream& in, VisionMapCameras& out,
                                        UnreadableNumbers* unreadable = nullptr);
void applyCamerasVisionMap(const VisionMapCameras& read, Chunk& chunk);

}  // namespace orb
