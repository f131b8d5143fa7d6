/*
 * Serves node records and extents from a single dense tile, whose points may sit in an octree, in
 * a byte buffer or in a file. Opening picks one of these sources and fills the node index; node
 * reads then go either straight to the octree or through a shared stream under a lock. The extent
 * computation is built on those node reads, walking the index level by level. The check for a
 * stale reader repeats the choice made on opening, so the two must change together.
 */
#include "dense/storage/dense_reader.h"

#include <algorithm>
#include <stdexcept>

#include "dense/storage/dense_tile_format.h"

namespace orb {

namespace {

// Counted points beyond which a level's box stands for the extent.
constexpr std::uint64_t kExtentLevelPoints = 1000;

// Moves the point into the region's own axes and compares it with half the size on each. Only a
// size of zero on all three axes lifts the limit; with one zero axis the region is a flat slab.
// With no rotation, centre 10 and size 4 accept 8 through 12.
bool insideRegion(const Region& region, const vector3<double>& p) {
    if (region.size.x == 0 && region.size.y == 0 && region.size.z == 0) {
        return true;
    }
    const vector3<double> d{p.x - region.center.x, p.y - region.center.y, p.z - region.center.z};
    const double* size = &region.size.x;
    for (int a = 0; a < 3; ++a) {
        // Column a of the rotation is the region's axis a.
        const double local =
            region.rot(0, a) * d.x + region.rot(1, a) * d.y + region.rot(2, a) * d.z;
        if (local < -size[a] / 2 || local > size[a] / 2) {
            return false;
        }
    }
    return true;
}

vector3<double> applyProjective(const Matrix4x4& m, const vector3<double>& p) {
    double h[4];
    for (int r = 0; r < 4; ++r) {
        h[r] = m(r, 0) * p.x + m(r, 1) * p.y + m(r, 2) * p.z + m(r, 3);
    }
    return {h[0] / h[3], h[1] / h[3], h[2] / h[3]};
}

}  // namespace

DenseReader::DenseReader() = default;

void DenseReader::openTile(const std::shared_ptr<DenseCloud::Tile>& tile) {
    tile_ = tile;
    if (!tile) {
        throw std::runtime_error("Null dense tile");
    }
    // The octree wins over bytes and file as long as no working copy exists. The shared pointer
    // taken here keeps its records alive for later reads.
    if (tile->workingPath.empty() && tile->points) {
        points_ = tile->points;
        octreeNodes_.clear();
        // Once the octree's node file is written, edits go there: reads number the nodes as
        // that file does, so what a caller reads it can edit by the same numbers.
        index_ =
            tile->path.empty() ? octreeIndex(*points_) : octreeFileIndex(*points_, octreeNodes_);
        return;
    }
    if (tile->data.empty() || !tile->workingPath.empty()) {
        // An edited tile is read from its working copy, which holds the edits not yet saved.
        const std::string path = tile->currentFile();
        if (path.empty()) {
            throw std::runtime_error("Empty dense tile path");
        }
        file_.open(path, std::ios_base::in | std::ios_base::binary);
        // Kept so that readsCurrentForm can compare it with the file the tile names later.
        openedFile_ = path;
        if (!readIndex(file_)) {
            // A folder or a file this user may not read in its place says so.
            throw std::runtime_error(
                withUnreadableReason("Can't open dense cloud: " + tile->path, path));
        }
        inMemory_ = false;
        return;
    }
    memory_.open(tile->data.data(), tile->data.size());
    memoryBytes_ = tile->data.data();
    inMemory_ = true;
    if (!readIndex(memory_)) {
        throw std::runtime_error("Can't open dense cloud");
    }
}

void DenseReader::open(const std::shared_ptr<DenseCloud>& cloud) {
    // The tile is opened first, so a throw leaves the previous cloud in place. A null cloud ends
    // in the null tile error.
    openTile(cloud ? cloud->firstTile() : nullptr);
    cloud_ = cloud;
}

void DenseReader::openFromCloud(DenseCloud& cloud) {
    open(cloud.shared_from_this());
}

bool DenseReader::readsCurrentForm() const {
    if (!tile_) {
        return false;
    }
    const DenseCloud::Tile& tile = *tile_;
    // The branches of openTile, in its order.
    if (tile.workingPath.empty() && tile.points) {
        return points_ == tile.points;
    }
    if (tile.data.empty() || !tile.workingPath.empty()) {
        return !points_ && !inMemory_ && !openedFile_.empty() && openedFile_ == tile.currentFile();
    }
    return inMemory_ && !points_ && memoryBytes_ == tile.data.data();
}

// The header has to be consumed first, because the index is read from where it leaves the stream.
// The reader's index is replaced only when both succeed.
bool DenseReader::readIndex(std::istream& in) {
    if (in.fail() || !readOc3Header(in)) {
        return false;
    }
    DenseOctree octree;
    if (!readOc3Index(octree, in)) {
        return false;
    }
    index_ = std::move(octree.index());
    return true;
}

std::istream& DenseReader::stream() {
    if (inMemory_) {
        return memory_;
    }
    return file_;
}

void DenseReader::readNode(const DenseTree::NodeCursor& cursor, DenseTree::NodeData& out) {
    if (cursor.node < 0 || cursor.slot < 0) {
        out.clear(cursor);
        throw std::runtime_error("Can't read dense cloud: invalid node");
    }
    const auto node = static_cast<std::size_t>(cursor.node);
    // Negative numbers were rejected above, so the cast cannot have wrapped. Unlike that case,
    // this failure leaves `out` untouched.
    if (node >= index_.nodes.size()) {
        throw std::runtime_error("Can't read dense cloud: out of range node");
    }
    if (points_) {
        const DensePoints& points = *points_;
        // Index numbers may be file numbers, while the octree's arrays use its own. With
        // octreeNodes_ = {0, 2, 1}, node 1 takes its range from firstPoint[2] and pointCount[2].
        const std::size_t held =
            octreeNodes_.empty() ? node : static_cast<std::size_t>(octreeNodes_[node]);
        const std::uint64_t first = points.firstPoint[held];
        out.storage.assign(
            points.points.begin() + static_cast<std::ptrdiff_t>(first),
            points.points.begin() + static_cast<std::ptrdiff_t>(first + points.pointCount[held]));
        out.adoptStorage();
        out.cursor = cursor;
        return;
    }
    // Held from the position check to the end of the read, since another thread's seek in between
    // would move the shared stream. The octree branch returns before this and takes no lock.
    std::lock_guard<std::mutex> lock(mutex_);
    std::istream& in = stream();
    if (in.fail()) {
        throw std::runtime_error("Can't read dense cloud: bad stream");
    }
    // The index was checked on open: every node has its offset and a record length of a whole
    // number of points inside the file.
    const std::uint64_t offset = index_.offsets[node];
    if (in.tellg() != static_cast<std::streamoff>(offset)) {
        in.seekg(static_cast<std::streamoff>(offset), std::ios_base::beg);
        if (in.fail()) {
            throw std::runtime_error("Can't read dense cloud: bad stream");
        }
    }
    std::uint64_t count = 0;
    if (!oc3RecordPointCount(index_.sizes[node], count) ||
        !readOc3NodePoints(in, out, planes_, count)) {
        throw std::runtime_error("Can't read dense cloud: bad stream");
    }
    out.cursor = cursor;
}

DenseTree::NodeCursor DenseReader::nodeCube(std::int32_t node) const {
    return DenseTree::nodeCube(index_, node);
}

int DenseReader::nodeDepth(std::int32_t node) const {
    return DenseTree::nodeDepth(index_, node);
}

Box3 DenseReader::computeExtent(const CoordinateTransform& transform, const Region& region) {
    Box3 box = emptyBox();
    // A reader opened through openTile alone has no cloud, so its points stay in tile coordinates.
    const Matrix4x4 m = cloud_ ? cloud_->transform() : Matrix4x4::identity();
    DenseTree::NodeData data;
    for (int level = 0; level < index_.levels; ++level) {
        // Each level starts afresh, so the result never mixes coarse points with those of a deeper
        // level.
        box = emptyBox();
        std::uint64_t counted = 0;
        for (const DenseTree::NodeCursor& cursor : DenseTree::nodesAtDepth(index_, level)) {
            readNode(cursor, data);
            for (std::uint64_t i = 0; i < data.count; ++i) {
                if (data.points[i].isRemoved()) {
                    continue;
                }
                // The region is tested after the cloud's transform but before the caller's, so it
                // must be given in the coordinates between the two.
                const vector3<double> p =
                    applyProjective(m, DenseTree::pointPosition(cursor, data.points[i]));
                if (!insideRegion(region, p)) {
                    continue;
                }
                addToBox(box, transform.transformPoint(p));
                ++counted;
            }
        }
        // The comparison is strict: levels counting 300, 1000 and 4000 points give the box of the
        // third. Removed points and those outside the region don't count, so a small region pushes
        // the walk deeper.
        if (counted > kExtentLevelPoints) {
            break;
        }
    }
    return box;
}

Box3 DenseReader::computeExtent(const Matrix4x4& transform, const Region& region) {
    return computeExtent(CoordinateTransform(transform), region);
}

}  // namespace orb
#include "foundation/input_files.h"
