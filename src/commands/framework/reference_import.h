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

[[nodiscard]] bool importReferenceFile(const std::shared_ptr<Chunk>& chunk,
                                       const std::string& path, const CoordinateSystem& crs,
                                       ReferenceImportOptions& options,
                                       std::string* error = nullptr);

}  // namespace orb
