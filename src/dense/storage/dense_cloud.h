#pragma once

// The dense cloud component of a frame: its points in tiles (the point edits, statistics, saves,
// copies, ground classification and compaction work on every tile), a 4x4
// transform, the point statistics, processing metadata, the point selection, the edit history,
// and the path of the archive it was loaded from or saved to.
//
// A tile holds its points in one of three forms, tried in this order by readers: `points`, an
// in-memory octree not yet written (kept after its node file is written, and then read with the
// file's node numbers, which edits use); `data`, the bytes of a whole node file held in memory;
// `path`, the node file on disk. Edits (DenseEditor) never change a tile's node file before the
// cloud is saved: they work on a private working copy of it (`workingPath`) that readers prefer to
// every other form, and saving moves that copy over the node file in one rename. Inside a project's
// save transaction (project/archive/save_journal.h) the new node file is staged like the archive
// beside it and replaces the old one only when the whole project commits; readers meanwhile read
// the staged file (Tile::currentFile).
//
// Stored form: a folder holding the archive "dense_cloud.zip", whose only entry "doc.xml" (root
// "dense_cloud", version "1.2.0") lists the tiles by paths relative to the archive's folder with
// the statistics, the transform and the metadata, and the tiles' node files beside it: the first
// tile's "dense_cloud.oc3", every other tile's a name of its own there (a tile without points
// has no "path"; a "path" that names a folder, as saves of several tiles once wrote for a tile
// held in memory, reads as such a tile). Every file is written under a temporary name in the
// same folder and renamed into place.
// Tile paths read from "doc.xml" must name files inside the archive's folder: an absolute path,
// or one that leads out through ".." steps or links, fails the load.
//
// Class byte of a point: bits 0-5 the class, bit 7 a removed point (dense_tree.h). Statistics
// count the points of the deepest level only; removed points count in totalCount alone.
//
// Threads: no lock of its own; one thread at a time edits, saves or recounts a cloud. load may be
// called from several threads at once, as the frame's component protocol asks: one reads, the
// others wait for it and find the cloud loaded. The listener signals run on the notifying thread.
// Owns: its tiles, metadata, selection and history. Objects are made with std::make_shared
// (readers take a shared reference from a plain one).

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "dense/storage/dense_points.h"
#include "document/model/frame_component.h"
#include "document/model/signal.h"
#include "foundation/matrix.h"
#include "foundation/progress.h"

namespace orb {

class Chunk;
class DenseCloudCmd;
class DenseCloudSelection;
class MetaData;

// Counters of the classes a class byte can name (bits 0-5 use 64; the stored form allows 128).
inline constexpr int kDenseClassCounters = 128;

class DenseCloud : public DenseCloudSlot, public std::enable_shared_from_this<DenseCloud> {
  public:
    // One tile of the cloud. `path` is absolute in memory.
    struct Tile {
        std::string path;                     // the node file; "" while the tile has none
        std::string data;                     // a whole node file held in memory, or ""
        std::shared_ptr<DensePoints> points;  // an octree not yet written, or null
        // The edited copy of the node file at `path` (same folder, temporary name), "" when
        // nothing was edited since the last save. Readers prefer it to `path`.
        std::string workingPath;

        // The file that holds the tile's points as a reader should see them: the working copy
        // when there is one, else the node file, or while a project save that staged a new node
        // file for it is open, that staged file (formats/zip/zip_staging.h); "" without a file.
        std::string currentFile() const;
        // Whether the tile holds points in some form (a file, bytes, an octree).
        bool holdsPoints() const {
            return !path.empty() || !workingPath.empty() || !data.empty() || points != nullptr;
        }

        Tile() = default;
        // Not copied: the working copy belongs to one tile.
        Tile(const Tile&) = delete;
        Tile& operator=(const Tile&) = delete;
        ~Tile();  // removes the working copy, which only this tile knows
    };

    // An empty cloud in memory: loaded and modified, identity transform, empty metadata.
    DenseCloud();
    // A stored cloud bound to its archive path: not loaded, not modified; reads nothing.
    explicit DenseCloud(const std::string& path);
    ~DenseCloud() override;
    DenseCloud(const DenseCloud&) = delete;
    DenseCloud& operator=(const DenseCloud&) = delete;

    // --- Tiles and content ---
    // Appends a tile; a null pointer is ignored.
    void addTile(const std::shared_ptr<Tile>& tile);
    // The first tile, null when there is none.
    std::shared_ptr<Tile> firstTile() const;
    const std::vector<std::shared_ptr<Tile>>& tiles() const { return tiles_; }
    // The tiles that hold points in some form, in tile order (a zipped project saves one entry
    // for each).
    std::vector<std::shared_ptr<Tile>> tilesHoldingPoints() const;
    // Copies the matrix (row-major); no flag is set, nobody is notified.
    void setTransform(const Matrix4x4& transform) { transform_ = transform; }
    const Matrix4x4& transform() const { return transform_; }
    std::shared_ptr<MetaData> meta() const override { return meta_; }

