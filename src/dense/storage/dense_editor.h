#pragma once

// DenseEditor: changes the points of one tile of a dense cloud (the first unless told) node by node
// (class bytes and removed flags), never their number, so every record keeps its length.
//
// Which to use: a change a user or a script makes to points goes through the edit methods of
// DenseCloud (assignClass, removePoints, ...; dense_cloud_cmd.h), which drive this editor, record
// what they change in the cloud's undo history and roll back a failed edit; processing that
// computes classes itself (the ground classification) hands them to such a record as runs
// (DenseCloudCmd::ReplaceClasses). A caller that uses the editor directly, outside that history,
// puts back what it wrote when it fails or is cancelled, and on success calls
// DenseCloud::clearHistory(), since undoing an older edit would write its bytes over the change.
//
// Where the edits go, by the tile's form (dense_cloud.h):
// - a node file (`path`), whatever else the tile holds: never rewritten in place. The first editor
// of the tile copies the file
//   to the tile's working copy (`workingPath`, beside it, "<file>.tmp" + 12 hex digits, held
//   from the project's sweep of stale temporaries while the tile lives) and
//   every editor writes there; readers read the working copy; DenseCloud::save moves it over the
//   node file in one rename. Until then the project's node file is the last saved one, so a
//   stopped edit or a failed save never leaves it half-edited. A cloud released unsaved removes
//   its working copy. (A saved tile keeps the octree or bytes it was written from; edits made
//   there would never reach its file.)
// - otherwise an in-memory octree (`points`) or node file bytes in memory (`data`), rewritten in
//   memory; they reach the disk when the cloud is saved.
//
// Threads: one thread at a time; no lock. Owns: its streams; holds the cloud and the tile alive.
// Fails: std::runtime_error with the messages of each call; a failed call leaves the index as it
// was, a failed write may leave that node's record of the working copy partly written.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dense/storage/dense_cloud.h"
#include "dense/storage/dense_tree.h"
#include "dense/storage/internal/fixed_buffer.h"
#include "foundation/utf8_stream.h"

namespace orb {

class DenseEditor {
  public:
    DenseEditor();
    DenseEditor(const DenseEditor&) = delete;
    DenseEditor& operator=(const DenseEditor&) = delete;
    ~DenseEditor();

    // open with a shared reference from the cloud itself. Fails: std::bad_weak_ptr for a cloud
    // not held by a shared pointer; as below.
    void open(DenseCloud& cloud);
    // Opens the cloud's first tile for editing. Fails: "Null dense tile"; "Empty dense tile path"
    // for a tile of no form; "Can't open dense cloud: " + path when the node file cannot be
    // copied to its working copy or its header or index is bad; "Can't open dense cloud" for
    // bytes in memory that are not a node file.
    void open(const std::shared_ptr<DenseCloud>& cloud);
    // The same for tile number `tile` of the cloud (0 the first); "Null dense tile" past the last.
    void openTile(const std::shared_ptr<DenseCloud>& cloud, std::size_t tile);

    // The points of a node. Fails: "Can't read dense cloud: invalid node" (negative node or slot;
    // `out` then holds the cursor and no points), "Can't read dense cloud: out of range node",
    // "Can't read dense cloud" (no record offset), "Can't read dense cloud: bad stream".
    void readNode(const DenseTree::NodeCursor& cursor, DenseTree::NodeData& out);
    // Writes a node's points over the stored ones. Fails: "Can't write dense cloud: invalid
    // node", "... out of range node", "... wrong point count" (stored record unchanged),
    // "Can't write dense cloud" (no record offset), "... bad stream".
    void writeNode(const DenseTree::NodeCursor& cursor, const DenseTree::NodeData& in);
    // Closes the working copy's stream. Fails: "Can't close dense cloud" when it failed.
    void close();

    DenseTree::NodeCursor nodeCube(std::int32_t node) const;
    const DenseTree::Index& index() const { return index_; }

  private:
    std::iostream* stream();

    DenseTree::Index index_;
    std::shared_ptr<DenseCloud> cloud_;
    std::shared_ptr<DenseCloud::Tile> tile_;
    std::shared_ptr<DensePoints> octree_;  // the tile's octree when the edits go there
    utf8::fstream file_;  // output: the tile's working copy (an OutputFile's temporary)
    internal::fixedstream memory_;
    bool inMemory_ = false;
    std::vector<std::uint8_t> planes_;
};

// The working copy of a tile's node file, made when there is none: a copy beside the file.
// Fails: false (the tile unchanged) when the copy cannot be made.
[[nodiscard]] bool ensureWorkingCopy(DenseCloud::Tile& tile);
// Removes the tile's working copy (its edits since the last save go with it); the tile reads its
// node file again. For a caller whose changes all went into a working copy it made itself and
// that gives them up; every editor of the tile must be closed first. Nothing without one.
void discardWorkingCopy(DenseCloud::Tile& tile);

}  // namespace orb
