#include "dense/storage/dense_editor.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "dense/storage/dense_tile_format.h"
#include "formats/zip/zip_staging.h"
#include "foundation/file_utils.h"
#include "foundation/input_files.h"
#include "foundation/output_file.h"

namespace orb {

namespace {

void fail(const char* message) {
    throw std::runtime_error(message);
}

}  // namespace

bool ensureWorkingCopy(DenseCloud::Tile& tile) {
    if (!tile.workingPath.empty()) {
        return true;
    }
    // A temporary name of the node file, held for as long as the tile keeps it: the project's
    // save spares it then, and sweeps it away when a stopped process left it behind.
    const std::string working = OutputFile(tile.path, OutputUse::ProjectData).release();
    if (working.empty()) {
        return false;
    }
    holdTemporary(working);
    // From the node file a save staged, when one waits for its project's commit.
    if (!copyFile(tile.currentFile(), working, ProgressCallback(), OutputUse::ProjectData)) {
        releaseTemporary(working);
        (void)removeFile(working);
        return false;
    }
    tile.workingPath = working;
    return true;
}

void discardWorkingCopy(DenseCloud::Tile& tile) {
    if (tile.workingPath.empty()) {
        return;
    }
    releaseTemporary(tile.workingPath);
    (void)removeFile(tile.workingPath);  // a copy left behind is swept as a stale temporary
    tile.workingPath.clear();
}

DenseEditor::DenseEditor() = default;

DenseEditor::~DenseEditor() {
    if (file_.is_open()) {
        file_.close();  // errors are not reported from a destructor
    }
}

void DenseEditor::open(DenseCloud& cloud) {
    open(cloud.shared_from_this());
}

void DenseEditor::open(const std::shared_ptr<DenseCloud>& cloud) {
    openTile(cloud, 0);
}

void DenseEditor::openTile(const std::shared_ptr<DenseCloud>& cloud, std::size_t tile) {
    cloud_ = cloud;
    tile_ = cloud && tile < cloud->tiles().size() ? cloud->tiles()[tile] : nullptr;
    if (!tile_) {
        fail("Null dense tile");
    }
    std::iostream* in = nullptr;
    // A tile with a node file is edited in its working copy, whatever else it holds: after a
    // save the octree or bytes it was written from stay attached, and edits made there would
    // never reach the file.
    if (!tile_->path.empty()) {
        const std::string message =
            withUnreadableReason("Can't open dense cloud: " + tile_->path, tile_->path);
        if (!ensureWorkingCopy(*tile_)) {
            throw std::runtime_error(message);
        }
        file_.open(tile_->workingPath,
                   std::ios_base::in | std::ios_base::out | std::ios_base::binary);
        in = &file_;
        DenseOctree octree;
        if (!file_.good() || !readOc3Header(*in) || !readOc3Index(octree, *in)) {
            throw std::runtime_error(message);
        }
        index_ = std::move(octree.index());
        inMemory_ = false;
        return;
    }
    if (tile_->points) {
        octree_ = tile_->points;
        index_ = octreeIndex(*octree_);
        return;
    }
    if (tile_->data.empty()) {
        fail("Empty dense tile path");
    }
    memory_.open(tile_->data.data(), tile_->data.size(), true);
    inMemory_ = true;
    DenseOctree octree;
    if (!readOc3Header(memory_) || !readOc3Index(octree, memory_)) {
        fail("Can't open dense cloud");
    }
    index_ = std::move(octree.index());
}

std::iostream* DenseEditor::stream() {
    return inMemory_ ? static_cast<std::iostream*>(&memory_) : &file_;
}

void DenseEditor::readNode(const DenseTree::NodeCursor& cursor, DenseTree::NodeData& out) {
    if (cursor.node < 0 || cursor.slot < 0) {
        out.clear(cursor);
        fail("Can't read dense cloud: invalid node");
    }
    const auto node = static_cast<std::size_t>(cursor.node);
    if (node >= index_.nodes.size()) {
        fail("Can't read dense cloud: out of range node");
    }
    if (octree_) {
        const DensePoints& points = *octree_;
        const auto first = static_cast<std::ptrdiff_t>(points.firstPoint[node]);
        out.storage.assign(
            points.points.begin() + first,
            points.points.begin() + first + static_cast<std::ptrdiff_t>(points.pointCount[node]));
        out.adoptStorage();
        out.cursor = cursor;
        return;
    }
    if (node >= index_.offsets.size()) {
        fail("Can't read dense cloud");
    }
    std::iostream& io = *stream();
    if (!io.good() || !io.flush().good()) {
        fail("Can't read dense cloud: bad stream");
    }
    io.seekg(static_cast<std::streamoff>(index_.offsets[node]));
    if (!io.good()) {
        fail("Can't read dense cloud: bad stream");
    }
    std::uint64_t count = 0;
    if (!oc3RecordPointCount(index_.sizes[node], count) ||
        !readOc3NodePoints(io, out, planes_, count)) {
        fail("Can't read dense cloud: bad stream");
    }
    out.cursor = cursor;
}

void DenseEditor::writeNode(const DenseTree::NodeCursor& cursor, const DenseTree::NodeData& in) {
    if (cursor.node < 0 || cursor.slot < 0) {
        fail("Can't write dense cloud: invalid node");
    }
    const auto node = static_cast<std::size_t>(cursor.node);
    if (node >= index_.nodes.size()) {
        fail("Can't write dense cloud: out of range node");
    }
    std::uint64_t stored = 0;
    if (octree_) {
        stored = octree_->pointCount[node];
    } else if (node < index_.sizes.size()) {
        (void)oc3RecordPointCount(index_.sizes[node], stored);  // checked when the index was read
    }
    if (in.count != stored) {
        fail("Can't write dense cloud: wrong point count");
    }
    if (octree_) {
        if (in.count != 0) {
            std::memcpy(octree_->points.data() + octree_->firstPoint[node], in.points,
                        in.count * sizeof(DenseTree::Point));
        }
        return;
    }
    if (node >= index_.offsets.size()) {
        fail("Can't write dense cloud");
    }
    std::iostream& io = *stream();
    if (!io.good()) {
        fail("Can't write dense cloud: bad stream");
    }
    // Always positioned: a file stream switches from reading to writing only through a seek.
    io.seekp(static_cast<std::streamoff>(index_.offsets[node]));
    if (!io.good()) {
        fail("Can't write dense cloud: bad stream");
    }
    if (!writeOc3NodePoints(in, io, planes_) || !io.flush().good()) {
        fail("Can't write dense cloud: bad stream");
    }
}

void DenseEditor::close() {
    if (!file_.is_open()) {
        return;
    }
    file_.close();
    if (file_.fail()) {
        fail("Can't close dense cloud");
    }
}

DenseTree::NodeCursor DenseEditor::nodeCube(std::int32_t node) const {
    return DenseTree::nodeCube(index_, node);
}

}  // namespace orb
