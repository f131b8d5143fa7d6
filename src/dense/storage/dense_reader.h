#pragma once

// DenseReader: the one way the system reads the points of a dense cloud. It opens the first
// tile of a cloud in whichever form it has (dense_cloud.h: an in-memory octree, a node file's
// bytes in memory, the edited working copy of the node file, or the node file itself), keeps
// the tile's index and reads node records on demand, seeking only when the stream is not
// already at the record.
//
// Callers walk the index (index(): root cube, level count, node table) in pre-order from node 0,
// computing child cubes by the rule of dense_tree.h, and call readNode for the nodes they want.
//
// Threads: after open, any number of threads may call readNode and computeExtent on one reader:
// node reads are serialised on the reader's own lock, since they share one stream and one plane
// buffer. Separate readers on one tile read in parallel. open is one thread's, before sharing.
// Owns: its streams; holds the cloud and the tile alive.
// Fails: std::runtime_error with the messages below; a reader whose open failed is discarded.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "crs/coordinate_transform.h"
#include "dense/storage/dense_cloud.h"
#include "dense/storage/dense_tree.h"
#include "dense/storage/internal/fixed_buffer.h"
#include "foundation/region.h"
#include "foundation/utf8_stream.h"

namespace orb {

class DenseReader {
  public:
    DenseReader();
    DenseReader(const DenseReader&) = delete;
    DenseReader& operator=(const DenseReader&) = delete;

    // Opens one tile. Fails: "Null dense tile"; "Empty dense tile path" for a tile with no form;
    // "Can't open dense cloud: " + path when its file cannot be opened or its header or index
    // is bad; "Can't open dense cloud" when bytes held in memory are not a valid node file.
    void openTile(const std::shared_ptr<DenseCloud::Tile>& tile);
    // Opens the cloud's first tile, then keeps the cloud (its transform serves computeExtent).
    void open(const std::shared_ptr<DenseCloud>& cloud);
    // open with a shared reference from the cloud itself. Fails: std::bad_weak_ptr for a cloud
    // not held by a shared pointer; as open.
    void openFromCloud(DenseCloud& cloud);
    // The header and index of a node file from a stream into the reader. Fails: false.
    [[nodiscard]] bool readIndex(std::istream& in);

    // The points of one node into `out` (cursor copied). Fails: "Can't read dense cloud: invalid
    // node" (negative node or slot; `out` then holds the cursor and no points), "Can't read dense
    // cloud: out of range node", "Can't read dense cloud: bad stream" (a failed stream stays
    // failed; a record with a wrong head fails alone).
    void readNode(const DenseTree::NodeCursor& cursor, DenseTree::NodeData& out);
    // The cursor of a node (its cube, slot 0); the root cube for a negative number.
    DenseTree::NodeCursor nodeCube(std::int32_t node) const;
    // Parent links to the root; 0 for the root and for a negative number.
    int nodeDepth(std::int32_t node) const;

    // The box of the valid points of the shallowest level with more than 1000 of them (else
    // of the deepest level), after the cloud's transform (projective), inside the region (a
    // region of zero size limits nothing; its boundary counts as inside), through `transform`.
    // The empty box when no point counts. Fails: readNode's errors.
    Box3 computeExtent(const CoordinateTransform& transform, const Region& region);
    Box3 computeExtent(const Matrix4x4& transform, const Region& region);

    const DenseTree::Index& index() const { return index_; }
    std::shared_ptr<DenseCloud> cloud() const { return cloud_; }
    // Whether what this reader reads is still how the tile holds its points: the same octree,
    // its bytes in memory, or the file a new reader would open (an edit's first write moves the
    // tile to its working copy, a save back to the node file). False before an open. A reader
    // kept across edits (a view's) is replaced when this is false: it would go on reading the
    // points as they were.
    bool readsCurrentForm() const;

  private:
    // The stream node reads use: the memory stream for bytes held in memory, else the file.
    std::istream& stream();

    DenseTree::Index index_;
    std::shared_ptr<DenseCloud> cloud_;
    std::shared_ptr<DenseCloud::Tile> tile_;
    std::shared_ptr<DensePoints> points_;    // the octree read from, kept whatever the tile does
    std::vector<std::int32_t> octreeNodes_;  // per node read, the octree's number; empty: the same
    utf8::ifstream file_;
    std::string openedFile_;  // the file read from, when neither octree nor bytes
    internal::ifixedstream memory_;
    const char* memoryBytes_ = nullptr;  // the tile's bytes read from, when in memory
    bool inMemory_ = false;
    std::vector<std::uint8_t> planes_;
    std::mutex mutex_;  // node reads: the stream and the plane buffer
};

}  // namespace orb
