#pragma once

// New reference records for some of a chunk's cameras and markers, all in one coordinate system,
// installed together with that system. A chunk holds its references in one system only, so what
// the records do not cover keeps its position converted into the new system, never its old
// numbers under the new label (a UTM easting read as a longitude). The work is done in two steps
// so that nothing changes until every location has converted: convertUntouched completes the
// update on copies (it may fail), commitReferenceUpdate installs it (it cannot).
//
// Conversion: locations only, from the chunk's system into the update's with
// CoordinateSystem::transform. Rotations (yaw, pitch, roll) and accuracies (metres, and degrees
// for the angles) keep their values, as the Reference pane's Convert keeps them. A camera
// position without an altitude (CameraReference::hasAltitude clear) converts its longitude and
// latitude over height 0 and keeps z 0.
//
// Owns: the records; Borrows: the cameras and markers they name (shared with their chunk).
// Threads: the caller's, who holds the chunk. Fails: convertUntouched by result, `error` naming
// the entity and the cause.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "crs/coordinate_system.h"
#include "document/model/camera_base.h"
#include "document/model/marker.h"

namespace orb {

class Chunk;

struct ReferenceUpdate {
    // Whole new records, in the update's system, each replacing its entity's reference.
    std::vector<std::pair<std::shared_ptr<CameraBase>, CameraReference>> cameras;
    std::vector<std::pair<std::shared_ptr<MarkerBase>, MarkerReference>> markers;
    // Cameras' enabled flags set with their records (a flight log's first field).
    std::vector<std::pair<std::shared_ptr<CameraBase>, bool>> enabledCameras;
    // Markers to create: label and record.
    std::vector<std::pair<std::string, MarkerReference>> newMarkers;

    // True when the update gives no camera or marker a record and creates no marker.
    bool locatesNothing() const { return cameras.empty() && markers.empty() && newMarkers.empty(); }
};

// Adds to `update` each camera and marker of the chunk that it gives no record, with its
// location converted from the chunk's system into `crs` (nothing to add when the two are equal,
// nor for an entity without a location). A location converts between two local systems, or
// between two systems on the earth whose datums have a known shift (isDatumTransformSupported);
// from a local (or missing) system onto the earth and back it cannot, and neither can one that
// the transform refuses (outside the projection, a missing geoid) or that lands on no finite
// point. Fails: false, `update` as it was, `error` saying "the reference of camera \"<label>\"
// can't be converted from <system> into <system>: <why>".
[[nodiscard]] bool convertUntouched(const Chunk& chunk, const CoordinateSystem& crs,
                                    ReferenceUpdate& update, std::string* error = nullptr);

// Installs every record of `update`, sets the enabled flags, creates its markers (label and
// record, announced once as a markers change) and labels the chunk with `crs`.
void commitReferenceUpdate(Chunk& chunk, const CoordinateSystem& crs,
                           const ReferenceUpdate& update);

// convertUntouched, then commitReferenceUpdate when it converted: the chunk is in `crs` with
// every reference meaning what it meant, or (false, `error` set) unchanged.
[[nodiscard]] bool installReferenceUpdate(Chunk& chunk, const CoordinateSystem& crs,
                                          ReferenceUpdate update, std::string* error = nullptr);

}  // namespace orb
