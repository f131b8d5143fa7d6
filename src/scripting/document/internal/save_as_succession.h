#pragma once

// What a script's objects follow when a whole document is saved under a new name and read back
// from that file (Document.save, scripting/module/lifeline.h): the document itself and, by key,
// each chunk, frame, sensor, camera group, camera, marker, scale bar, frame component, shape and
// shape group, and the owners of the metadata that scripts reach (entity bases, components,
// photos). Only what the old document had read is paired: what it never loaded no script holds.
//
// Threads: with the interpreter lock held, while both documents live and the old one still
// holds its chunks. Fails: disk_io_error when a chunk or frame of the new document cannot be read.

#include <memory>

#include "scripting/module/lifeline.h"

namespace orb {

class Workspace;

namespace internal {

PySuccession saveAsSuccession(const std::shared_ptr<Workspace>& before,
                              const std::shared_ptr<Workspace>& after);

}  // namespace internal
}  // namespace orb
