// The older forms of dense clouds in zipped projects: octree stores (".oct", written for versions
// "1.0.0" and "1.1.0" and read back) and PLY point files (".ply", read), each one tile of the
// cloud, installed beside the node files of dense storage (project/saving/dense_cloud_entries.h,
// project/loading/dense_cloud_members.h).

#include <memory>
#include <vector>

#include "dense/storage/dense_cloud.h"
#include "dense/storage/dense_points.h"
#include "dense/storage/dense_reader.h"
#include "formats/points/points_reader.h"
#include "formats/points/points_store_oct.h"
#include "project/loading/dense_cloud_members.h"
#include "project/saving/dense_cloud_entries.h"

namespace orb {

namespace {

// The k-th tile of the cloud that holds points; null when there is none (or the slot is not a
// dense cloud of dense storage).
std::shared_ptr<DenseCloud::Tile> storeTile(const DenseCloudSlot& slot, std::size_t k) {
    const auto* cloud = dynamic_cast<const DenseCloud*>(&slot);
    const auto tiles =
        cloud ? cloud->tilesHoldingPoints() : std::vector<std::shared_ptr<DenseCloud::Tile>>();
    return k < tiles.size() ? tiles[k] : nullptr;
}

bool writeStoreEntry(const DenseCloudSlot& slot, std::size_t k, std::ostream& out,
                     const ProgressCallback& progress, DenseCloudPointsLeftOut& leftOut) {
    const auto tile = storeTile(slot, k);
    if (!tile) {
        return false;
    }
    DenseReader reader;
    reader.openTile(tile);
    PointsWriterOCT writer;
    const bool written = writer.writeStream(reader, out, progress);
    leftOut.removed = writer.removedPoints();
    leftOut.merged = writer.mergedPoints();
    return written;
}

// A tile holding the points read; the cloud unchanged when the read fails.
template <class Read>
bool addPointsTile(DenseCloudSlot& slot, Read&& read) {
    auto* cloud = dynamic_cast<DenseCloud*>(&slot);
    if (cloud == nullptr) {
        return false;
    }
    auto points = std::make_shared<DensePoints>();
    if (!read(*points)) {
        return false;
    }
    auto tile = std::make_shared<DenseCloud::Tile>();
    tile->points = points;
    cloud->addTile(tile);
    return true;
}

}  // namespace

void registerDenseCloudOctreeStores() {
    DenseCloudEntryWriters writers = denseCloudEntryWriters();
    writers.writeOctreeStore = &writeStoreEntry;
    setDenseCloudEntryWriters(writers);

    DenseCloudMemberReaders readers = denseCloudMemberReaders();
    readers.addOctreeStore = [](DenseCloudSlot& slot, std::istream& in,
                                const ProgressCallback& progress) {
        return addPointsTile(slot, [&](DensePoints& points) {
            return PointsReaderOCT().readStream(points, in, progress);
        });
    };
    readers.addPointFile = [](DenseCloudSlot& slot, std::istream& in,
                              const ProgressCallback& progress) {
        return addPointsTile(slot, [&](DensePoints& points) {
            return PointsReaderPLY().readStream(points, progress, in, nullptr);
        });
    };
    setDenseCloudMemberReaders(readers);
}

}  // namespace orb