    // --- Statistics ---
    // Valid points of the deepest level.
    std::uint64_t pointCount() const { return validCount_; }
    std::uint64_t totalCount() const { return totalCount_; }
    const std::array<std::uint64_t, kDenseClassCounters>& classCounts() const {
        return classCounts_;
    }
    // Recounts the deepest level of every tile through a DenseReader (a tile after the first
    // that holds no points in any form counts nothing); progress by tiles, and within a tile
    // by its deepest nodes. The counters change only once every node was read.
    // Fails: the reader's runtime_error ("Null dense tile", "Can't open dense cloud: ...",
    // "Can't read dense cloud: ..."); the counters keep their values.
    void updateStatistics(const ProgressCallback& progress);
    // Sets the counters (the edits keep them in step point by point).
    void setStatistics(std::uint64_t total, std::uint64_t valid,
                       const std::array<std::uint64_t, kDenseClassCounters>& classes);

    // --- State ---
    // 1 + per tile the size of its node file (of the working copy when edited), else of `data`,
    // else 10 bytes per record of `points`.
    std::uint64_t saveWorkload() const;
    // `modified`, or a tile without a file still holds data or points, or holds edits.
    bool isModified() const;
    void setModified(bool modified) { modified_ = modified; }
    // The chunk of the owning frame; null when the frame or the chunk is gone.
    std::shared_ptr<Chunk> chunk() const;

    // --- Selection and history ---
    // Replaces the selection (null clears it) and notifies the selection listeners, also when
    // the selection is the one already held.
    void setSelection(const std::shared_ptr<DenseCloudSelection>& selection);
    void clearSelection() { setSelection(nullptr); }
    bool hasSelection() const { return selection_ != nullptr; }
    std::shared_ptr<DenseCloudSelection> selection() const { return selection_; }
    bool canUndo() const { return !undoBuffer_.empty(); }
    bool canRedo() const { return !redoBuffer_.empty(); }
    // Drops every undo and redo record. For a change of the points made outside the edits below
    // (through DenseEditor directly): the records' saved bytes no longer describe the points, and
    // undoing one would write them over that change.
    void clearHistory();

    // --- Edits (dense_cloud_cmd.h) ---
    // Each makes one edit record, applies it to every tile and keeps it for undo; the redo
    // history is dropped, the cloud marked modified and the listeners notified. `classes` are
    // the source classes (empty: every class). A failed edit changes nothing: no point, counter,
    // selection or history. Fails: the record's errors; the selection edits
    // null_dense_cloud_selection without a selection; the assign edits std::invalid_argument
    // "Invalid point class" for a target outside 0..63.
    void removePoints(const std::set<int>& classes, const ProgressCallback& progress);
    void removeSelectedPoints(const std::set<int>& classes, const ProgressCallback& progress);
    void cropSelectedPoints(const std::set<int>& classes, const ProgressCallback& progress);
    void assignClass(const std::set<int>& classes, int target, const ProgressCallback& progress);
    void assignClassToSelection(const std::set<int>& classes, int target,
                                const ProgressCallback& progress);
    void restorePoints(const std::set<int>& classes, const ProgressCallback& progress);
    // The common tail of the edits: apply, then into the history.
    void execute(const std::shared_ptr<DenseCloudCmd>& record, const ProgressCallback& progress);
    // Reverts the newest edit / re-applies the newest undone one. Fails: "Empty undo buffer" /
    // "Empty redo buffer"; the record's errors, after which the points and the history are as
    // they were (the record stays where it was, so the history keeps describing the points).
    void undo(const ProgressCallback& progress);
    void redo(const ProgressCallback& progress);

    // --- Notifications ---
    // Unless blocked, emits denseCloudModified / denseCloudSelChanged with this cloud.
    void notifyModified();
    void notifySelectionChanged();
    // Sets the block flag and returns its previous value.
    bool blockNotifications(bool block);
    bool areNotificationsBlocked() const { return notificationsBlocked_; }

