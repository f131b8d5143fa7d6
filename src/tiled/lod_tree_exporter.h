#pragma once

// The LOD-tree export of a tiled model: a zip archive for viewers that page a level-of-detail
// tree. "LODTreeExport.xml" lists the tiles; each tile (a node at depth max(levelCount - 8, 0)
// with its whole subtree) is a folder "Tile<path digits>" holding a COLLADA mesh per node and a
// "Tile.xml" describing its node tree (switching ranges, bounding spheres, centres, mesh files).
//
// Coordinates: T is the exporter's transform (tiled model to output system). For a geographic,
// projected or compound system the output is east-north-up about the model's centre c (H, the
// system's local frame at c), else H is the identity; M = H T. Every node's mesh is stored
// relative to its own centre ("NodeCenter"); the root document gives the system's EPSG code and
// where the local origin lies in the system.
//
// The archive is written under a temporary name and renamed into place only when complete; an
// export onto its own source is refused.
// Printing: as the shared export steps (tiled_model_export.h), "can't create zip archive", "can't
// export onto the source file".
// Threads: one caller per exporter. Fails: exportTiles and exportFile report by their result;
// the projection's exceptions (a compound system without its vertical datum) pass through, no
// archive left.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "crs/coordinate_system.h"
#include "foundation/matrix.h"
#include "foundation/progress.h"

namespace orb {

class TiledModel;
class TiledModelIndex;
class ZipWriter;

class LODTreeExporter {
  public:
    // Identity transform, a "LOCAL" system, COLLADA meshes (5) with JPEG textures (1).
    LODTreeExporter();

    void setTransform(const Matrix4x4& matrix) { transform = matrix; }
    void setCoordinateSystem(const CoordinateSystem& system) { crs = system; }
    void setMeshFormat(int format) { meshFormat = format; }
    void setTextureFormat(int format) { textureFormat = format; }

    // Exports the model's first tile file to `path`. Fails: false for a null model, one without
    // tile files, or a failed exportFile.
    [[nodiscard]] bool exportTiles(const std::shared_ptr<TiledModel>& model,
                                   const std::string& path, const ProgressCallback& progress);
    // Writes the archive of the tiled model file `source` at `path`, reporting by nodes (the
    // nodes above the tile depth count but are not exported). Fails: false for an output that is
    // the source, a source that cannot be read, a node or document that cannot be written, or the
    // archive's close failing.
    [[nodiscard]] bool exportFile(const std::string& source, const std::string& path,
                                  const ProgressCallback& progress);

    // The depth of the tile nodes for a tree of `levelCount` levels.
    static int tileDepth(std::uint32_t levelCount);

    Matrix4x4 transform;
    CoordinateSystem crs;
    int meshFormat = 5;
    int textureFormat = 1;
};

}  // namespace orb
