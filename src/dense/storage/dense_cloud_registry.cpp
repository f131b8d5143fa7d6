// The dense cloud's makers: the frame's component, and its side of the zipped project writer and
// reader (project/saving/dense_cloud_entries.h, project/loading/dense_cloud_members.h): node
// files of "1.2.0" written as a reader of the tile sees them and read back as bytes kept whole.

#include <algorithm>
#include <ios>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "dense/storage/dense_cloud.h"
#include "dense/storage/dense_reader.h"
#include "dense/storage/points_writer_oc3.h"
#include "document/model/frame.h"
#include "document/model/frame_component.h"
#include "document/photos/meta_data.h"
#include "foundation/file_utils.h"
#include "foundation/utf8_stream.h"
#include "project/loading/dense_cloud_members.h"
#include "project/saving/dense_cloud_entries.h"

namespace orb {

namespace {

// The cloud behind a slot; null for a slot of another class.
const DenseCloud* storedCloud(const DenseCloudSlot& slot) {
    return dynamic_cast<const DenseCloud*>(&slot);
}

// The k-th tile that holds points; null when there is none.
std::shared_ptr<DenseCloud::Tile> entryTile(const DenseCloudSlot& slot, std::size_t k) {
    const DenseCloud* cloud = storedCloud(slot);
    const auto tiles =
        cloud ? cloud->tilesHoldingPoints() : std::vector<std::shared_ptr<DenseCloud::Tile>>();
    return k < tiles.size() ? tiles[k] : nullptr;
}

std::size_t entryTileCount(const DenseCloudSlot& slot) {
    const DenseCloud* cloud = storedCloud(slot);
    return cloud ? cloud->tilesHoldingPoints().size() : 0;
}

// Whether a reader of the tile reads it from its file (as DenseReader::openTile chooses).
bool readFromFile(const DenseCloud::Tile& tile) {
    return !tile.workingPath.empty() || (!tile.points && tile.data.empty());
}

std::uint64_t entryTileWeight(const DenseCloudSlot& slot, std::size_t k) {
    const auto tile = entryTile(slot, k);
    if (!tile) {
        return 0;
    }
    if (readFromFile(*tile)) {
        return fileSize(tile->currentFile());  // 0 when it cannot be examined
    }
    return tile->points ? tile->points->points.size() * sizeof(DenseTree::Point)
                        : tile->data.size();
}

// The file's bytes onto the stream in blocks. Fails: false when either side fails.
bool copyNodeFile(const std::string& path, std::ostream& out, const ProgressCallback& progress) {
    utf8::ifstream in(path, std::ios_base::in | std::ios_base::binary);
    if (!in.is_open()) {
        return false;
    }
    const std::uint64_t size = fileSize(path);
    std::vector<char> block(1 << 20);
    std::uint64_t done = 0;
    while (in) {
        in.read(block.data(), static_cast<std::streamsize>(block.size()));
        const std::streamsize n = in.gcount();
        if (n > 0 && !out.write(block.data(), n)) {
            return false;
        }
        done += static_cast<std::uint64_t>(n);
        if (size > 0) {
            progress.setProgress(100.0 * double(std::min(done, size)) / double(size));
        }
    }
    return in.eof() && !in.bad() && out.good();
}

bool writeEntryNodeFile(const DenseCloudSlot& slot, std::size_t k, std::ostream& out,
                        const ProgressCallback& progress) {
    const auto tile = entryTile(slot, k);
    if (!tile) {
        return false;
    }
    if (readFromFile(*tile)) {
        const std::string file = tile->currentFile();
        return !file.empty() && copyNodeFile(file, out, progress);
    }
    if (tile->points) {
        DenseReader reader;
        reader.openTile(tile);
        PointsWriterOC3 writer;
        return writer.writeStream(&reader, out, progress);
    }
    return bool(out.write(tile->data.data(), static_cast<std::streamsize>(tile->data.size())));
}

std::shared_ptr<DenseCloudSlot> newMemberCloud(const Matrix4x4& transform,
                                               const std::map<std::string, std::string>& meta) {
    auto cloud = std::make_shared<DenseCloud>();
    cloud->setTransform(transform);
    for (const auto& [key, value] : meta) {
        cloud->meta()->setValue(key, value);
    }
    return cloud;
}

// A tile of the bytes, once a reader has found its header and index sound.
bool addMemberNodeFile(DenseCloudSlot& slot, std::string bytes) {
    auto* cloud = dynamic_cast<DenseCloud*>(&slot);
    if (cloud == nullptr) {
        return false;
    }
    auto tile = std::make_shared<DenseCloud::Tile>();
    tile->data = std::move(bytes);
    try {
        DenseReader reader;
        reader.openTile(tile);
    } catch (const std::runtime_error&) {
        return false;
    }
    cloud->addTile(tile);
    return true;
}

// The counters of the tiles read; a cloud without tiles keeps its zeros.
void finishMemberCloud(DenseCloudSlot& slot) {
    auto* cloud = dynamic_cast<DenseCloud*>(&slot);
    if (cloud != nullptr && !cloud->tiles().empty()) {
        cloud->updateStatistics(ProgressCallback());
    }
}

}  // namespace

void registerDenseCloudComponent() {
    ComponentFactory factory = componentFactory();
    factory.fromPath[Frame::kDenseCloud] = [](const std::string& path) {
        return std::static_pointer_cast<FrameComponent>(std::make_shared<DenseCloud>(path));
    };
    setComponentFactory(factory);

    DenseCloudEntryWriters writers = denseCloudEntryWriters();
    writers.transform = [](const DenseCloudSlot& slot) {
        const DenseCloud* cloud = storedCloud(slot);
        return cloud ? cloud->transform() : Matrix4x4::identity();
    };
    writers.tileCount = &entryTileCount;
    writers.tileWeight = &entryTileWeight;
    writers.writeNodeFile = &writeEntryNodeFile;
    setDenseCloudEntryWriters(writers);

    DenseCloudMemberReaders readers = denseCloudMemberReaders();
    readers.newCloud = &newMemberCloud;
    readers.addNodeFile = &addMemberNodeFile;
    readers.finish = &finishMemberCloud;
    setDenseCloudMemberReaders(readers);
}

}  // namespace orb
