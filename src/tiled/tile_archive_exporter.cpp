#include "tiled/tile_archive_exporter.h"

#include <algorithm>

#include "formats/zip/zip_writer.h"
#include "foundation/log.h"
#include "tiled/tiled_model.h"
#include "tiled/tiled_model_export.h"
#include "tiled/tiled_model_kml.h"
#include "tiled/tiled_model_nodes.h"

namespace orb {

TileArchiveExporter::TileArchiveExporter() {
    std::fill(std::begin(transform.m), std::end(transform.m), 0.0);
}

bool TileArchiveExporter::exportTiles(const std::shared_ptr<TiledModel>& model,
                                      const std::string& path, const ProgressCallback& progress) {
    const std::string* source = firstTileFile(model);
    return source && exportFile(*source, path, progress);
}

bool TileArchiveExporter::exportFile(const std::string& source, const std::string& path,
                                     const ProgressCallback& progress) {
    TiledExportSource src;
    if (!src.openFor(source, path, transform, crs)) {
        return false;
    }
    TiledModelIndex& index = src.index;
    index.meshFormat = meshFormat;
    ZipWriter zip;
    if (!zip.open(path)) {
        logOut() << "can't create zip archive" << std::endl;
        return false;
    }
    // From here a return without close abandons the archive: its temporary file goes and the
    // path keeps what it held.
    index.meshCounts.assign(index.nodes.size(), 0);
    const std::vector<std::int32_t> order = levelOrder(index);
    for (std::size_t i = 0; i < order.size(); ++i) {
        if (!exportTiledNode(*src.in, zip, index, order[i], Matrix4x4::identity(), "", meshFormat,
                             textureFormat)) {
            return false;
        }
        progress.setProgress(100.0 * static_cast<double>(i + 1) /
                             static_cast<double>(order.size()));
    }
    if (!writeIndexEntry(index, zip, "index.dat") || !writeTilesXml(index, zip, "tiles.xml")) {
        logOut() << "can't write the tile index" << std::endl;
        return false;
    }
    // A local system has no place on the globe and a datum without a way to WGS 84 none either
    // (the KML writer says so); only a model that can be placed must get its tree.
    const bool placed = isGeoreferenced(index);
    if (index.crs.isValid() && index.crs.kind != CoordinateSystem::Local &&
        !writeKmlTree(index, zip) && placed) {
        logOut() << "can't write the tile index" << std::endl;
        return false;
    }
    return zip.close();
}

}  // namespace orb
