#pragma once

// The Reference pane's Import of delimited text, as a command step. The chunk holds its
// references in one coordinate system, so after an import in the system the user chose for the
// file (`crs`) every reference is in that system and means what it meant: the cameras and
// markers the file located take its rows, and every other one keeps its position converted into
// `crs` (reference_update.h). The file is read and the rest converted before anything changes:
// a file that cannot be opened or read, or a position that cannot be converted (a local chunk
// taking a file on the earth, a missing geoid), leaves every reference and the chunk's system as
// they were. A file that located nothing and made no marker changes nothing either, the system
// included (true; whyNothingLocated says why).
//
// Threads: the interface thread. Fails: false with `error` set, the chunk unchanged.

#include <functional>
#include <memory>
#include <string>

#include "crs/coordinate_system.h"
#include "formats/cameras/reference_csv.h"

namespace orb {

class Chunk;

// Whether the row of `label`, which matched no camera and no marker, becomes a new marker (its
// label, location and accuracy): asked once per such row (options.unmatched, label order) after
// the read and before anything changes. Empty: none does.
using UnmatchedRowChoice = std::function<bool(const std::string& label)>;

[[nodiscard]] bool importReferenceFile(const std::shared_ptr<Chunk>& chunk, const std::string& path,
                                       const CoordinateSystem& crs, ReferenceImportOptions& options,
                                       std::string* error = nullptr,
                                       const UnmatchedRowChoice& makeMarker = {});

// Convert: the reference locations of every camera and marker of the chunk from the chunk's
// coordinate system into `target`, then the chunk labelled with `target`. Every location is
// converted on a copy first and the copies are installed only when all of them converted, so a
// location that cannot be converted (outside the projection, a missing geoid, from a local
// system onto the earth) leaves every reference and the chunk's system as they were, never a mix
// of two systems. Locations only: rotations and accuracies keep their values.
// Fails: false with `error` naming the entity, the chunk unchanged.
[[nodiscard]] bool convertReferences(const std::shared_ptr<Chunk>& chunk,
                                     const CoordinateSystem& target, std::string* error = nullptr);

// Import EXIF: each camera's GPS position (and, as asked, attitude and accuracy) from its photo's
// metadata, in longitude and latitude, so the chunk becomes EPSG::4326. What the chunk held in
// its old system (markers, cameras whose photos carry no position) is converted into EPSG::4326
// with them, on copies committed together, so projected marker coordinates never become
// longitudes and latitudes by relabelling. Fails: false with `error` when some old location
// cannot be converted; the chunk unchanged.
[[nodiscard]] bool importExifReference(const std::shared_ptr<Chunk>& chunk, bool loadRotation,
                                       bool loadAccuracy, std::string* error = nullptr);

}  // namespace orb
