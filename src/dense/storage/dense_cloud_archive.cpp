// The stored form of a dense cloud: "doc.xml" in "dense_cloud.zip" and the node file beside it.

#include <cstdio>
#include <locale>
#include <set>
#include <sstream>

#include "dense/storage/dense_cloud.h"
#include "dense/storage/dense_cloud_cmd.h"
#include "dense/storage/dense_reader.h"
#include "dense/storage/points_writer_oc3.h"
#include "document/components/component_archive.h"
#include "document/model/notification_block.h"
#include "document/photos/meta_data.h"
#include "formats/zip/zip_reader.h"
#include "formats/zip/zip_staging.h"
#include "formats/zip/zip_writer.h"
#include "foundation/file_utils.h"
#include "foundation/output_file.h"
#include "foundation/path_confinement.h"
#include "foundation/utf8.h"
#include "foundation/utf8_stream.h"
#include "foundation/xml_document.h"

namespace orb {

namespace {

constexpr const char* kRootName = "dense_cloud";
constexpr const char* kNodeFileName = "dense_cloud.oc3";
// The archive holds one small document: stored, not deflated.
constexpr int kArchiveCompressionLevel = 0;
// Write buffer of node files.
constexpr std::size_t kNodeFileBuffer = 10485760;

std::uint64_t parseCount(const std::string& text) {
    std::istringstream in(text);
    in.imbue(std::locale::classic());
    std::uint64_t value = 0;
    in >> value;
    return in.fail() ? 0 : value;
}

std::string formatTransform(const Matrix4x4& m) {
    std::string out;
    char buffer[32];
    for (int i = 0; i < 16; ++i) {
        // The C locale's %e: "1.0000000000000000e+00".
        std::snprintf(buffer, sizeof(buffer), "%.16e", m.m[i]);
        out += (i == 0 ? "" : " ");
        out += buffer;
    }
    return out;
}

// The node file of a tile written at `path` (a temporary name): from its octree through a reader,
// or its bytes. Fails: false when the file cannot be written or closed, or the tile holds neither.
bool writeNodeFile(const std::shared_ptr<DenseCloud::Tile>& tile, const std::string& path,
                   const ProgressCallback& progress) {
    utf8::ofstream out(kNodeFileBuffer);  // output: `path`, an OutputFile's temporary
    out.open(path, std::ios_base::out | std::ios_base::binary | std::ios_base::trunc);
    if (!out.is_open()) {
        return false;
    }
    if (tile->points) {
        DenseReader reader;
        reader.openTile(tile);
        PointsWriterOC3 writer;
        if (!writer.writeStream(&reader, out, progress)) {
            return false;
        }
    } else if (!tile->data.empty()) {
        out.write(tile->data.data(), static_cast<std::streamsize>(tile->data.size()));
    } else {
        return false;
    }
    out.close();
    return !out.fail();
}

// Writes a file through a temporary name beside it and renames it into place.
bool placeNodeFile(const std::shared_ptr<DenseCloud::Tile>& tile, const std::string& target,
                   const ProgressCallback& progress) {
    OutputFile file(target, OutputUse::ProjectData);
    // A failed write leaves nothing behind: the file removes its temporary.
    return file.isOpen() && writeNodeFile(tile, file.temporaryPath(), progress) && file.commit();
}

bool sameFolder(const std::string& a, const std::string& b) {
    return utf8::resolvedPath(a.empty() ? "." : a) == utf8::resolvedPath(b.empty() ? "." : b);
}

// A node file name in the cloud's folder that no other file of the cloud holds (`claimed`:
// the archive's and the tiles' names so far): `preferred`, else "<stem>_<n><extension>" with
// the smallest free n from 1. Claims and returns it. Without this every tile held in memory
// went to one name, and file tiles of one name overwrote each other.
std::string freeTileName(const std::string& preferred, std::set<std::string>& claimed) {
    const std::string extension = fileExtension(preferred);
    const std::string stem = preferred.substr(0, preferred.size() - extension.size());
    std::string name = preferred;
    for (int n = 1; claimed.count(name) != 0; ++n) {
        name = stem + "_" + std::to_string(n) + extension;
    }
    claimed.insert(name);
    return name;
}

// A "path" attribute that names a folder (ending in a separator) names no node file: what saves
// before every tile was placed wrote for a tile held in memory, whose points were lost then.
bool namesAFolder(const std::string& relative) {
    return !relative.empty() && (relative.back() == '/' || relative.back() == '\\');
}

// The node file a save moves into place: prepared under a temporary name beside the target,
// then staged in the project's save transaction when one covers the folder (it replaces the
// target only when the whole project commits), otherwise renamed over the target with the old
// file kept aside until the archive is complete, and taken back when the archive fails. Either way
// a stopped or failed save leaves the old node file with the old archive.
class NodeFileCommit {
  public:
    // Prepares a tile's node file for `target`. Sets pending() when there is one to place. Fails:
    // false when it cannot be written (nothing left behind, the tile unchanged).
    [[nodiscard]] bool prepare(const std::shared_ptr<DenseCloud::Tile>& tile,
                               const std::string& target) {
        target_ = target;
        if (!tile->workingPath.empty()) {
            // Edits since the last save: their copy lies beside the tile's file.
            if (tile->path == target) {
                return takeWorkingCopy(tile->workingPath);
            }
            return copyIn(tile->workingPath);
        }
        if (tile->path == target) {
            return true;
        }
        if (tile->points || !tile->data.empty()) {
            temporary_ = OutputFile(target, OutputUse::ProjectData).release();
            if (temporary_.empty() || !writeNodeFile(tile, temporary_, ProgressCallback())) {
                discard();
                return false;
            }
            return true;
        }
        // A file elsewhere is copied in, so that the stored cloud is whole inside its folder
        // (reading it back follows no path out of the folder).
        if (!tile->path.empty() && !sameFolder(directoryName(tile->path), directoryName(target))) {
            return copyIn(tile->currentFile());
        }
        return true;
    }