    // --- Archive ---
    // True at once when loaded; otherwise reads "doc.xml" of the archive at path(): tiles,
    // statistics (those of the last "tile" win), transform and metadata; then loaded, not
    // modified. Notifications are blocked meanwhile.
    // Fails: false, nothing changed and not loaded, when the archive or its document cannot be
    // read, the root is not "dense_cloud", a tile path lies outside the archive's folder, or the
    // transform holds fewer than 16 numbers.
    [[nodiscard]] bool load();
    // Writes the node file of every tile not already in the archive's folder (from its octree,
    // bytes or a file elsewhere) or holding edits: the first under "dense_cloud.oc3", the others
    // under "dense_cloud_<n>.oc3" (the first name no other tile's file holds); a tile whose file
    // lies in the folder keeps it. Then the archive, naming every tile, when the path moved, a
    // file was written or the cloud is modified; binds the cloud to `archivePath`. A saved edit
    // drops the octree or bytes the tile's file was first written from (they predate it). The
    // first save of a tile held as an octree renumbers the history's records of that tile to the
    // node file's numbers (its pre-order), where its edits go from then on. A clean
    // cloud at its own path writes nothing. Each file goes through a ".tmp" name and a rename, so a
    // save stopped at any moment leaves the old or the new file; inside a project's save
    // transaction both files are staged and replace the old ones only when the project commits
    // (readers of this process meanwhile read the staged ones), and a failed save stages nothing.
    // Fails: false; the archive at `archivePath` and every node file it names are then unchanged
    // (a node file put in place is taken back when a later one or the archive fails).
    // Errors of the tile reader pass as runtime_error.
    [[nodiscard]] bool save(const std::string& archivePath);
    // A new cloud (loaded, modified, no selection or history) with this cloud's transform,
    // statistics, a copy of the metadata and a copy of every tile: with a path, each tile's
    // node file written into the path's folder (a file under its own name, bytes or an octree
    // as "dense_cloud.oc3"; a name an earlier tile of the copy holds becomes "<stem>_<n>.oc3"
    // with the smallest free n), each through a temporary name and a rename; without, each tile
    // in memory (a file's bytes read into `data`, an octree deep-copied). The caller saves the
    // result with save(archivePath). Progress by tile weight. Fails: null (files already
    // placed in the folder remain); the tile reader's runtime_error passes.
    [[nodiscard]] std::shared_ptr<DenseCloud> copyTo(const std::string& archivePath,
                                                     const ProgressCallback& progress) const;
    // copyTo with no path: a copy held in memory.
    [[nodiscard]] std::shared_ptr<DenseCloud> copyCloud(const ProgressCallback& progress) const {
        return copyTo(std::string(), progress);
    }
    bool isLoaded() const override { return loaded_; }
    std::string archivePath() const override { return path_; }

    // --- The frame's component protocol ---
    // load(); progress is not used.
    [[nodiscard]] bool load(const ProgressCallback& progress) override;
    std::uint64_t modifiedDataSize() const override { return isModified() ? dataSize() : 0; }
    std::uint64_t dataSize() const override { return saveWorkload(); }
    // save(path); a cloud not yet loaded is loaded first unless `path` is its own.
    [[nodiscard]] bool writeArchive(const std::string& path,
                                    const ProgressCallback& progress) override;
    std::shared_ptr<FrameComponent> copy(const ProgressCallback& progress) const override;
    // copyTo(path) then save(path) of the copy; null on failure.
    std::shared_ptr<FrameComponent> save(const std::string& path,
                                         const ProgressCallback& progress) const override;
    // The first of its files that is missing or cut short, named, with why (see FrameComponent).
    std::string damagedData() const override;

  private:
    bool readDocument();

    std::vector<std::shared_ptr<Tile>> tiles_;
    Matrix4x4 transform_ = Matrix4x4::identity();
    std::uint64_t totalCount_ = 0;
    std::uint64_t validCount_ = 0;
    std::array<std::uint64_t, kDenseClassCounters> classCounts_{};
    std::shared_ptr<MetaData> meta_;
    std::shared_ptr<DenseCloudSelection> selection_;
    std::deque<std::shared_ptr<DenseCloudCmd>> undoBuffer_;
    std::deque<std::shared_ptr<DenseCloudCmd>> redoBuffer_;
    std::string path_;
    std::atomic<bool> loaded_{true};
    bool modified_ = true;
    bool notificationsBlocked_ = false;
};

// The process-wide listener lists: a cloud's content changed / its selection changed.
extern sigslot::signal1<DenseCloud*> denseCloudModified;
extern sigslot::signal1<DenseCloud*> denseCloudSelChanged;

// Installs the dense cloud as the maker of the frame's dense cloud slot, beside the makers the
// component factory already holds (registerDocumentComponents installs those; call this after
// it), and as the zipped project's dense cloud with its node files (".oc3" entries of "1.2.0",
// project/saving/dense_cloud_entries.h, project/loading/dense_cloud_members.h): each tile's node
// file as a reader of the tile sees it, read back as bytes held whole. Threads: call before
// documents are built.
void registerDenseCloudComponent();

}  // namespace orb
