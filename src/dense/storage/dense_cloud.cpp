/*
 * Holds a dense cloud as a list of tiles, whose points sit in a file, a block of bytes or a point
 * list, and handles copying, saving, statistics and change signals. A cloud made from a path
 * starts unread, and copy and save load it first. Edits of a stored tile live in a working file,
 * which currentFile prefers and isModified takes as a sign of unsaved changes.
 */
#include "dense/storage/dense_cloud.h"

#include <algorithm>

#include "dense/storage/dense_reader.h"
#include "dense/storage/dense_tile_format.h"
#include "document/model/frame.h"
#include "document/photos/meta_data.h"
#include "formats/zip/zip_staging.h"
#include "foundation/file_utils.h"

namespace orb {

sigslot::signal1<DenseCloud*> denseCloudModified;
sigslot::signal1<DenseCloud*> denseCloudSelChanged;

// Tiles are held by shared pointers, so the working file lives until the last holder lets go; a
// path taken from currentFile must not be used beyond that.
DenseCloud::Tile::~Tile() {
    if (!workingPath.empty()) {
        releaseTemporary(workingPath);
        (void)removeFile(workingPath);  // edits never saved: the copy is nobody's any more
    }
}

std::string DenseCloud::Tile::currentFile() const {
    if (!workingPath.empty()) {
        return workingPath;
    }
    return path.empty() ? path : stagedFileSource(path);
}

DenseCloud::DenseCloud() : meta_(std::make_shared<MetaData>()) {}

// Only records the path: nothing is read until load is called, and until then the cloud counts as
// unmodified.
DenseCloud::DenseCloud(const std::string& path)
    : meta_(std::make_shared<MetaData>()), path_(path), modified_(false) {
    loaded_.store(false);
}

DenseCloud::~DenseCloud() = default;

void DenseCloud::addTile(const std::shared_ptr<Tile>& tile) {
    if (tile) {
        tiles_.push_back(tile);
    }
}

std::vector<std::shared_ptr<DenseCloud::Tile>> DenseCloud::tilesHoldingPoints() const {
    std::vector<std::shared_ptr<Tile>> out;
    for (const auto& tile : tiles_) {
        if (tile && tile->holdsPoints()) {
            out.push_back(tile);
        }
    }
    return out;
}

std::shared_ptr<DenseCloud::Tile> DenseCloud::firstTile() const {
    return tiles_.empty() ? nullptr : tiles_.front();
}

void DenseCloud::updateStatistics(const ProgressCallback& progress) {
    std::uint64_t total = 0;
    std::uint64_t valid = 0;
    std::array<std::uint64_t, kDenseClassCounters> classes{};
    DenseTree::NodeData data;
    // Every tile counts: a cloud joined or merged from parts keeps each part's points in a tile
    // of its own. A later tile that holds no points in any form has nothing to count.
    for (std::size_t t = 0; t < tiles_.size() || t == 0; ++t) {
        // The loop also runs once for a cloud without tiles; tile is then null and goes to
        // openTile as it is.
        const std::shared_ptr<Tile> tile = t < tiles_.size() ? tiles_[t] : nullptr;
        if (t > 0 && !tile->holdsPoints()) {
            continue;
        }
        DenseReader reader;
        reader.openTile(tile);
        const DenseTree::Index& index = reader.index();
        // Only the deepest level is counted, so the points that coarser levels hold are not added
        // to the totals.
        const std::vector<DenseTree::NodeCursor> leaves =
            DenseTree::nodesAtDepth(index, index.levels - 1);
        for (std::size_t k = 0; k < leaves.size(); ++k) {
            reader.readNode(leaves[k], data);
            for (std::uint64_t i = 0; i < data.count; ++i) {
                if (!data.points[i].isRemoved()) {
                    ++valid;
                    ++classes[static_cast<std::size_t>(data.points[i].pointClass())];
                }
            }
            total += data.count;
            // With two tiles, the first of four leaves in the second tile reports (1 + 0.25) * 100
            // / 2 = 62.5. The division sits inside the leaf loop, so it never meets a count of
            // zero.
            const double share = static_cast<double>(k + 1) / static_cast<double>(leaves.size());
            progress.setProgress((static_cast<double>(t) + share) * 100.0 /
                                 static_cast<double>(std::max<std::size_t>(tiles_.size(), 1)));
        }
    }
    // Stored only at the end: if a read throws, the previous counts stay as they were.
    setStatistics(total, valid, classes);
}

void DenseCloud::setStatistics(std::uint64_t total, std::uint64_t valid,
                               const std::array<std::uint64_t, kDenseClassCounters>& classes) {
    totalCount_ = total;
    validCount_ = valid;
    classCounts_ = classes;
}

// A tile counts once, in the first form found: file, then bytes, then points. A 500-byte file and
// a 200-byte block give 1 + 500 + 200 = 701; the leading 1 keeps the result above zero for an
// empty cloud.
std::uint64_t DenseCloud::saveWorkload() const {
    std::uint64_t workload = 1;
    for (const auto& tile : tiles_) {
        if (!tile->path.empty() || !tile->workingPath.empty()) {
            workload += fileSize(tile->currentFile());  // 0 when it cannot be examined
        } else if (!tile->data.empty()) {
            workload += tile->data.size();
        } else if (tile->points) {
            workload += tile->points->points.size() * sizeof(DenseTree::Point);
        }
    }
    return workload;
}

bool DenseCloud::isModified() const {
    if (modified_) {
        return true;
    }
    for (const auto& tile : tiles_) {
        if (!tile->workingPath.empty()) {
            return true;
        }
        if (tile->path.empty() &&
            (!tile->data.empty() || (tile->points && !tile->points->points.empty()))) {
            return true;
        }
    }
    return false;
}

std::shared_ptr<Chunk> DenseCloud::chunk() const {
    const std::shared_ptr<Frame> f = frame();
    return f ? f->chunk() : nullptr;
}

void DenseCloud::setSelection(const std::shared_ptr<DenseCloudSelection>& selection) {
    // No comparison with the old value: attaching the same object again still signals.
    selection_ = selection;
    notifySelectionChanged();
}

void DenseCloud::notifyModified() {
    if (!notificationsBlocked_) {
        denseCloudModified.emit(this);
    }
}

void DenseCloud::notifySelectionChanged() {
    if (!notificationsBlocked_) {
        denseCloudSelChanged.emit(this);
    }
}

// Returns the earlier state so that nested callers can put it back. Signals raised while blocked
// are dropped, not sent later.
bool DenseCloud::blockNotifications(bool block) {
    const bool previous = notificationsBlocked_;
    notificationsBlocked_ = block;
    return previous;
}

bool DenseCloud::load(const ProgressCallback& /*progress*/) {
    return load();
}

bool DenseCloud::writeArchive(const std::string& path, const ProgressCallback& /*progress*/) {
    // The short cut needs both conditions: for another path the content must be read first, and a
    // loaded cloud may have changed.
    if (!loaded_ && path == path_) {
        return true;  // never read, so unchanged: nothing to write
    }
    if (!load()) {
        return false;
    }
    return save(path);
}

std::shared_ptr<FrameComponent> DenseCloud::copy(const ProgressCallback& progress) const {
    // A copy of a stored cloud not read yet copies its archive's content, not an empty cloud.
    if (!const_cast<DenseCloud*>(this)->load()) {
        return nullptr;
    }
    return copyCloud(progress);
}

std::shared_ptr<FrameComponent> DenseCloud::save(const std::string& path,
                                                 const ProgressCallback& progress) const {
    // Without a path the result is just a copy; otherwise the new cloud is also written to the
    // path and returned. Null means that loading, copying or writing failed.
    if (path.empty()) {
        return copy(progress);
    }
    if (!const_cast<DenseCloud*>(this)->load()) {
        return nullptr;
    }
    std::shared_ptr<DenseCloud> copied = copyTo(path, progress);
    if (!copied || !copied->save(path)) {
        return nullptr;
    }
    return copied;
}

std::string DenseCloud::damagedData() const {
    for (const std::shared_ptr<Tile>& tile : tiles_) {
        if (tile && !tile->path.empty()) {
            // A node file this save staged is checked as the commit will leave it.
            if (const std::string why = incompleteOc3File(stagedFileSource(tile->path));
                !why.empty()) {
                return tile->path + ": " + why;
            }
        }
    }
    return std::string();
}

}  // namespace orb
