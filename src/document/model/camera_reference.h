#pragma once

// A camera's reference record read from its photo's metadata: the GPS position, and optionally
// the attitude (yaw, pitch, roll) and position accuracy that drone and camera makers write into
// EXIF and XMP. Longitude and latitude in degrees, the altitude as stored.
//
// Threads: functions of the metadata passed in; the caller guards it.

#include "document/model/camera_base.h"

namespace orb {

class MetaData;

// Position: from "Exif/GPSLatitude" and "Exif/GPSLongitude" when hasExifGpsPosition accepts them
// (both present, not both 0, GPS status not "V": otherwise no position rather than one at 0, 0),
// with "W", "S" and altitude reference 1 negating. The altitude is "Exif/GPSAltitude"; without it
// the position keeps its longitude and latitude over altitude 0, enabled, with hasAltitude clear,
// so that no made-up altitude enters georeferencing. Attitude (when loadRotation): the last
// complete group (all three keys present; a compass direction alone gives no rotation) of the
// EXIF, Pix4D, Sensefly (two spellings), Gamaya, DJI flight, DJI gimbal and PhaseOne keys. The DJI
// gimbal's angles (pitch 0 at the horizon, -90 looking down, roll about the optical axis) are
// converted to the reference angles (pitch 0 looking down): (yaw, pitch + 90, 0) without roll.
// Accuracy (when loadAccuracy and a position was read): the last complete pair of the Pix4D and
// Sensefly horizontal and vertical accuracies. Reads the metadata only; never fails.
CameraReference referenceFromExif(const MetaData& meta, bool loadRotation, bool loadAccuracy);

}  // namespace orb