    bool pending() const { return !temporary_.empty(); }
    // Placed in the save transaction: the target changes at the project's commit only.
    bool staged() const { return staged_; }
    bool movedWorkingCopy() const { return !working_.empty(); }

    // Puts the prepared file in place of the target: staged, or renamed over it with the old
    // file kept aside. Fails: false, the target unchanged (a test may fail it on purpose).
    [[nodiscard]] bool place() {
        if (injectedFileFailure()) {
            return false;
        }
        if (stageFileReplacement(target_, temporary_)) {
            staged_ = true;  // the transaction owns the file from here on
            return true;
        }
        backup_ = OutputFile(target_, OutputUse::ProjectData).release();
        // output: the old node file aside, under a temporary name an OutputFile made
        if (backup_.empty() || !renameFile(backup_, target_)) {
            (void)removeFile(backup_);
            backup_.clear();  // no old file to keep aside (or none could be): nothing to restore
        }
        if (!renameFile(target_, temporary_)) {  // output: the prepared OutputFile's temporary
            restoreBackup();
            return false;
        }
        return true;
    }

    // Takes the placed file back: out of the transaction, or back to its temporary name with the
    // old file in place again. discard() then disposes of it.
    void rollback() {
        if (staged_) {
            // Nothing of a failed save stays staged, so the project's commit never takes it (nor
            // finds it gone with a folder the frame removes after the failure).
            staged_ = !withdrawFileReplacement(target_, temporary_);
            return;
        }
        (void)renameFile(temporary_, target_);  // output: back to the OutputFile's temporary
        restoreBackup();
    }

    // The new file stays: the old one goes.
    void finish() {
        if (!backup_.empty()) {
            (void)removeFile(backup_);
        }
    }

    // Gives up a prepared file that was not placed: a working copy goes back to its name (the
    // edits stay unsaved there), anything else is removed.
    void discard() {
        if (!temporary_.empty() && !staged_) {
            if (!working_.empty()) {
                (void)renameFile(working_, temporary_);  // output: the working copy back
            } else {
                (void)removeFile(temporary_);
            }
        }
        temporary_.clear();
    }

  private:
    // The working copy becomes the prepared file under a temporary name of the target, the form
    // the save transaction's journal accepts.
    bool takeWorkingCopy(const std::string& working) {
        temporary_ = OutputFile(target_, OutputUse::ProjectData).release();
        // output: the working copy under the temporary name an OutputFile made
        if (temporary_.empty() || !renameFile(temporary_, working)) {
            (void)removeFile(temporary_);
            temporary_.clear();
            return false;
        }
        working_ = working;
        return true;
    }

