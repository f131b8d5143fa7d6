#pragma once

// A camera's reference record read from its photo's metadata: the GPS position, and optionally
// the attitude (yaw, pitch, roll) and position accuracy that drone and camera makers write into
// EXIF and XMP. Longitude and latitude in degrees, the altitude as stored.

#include "document/model/camera_base.h"

namespace orb {

class MetaData;

// Position: from "Exif/GPSLatitude" and "Exif/GPSLongitude" (both needed: a block without one of
// them gives no position rather than one at 0, 0), the altitude from "Exif/GPSAltitude" (0 when
// absent), with "W", "S" and altitude reference 1 negating. Attitude (when loadRotation): the
// last present of the EXIF, Pix4D, Sensefly (two spellings), Gamaya, DJI and PhaseOne groups.
// Accuracy (when loadAccuracy and a position was read): the last complete pair of the Pix4D and
// Sensefly horizontal and vertical accuracies. Reads the metadata only; never fails.
CameraReference referenceFromExif(const MetaData& meta, bool loadRotation, bool loadAccuracy);

}  // namespace orb
