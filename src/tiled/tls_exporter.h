#pragma once

// The TLS export of a tiled model: one new tiled model file holding the header, every node's
// tile record copied byte for byte in level order (depth 0 first), and a new node index that
// points at the new positions and carries the export's transform and coordinate system. The
// records are not transformed: a reader applies the index's transform.
//
// The file is written under a temporary name beside the output and renamed into place only when
// complete, so a failed export leaves what was there; an export onto its own source is refused
// before anything is opened.
// Printing: as the shared export steps (tiled_model_export.h), and "can't export onto the
// source file".
// Threads: one caller per exporter. Fails: exportTiles and exportFile report by their result.

#include <memory>
#include <string>

#include "crs/coordinate_system.h"
#include "foundation/matrix.h"
#include "foundation/progress.h"

namespace orb {

class TiledModel;

class TlsExporter {
  public:
    // A transform of sixteen zeros and a coordinate system of kind none until set.
    TlsExporter();

    void setTransform(const Matrix4x4& matrix) { transform = matrix; }
    void setCoordinateSystem(const CoordinateSystem& system) { crs = system; }

    // Exports the model's first tile file to `path`. Fails: false for a null model, one without
    // tile files, or a failed exportFile.
    [[nodiscard]] bool exportTiles(const std::shared_ptr<TiledModel>& model,
                                   const std::string& path, const ProgressCallback& progress);
    // Copies the tiled model file `source` to `path`, reporting 0..100 by nodes. Fails: false
    // for an output that is the source, a source that cannot be read, or a write that fails.
    [[nodiscard]] bool exportFile(const std::string& source, const std::string& path,
                                  const ProgressCallback& progress);

    Matrix4x4 transform;  // tiled model to output coordinates, row by row
    CoordinateSystem crs;
};

}  // namespace orb