    bool copyIn(const std::string& source) {
        temporary_ = OutputFile(target_, OutputUse::ProjectData).release();
        // copyFile places its copy through a name of its own, then over the temporary.
        if (temporary_.empty() ||
            !copyFile(source, temporary_, ProgressCallback(), OutputUse::ProjectData)) {
            discard();
            return false;
        }
        return true;
    }

    void restoreBackup() {
        if (!backup_.empty()) {
            (void)renameFile(target_, backup_);  // output: the old node file back
            backup_.clear();
        }
    }

    std::string target_;
    std::string temporary_;
    std::string backup_;
    std::string working_;  // the working copy the prepared file was taken from, if any
    bool staged_ = false;
};

// The tile names its new node file: edits from here on start from it, and a working copy that
// was copied from (saved to another folder) is spent.
void adoptNodeFile(DenseCloud::Tile& tile, const std::string& target, bool movedWorkingCopy) {
    if (!tile.workingPath.empty()) {
        releaseTemporary(tile.workingPath);
        if (!movedWorkingCopy) {
            (void)removeFile(tile.workingPath);
        }
        // The octree or bytes the file was first written from predate the edits: readers prefer
        // them to the file, and a save elsewhere would write them, so they go.
        tile.points.reset();
        std::string().swap(tile.data);
    }
    tile.workingPath.clear();
    tile.path = target;
}

XMLDocument cloudDocument(const DenseCloud& cloud, const std::string& archivePath,
                          const std::vector<std::string>& tilePaths) {
    XMLDocument doc = newComponentDocument(kRootName);
    const std::string folder = directoryName(archivePath);
    if (!tilePaths.empty()) {
        const auto tilesNode = doc.root->addChild("tiles");
        for (const std::string& path : tilePaths) {
            const auto tileNode = tilesNode->addChild("tile");
            if (!path.empty()) {  // a tile without a file has no path to name
                tileNode->setAttribute("path",
                                       utf8::relativePath(path, folder.empty() ? "." : folder, 1));
            }
            if (cloud.totalCount() == 0) {
                continue;
            }
            tileNode->addChild("totalCount", uint64ToString(cloud.totalCount()));
            tileNode->addChild("validCount", uint64ToString(cloud.pointCount()));
            for (int c = 0; c < kDenseClassCounters; ++c) {
                const std::uint64_t count = cloud.classCounts()[static_cast<std::size_t>(c)];
                if (count != 0) {
                    tileNode->addChild("pointCount", uint64ToString(count))
                        ->setAttribute("class", intToString(c));
                }
            }
        }
    }
    doc.root->addChild("transform", formatTransform(cloud.transform()));
    if (cloud.meta() && cloud.meta()->size() != 0) {
        const auto metaNode = doc.root->addChild("meta");
        for (const auto& [name, value] : *cloud.meta()) {
            const auto property = metaNode->addChild("property");
            property->setAttribute("name", name);
            property->setAttribute("value", value);
        }
    }
    return doc;
}

}  // namespace

bool DenseCloud::load() {
    return lockedLoad(loaded_, this, [this]() { return readDocument(); });
}

bool DenseCloud::readDocument() {
    ZipReader zip;
    XMLDocument doc(kRootName);
    if (!readComponentDocument(path_, kRootName, zip, doc)) {
        return false;
    }
    const NotificationBlock<DenseCloud> block(*this);
    const std::string folder = directoryName(path_);
    std::vector<std::shared_ptr<Tile>> tiles;
    std::uint64_t total = totalCount_;
    std::uint64_t valid = validCount_;
    auto classes = classCounts_;
    // The folder is resolved once and each tile checked by name: a cloud of many tiles opens in
    // time linear in their count.
    ConfinedFolder confined(folder.empty() ? "." : folder, utf8::absolutePath(".", path_, 0));
    if (const auto tilesNode = doc.root->findChild("tiles")) {
        for (const auto& element : tilesNode->children("tile")) {
            const std::string relative = element->attribute("path");
            auto tile = std::make_shared<Tile>();
            if (!relative.empty() && !namesAFolder(relative)) {
                // Tiles are written beside the archive: a path that leads elsewhere (absolute,
                // "../" steps, links) did not come from a save and would let a crafted project
                // read or, by editing, rewrite a file outside the cloud's folder.
                tile->path = confined.resolve(relative);
                if (tile->path.empty()) {
                    return false;
                }
            }
            tiles.push_back(tile);
            total = 0;
            valid = 0;
            classes.fill(0);
            for (std::size_t i = 0; i < element->childCount(); ++i) {
                const auto child = element->child(i);
                if (child->name == "totalCount") {
                    total = parseCount(child->text);
                } else if (child->name == "validCount") {
                    valid = parseCount(child->text);
                } else if (child->name == "pointCount") {
                    const int c = stringToInt(child->attribute("class", "-1"));
                    if (c >= 0 && c < kDenseClassCounters) {
                        classes[static_cast<std::size_t>(c)] = parseCount(child->text);
                    }
                }
            }
        }
    }
    Matrix4x4 transform = transform_;
    if (const auto node = doc.root->findChild("transform")) {
        std::istringstream in(node->text);
        in.imbue(std::locale::classic());
        for (double& v : transform.m) {
            in >> v;
        }
        if (in.fail()) {
            return false;
        }
    }
    std::shared_ptr<MetaData> meta = meta_;
    if (const auto node = doc.root->findChild("meta")) {
        meta = std::make_shared<MetaData>();
        for (const auto& property : node->children("property")) {
            const std::string name = property->attribute("name");
            if (!name.empty()) {
                meta->setValue(name, property->attribute("value"));
            }
        }
    }
    // Taken over only now: a document refused half-way changes nothing.
    tiles_.insert(tiles_.end(), tiles.begin(), tiles.end());
    setStatistics(total, valid, classes);
    transform_ = transform;
    meta_ = meta;
    modified_ = false;
    return true;  // lockedLoad sets the loaded flag
}

bool DenseCloud::save(const std::string& archivePath) {
    const std::string folder = directoryName(archivePath);
    if (!folder.empty()) {
        (void)makeDirectory(folder);  // an existing folder is fine; the writers report the rest
    }
    // Every tile's node file lies in the archive's folder under a name of its own: a file
    // already there stays where it is; any other tile gets "dense_cloud.oc3" (the first tile's
    // name in every stored cloud) or, when that is taken, "dense_cloud_<n>.oc3".
    std::vector<std::string> targets(tiles_.size());
    std::set<std::string> claimed{fileName(archivePath)};
    for (std::size_t k = 0; k < tiles_.size(); ++k) {
        const Tile& tile = *tiles_[k];
        if (!tile.path.empty() && sameFolder(directoryName(tile.path), folder)) {
            targets[k] = tile.path;
            claimed.insert(fileName(tile.path));
        }
    }
    for (std::size_t k = 0; k < tiles_.size(); ++k) {
        if (targets[k].empty() && tiles_[k]->holdsPoints()) {
            targets[k] = utf8::absolutePath(freeTileName(kNodeFileName, claimed), archivePath, 0);
        }
    }
    std::vector<NodeFileCommit> nodes(tiles_.size());
    const auto discardAll = [&nodes]() {
        for (NodeFileCommit& node : nodes) {
            node.discard();
        }
    };
    bool pending = false;
    for (std::size_t k = 0; k < tiles_.size(); ++k) {
        if (!targets[k].empty() && !nodes[k].prepare(tiles_[k], targets[k])) {
            discardAll();
            return false;
        }
        pending = pending || nodes[k].pending();
    }
    if (!pending && archivePath == path_ && !modified_) {
        return true;
    }
    std::vector<std::string> paths;
    for (std::size_t k = 0; k < tiles_.size(); ++k) {
        paths.push_back(nodes[k].pending() ? targets[k] : tiles_[k]->path);
    }
    const XMLDocument doc = cloudDocument(*this, archivePath, paths);
    ZipWriter writer;
    writer.setCompressionLevel(kArchiveCompressionLevel);
    if (!writer.open(archivePath, OutputUse::ProjectData) || !writeComponentDocument(writer, doc)) {
        discardAll();
        return false;
    }
    // The old archive stands until the new one is complete: so must every node file it
    // describes, so a failure takes back each node file placed so far.
    const auto rollbackPlaced = [&nodes](std::size_t placed) {
        for (std::size_t k = 0; k < placed; ++k) {
            if (nodes[k].pending()) {
                nodes[k].rollback();
            }
        }
    };
    for (std::size_t k = 0; k < nodes.size(); ++k) {
        if (nodes[k].pending() && !nodes[k].place()) {
            rollbackPlaced(k);
            discardAll();
            return false;
        }
    }
    if (!writer.close()) {
        rollbackPlaced(nodes.size());
        discardAll();
        return false;
    }
    for (std::size_t k = 0; k < nodes.size(); ++k) {
        if (nodes[k].pending()) {
            // Staged, the tile names a file that readers find through the transaction until
            // the project commits.
            nodes[k].finish();
            Tile& tile = *tiles_[k];
            // Edits of an octree held in memory name its nodes by the octree's numbers; from
            // now on they are edited in the node file, which numbers them in pre-order.
            const std::shared_ptr<DensePoints> octree =
                tile.path.empty() && tile.workingPath.empty() ? tile.points : nullptr;
            adoptNodeFile(tile, targets[k], nodes[k].movedWorkingCopy());
            if (octree) {
                const std::vector<std::int32_t> numbers = octreeFileNumbers(*octree);
                for (const auto* buffer : {&undoBuffer_, &redoBuffer_}) {
                    for (const auto& record : *buffer) {
                        record->renumberTileNodes(static_cast<std::int32_t>(k), numbers);
                    }
                }
            }
        }
    }
    path_ = archivePath;
    modified_ = false;
    return true;
}

std::shared_ptr<DenseCloud> DenseCloud::copyTo(const std::string& archivePath,
                                               const ProgressCallback& progress) const {
    auto out = std::make_shared<DenseCloud>();
    out->transform_ = transform_;
    out->setStatistics(totalCount_, validCount_, classCounts_);
    out->meta_ = std::make_shared<MetaData>(*meta_);
    const std::string folder = directoryName(archivePath);
    if (!archivePath.empty() && !folder.empty()) {
        (void)makeDirectory(folder);
    }
    std::vector<std::uint64_t> weights;
    std::uint64_t sum = 0;
    for (const auto& tile : tiles_) {
        const std::string file = tile->currentFile();
        weights.push_back(!file.empty()         ? fileSize(file)
                          : !tile->data.empty() ? tile->data.size()
                          : tile->points        ? tile->points->points.size() * 10
                                                : 0);
        sum += weights.back();
    }
    std::uint64_t before = 0;
    std::set<std::string> claimed{fileName(archivePath)};
    for (std::size_t k = 0; k < tiles_.size(); ++k) {
        const auto& tile = tiles_[k];
        const double scale = sum == 0 ? 0.0 : 100.0 / static_cast<double>(sum);
        const ProgressAdaptor adaptor(
            progress, scale * static_cast<double>(before),
            sum == 0 ? 100.0 : scale * static_cast<double>(before + weights[k]));
        before += weights[k];
        auto copied = std::make_shared<Tile>();
        // Edits not saved yet, and a node file staged by a save not committed yet, travel with
        // the copy.
        const std::string file = tile->currentFile();
        if (!archivePath.empty()) {
            // A file keeps its own name, a tile in memory is named "dense_cloud.oc3", unless an
            // earlier tile of the copy holds the name.
            if (!file.empty()) {
                copied->path =
                    utf8::absolutePath(freeTileName(fileName(tile->path), claimed), archivePath, 0);
                if (!copyFile(file, copied->path, adaptor, OutputUse::ProjectData)) {
                    return nullptr;
                }
            } else if (!tile->data.empty() || tile->points) {
                copied->path =
                    utf8::absolutePath(freeTileName(kNodeFileName, claimed), archivePath, 0);
                if (!placeNodeFile(tile, copied->path, adaptor)) {
                    return nullptr;
                }
            }
        } else if (!file.empty()) {
            std::vector<char> bytes;
            if (!readFile(file, bytes, adaptor)) {
                return nullptr;
            }
            copied->data.assign(bytes.begin(), bytes.end());
        } else if (!tile->data.empty()) {
            copied->data = tile->data;
        } else if (tile->points) {
            copied->points = std::make_shared<DensePoints>(*tile->points);
        }
        out->addTile(copied);
        adaptor.setProgress(100);
    }
    out->path_ = archivePath;
    return out;
}

}  // namespace orb
