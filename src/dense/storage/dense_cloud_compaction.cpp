#include "dense/storage/dense_cloud_compaction.h"

#include <memory>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "dense/storage/dense_cloud.h"
#include "dense/storage/dense_reader.h"
#include "dense/storage/points_writer_oc3.h"
#include "document/model/product_folders.h"
#include "document/photos/meta_data.h"
#include "foundation/exceptions.h"
#include "foundation/file_utils.h"
#include "foundation/output_file.h"
#include "foundation/utf8_stream.h"

namespace orb {

namespace {

// Write buffer of the compacted node files: few large writes.
constexpr std::size_t kCompactionWriteBuffer = 10485760;

std::string compactedNodeFileName(std::size_t tileNumber) {
    return tileNumber == 0 ? std::string("dense_cloud.oc3")
                           : "dense_cloud_" + std::to_string(tileNumber) + ".oc3";
}

// The valid points of the tile the reader has open, as a node file at `target` through a
// temporary name beside it.
void writeCompactedFile(DenseReader& reader, const std::string& target,
                        const ProgressCallback& progress) {
    const std::string message = "Can't write dense cloud: " + target;
    OutputFile file(target, OutputUse::ProjectData);  // nothing half written stays behind
    if (!file.isOpen()) {
        throw std::runtime_error(message);
    }
    utf8::ofstream out(kCompactionWriteBuffer);  // output: `file`'s temporary
    out.open(file.temporaryPath(),
             std::ios_base::out | std::ios_base::binary | std::ios_base::trunc);
    PointsWriterOC3 writer;
    writer.setDropRemoved(true);
    if (!out.is_open() || !writer.writeStream(&reader, out, progress)) {
        throw std::runtime_error(message);
    }
    out.close();
    if (out.fail() || !file.commit()) {
        throw std::runtime_error(message);
    }
}

std::string compactedBytes(DenseReader& reader, const ProgressCallback& progress) {
    std::ostringstream out(std::ios_base::out | std::ios_base::binary);
    PointsWriterOC3 writer;
    writer.setDropRemoved(true);
    if (!writer.writeStream(&reader, out, progress) || !out) {
        throw std::runtime_error("Can't write dense cloud");
    }
    return std::move(out).str();
}

}  // namespace

std::shared_ptr<DenseCloud> compactDenseCloud(const std::shared_ptr<DenseCloud>& cloud,
                                              const std::string& parentFolder,
                                              const ProgressCallback& progress) {
    if (!cloud) {
        throw null_dense_cloud();
    }
    std::string folder;
    // Held while it fills, so that a save meanwhile does not take it for a leftover of a stopped
    // process (document/model/product_folders.h).
    std::unique_ptr<ProductFolderHold> hold;
    if (!parentFolder.empty()) {
        hold = std::make_unique<ProductFolderHold>(parentFolder + "/" + kCompactedFolderName);
        folder = hold->folder();
        if (folder.empty()) {
            throw std::runtime_error("Empty folder path");
        }
    }
    auto result = std::make_shared<DenseCloud>();
    const std::vector<std::shared_ptr<DenseCloud::Tile>>& tiles = cloud->tiles();
    const double share = 80.0 / static_cast<double>(tiles.empty() ? 1 : tiles.size());
    for (std::size_t t = 0; t < tiles.size(); ++t) {
        // A tile with no points in any form (a part that came out empty) has nothing to keep.
        if (!tiles[t] || !tiles[t]->holdsPoints()) {
            continue;
        }
        DenseReader reader;
        reader.openTile(tiles[t]);
        const ProgressAdaptor writing(progress, share * static_cast<double>(t),
                                      share * static_cast<double>(t + 1));
        auto tile = std::make_shared<DenseCloud::Tile>();
        if (folder.empty()) {
            tile->data = compactedBytes(reader, writing);
        } else {
            tile->path = folder + "/" + compactedNodeFileName(t);
            writeCompactedFile(reader, tile->path, writing);
        }
        result->addTile(tile);
    }
    if (cloud->meta()) {
        *result->meta() = *cloud->meta();
    }
    result->setTransform(cloud->transform());
    if (!result->tiles().empty()) {
        result->updateStatistics(ProgressAdaptor(progress, 80, 100));
    }
    if (!folder.empty()) {
        const std::string archive = folder + "/dense_cloud.zip";
        if (!result->save(archive)) {
            throw std::runtime_error("Can't save dense cloud: " + archive);
        }
    }
    progress.setProgress(100);
    return result;
}

}  // namespace orb
