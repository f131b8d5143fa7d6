#pragma once

// The Inpho project file (project format 5.0.0): a header, an empty aerial-triangulation
// section, one "$PHOTO" block per enabled, aligned camera with a photo (exterior orientation as
// in the PATB file and an estimated terrain height from its tie points), one "$CAMERA" block per
// frame-type sensor with an interior orientation fitted to its calibration, and an empty point
// section. Written only.
//
// Threads: the caller's. Fails: by result.

#include <iosfwd>
#include <set>
#include <string>

namespace orb {

class Chunk;
class CoordinateTransform;

// The name with spaces as "_", made unique against `used` by "_1", "_2", ..., and added to it.
std::string inphoPhotoName(std::string name, std::set<std::string>& used);

// Writes the project. Fails: false, nothing written, for a missing chunk or frame, when no
// enabled aligned camera has a frame-type sensor, or when the interior orientation of one of
// those sensors cannot be fitted (a project with a wrong camera would be worse than none; the
// log names the sensor); false when the stream fails. disk_io_error passes through when the tie
// points cannot be read.
[[nodiscard]] bool exportCamerasInpho(const Chunk* chunk, const CoordinateTransform* transform,
                                      std::ostream& out);

}  // namespace orb
