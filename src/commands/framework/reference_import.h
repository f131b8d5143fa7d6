#pragma once

// The Reference pane's Import of delimited text, as a command step: the rows are read into the
// chunk's camera and marker references, and only once the read succeeded is the chunk labelled
// with the coordinate system the user chose for the file. A file that cannot be opened or read
// leaves both the references and the chunk's coordinate system as they were, so the old
// references never carry a label that is not theirs.
//
// Threads: the interface thread. Fails: false with `error` set, the chunk unchanged.

#include <memory>
#include <string>

#include "crs/coordinate_system.h"
#include "formats/cameras/reference_csv.h"

namespace orb {

class Chunk;

[[nodiscard]] bool importReferenceFile(const std::shared_ptr<Chunk>& chunk, const std::string& path,
                                       const CoordinateSystem& crs, ReferenceImportOptions& options,
                                       std::string* error = nullptr);

// Convert: the reference locations of every camera and marker of the chunk from the chunk's
// coordinate system into `target`, then the chunk labelled with `target`. Every location is
// converted on a copy first and the copies are installed only when all of them converted, so a
// location that cannot be converted (outside the projection, a missing geoid) leaves every
// reference and the chunk's system as they were, never a mix of two systems. Locations only:
// rotations and accuracies keep their values.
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
