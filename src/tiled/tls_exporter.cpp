/*
 * Builds a new tiled model file from an existing one by copying its node records. exportTiles
 * picks the model's first tile file and passes it to exportFile, which opens the source, appends
 * each record through TiledModelWriter and updates the loaded index in place as it goes.
 */
#include "tiled/tls_exporter.h"

#include <algorithm>

#include "tiled/tiled_model.h"
#include "tiled/tiled_model_builder.h"
#include "tiled/tiled_model_export.h"

namespace orb {

TlsExporter::TlsExporter() {
    std::fill(std::begin(transform.m), std::end(transform.m), 0.0);
}

bool TlsExporter::exportTiles(const std::shared_ptr<TiledModel>& model, const std::string& path,
                              const ProgressCallback& progress) {
    const std::string* source = firstTileFile(model);
    return source && exportFile(*source, path, progress);
}

bool TlsExporter::exportFile(const std::string& source, const std::string& path,
                             const ProgressCallback& progress) {
    TiledExportSource src;
    if (!src.openFor(source, path, transform, crs)) {
        return false;
    }
    TiledModelIndex& index = src.index;
    TiledModelWriter writer;
    if (!writer.open(path)) {
        return false;
    }
    const std::vector<std::int32_t> order = levelOrder(index);
    std::string record;
    for (std::size_t i = 0; i < order.size(); ++i) {
        const auto n = static_cast<std::size_t>(order[i]);
        // An empty node has no record to read or write, so it just takes the current write
        // position, where the next record will start.
        if (index.sizes[n] == 0) {
            index.offsets[n] = writer.position();
        } else {
            if (!readNodeRecord(*src.in, index, n, record) ||
                !writer.writeTile(record, index.offsets[n])) {
                return false;  // the writer removes its temporary file
            }
        }
        progress.setProgress(100.0 * static_cast<double>(i + 1) /
                             static_cast<double>(order.size()));
    }
    // The index goes last because its offsets are final only after every record is placed.
    return writer.writeIndex(index) && writer.close();
}

}  // namespace orb
