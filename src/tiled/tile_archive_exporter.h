#pragma once

// The tile archive export of a tiled model: a zip archive of ordinary mesh files, one set per node
// in level order (named by meshFileNames with folders of 5 levels, in the model's own
// coordinates), the stand-alone node index "index.dat", the tile catalogue "tiles.xml" and, for a
// model that can be placed on the WGS 84 globe, the KML tree. The index carries the export's
// transform and coordinate system for readers to apply.
//
// The archive is written under a temporary name and renamed into place only when every entry,
// the index, the catalogue and the KML tree were written: a failed export leaves what was at the
// path. An export onto its own source is refused before anything is opened.
// Printing: as the shared export steps (tiled_model_export.h), "can't create zip archive", "can't
// write the tile index", "can't export onto the source file".
// Threads: one caller per exporter. Fails: exportTiles and exportFile report by their result;
// exceptions of the mesh writers and of the KML origin's projection pass through (no archive is
// left then either).

#include <memory>
#include <string>

#include "crs/coordinate_system.h"
#include "foundation/matrix.h"
#include "foundation/progress.h"

namespace orb {

class TiledModel;

class TileArchiveExporter {
  public:
    // A transform of sixteen zeros, a coordinate system of kind none, COLLADA meshes (5) with
    // JPEG textures (1).
    TileArchiveExporter();

    void setTransform(const Matrix4x4& matrix) { transform = matrix; }
    void setCoordinateSystem(const CoordinateSystem& system) { crs = system; }
    void setMeshFormat(int format) { meshFormat = format; }
    void setTextureFormat(int format) { textureFormat = format; }

    // Exports the model's first tile file to `path`. Fails: false for a null model, one without
    // tile files, or a failed exportFile.
    [[nodiscard]] bool exportTiles(const std::shared_ptr<TiledModel>& model,
                                   const std::string& path, const ProgressCallback& progress);
    // Writes the archive of the tiled model file `source` at `path`, reporting 0..100 by nodes.
    // Fails: false for an output that is the source, a source that cannot be read, a node that
    // cannot be written (a format without an archive writer among them), or any entry or the
    // archive's close failing.
    [[nodiscard]] bool exportFile(const std::string& source, const std::string& path,
                                  const ProgressCallback& progress);

    Matrix4x4 transform;  // tiled model to output coordinates, row by row
    CoordinateSystem crs;
    int meshFormat = 5;
    int textureFormat = 1;
};

}  // namespace orb
