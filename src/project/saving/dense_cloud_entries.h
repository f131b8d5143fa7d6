#pragma once

// The dense cloud's side of the zipped project writer. The dense cloud component lives in a
// library above project saving, which reaches it only through these functions, installed at
// start-up by the libraries that hold the cloud and its stores, as the component makers are
// (document/model/frame_component.h): registerDenseCloudComponent (dense/storage/dense_cloud.h)
// installs the transform, the tiles and the node files of version "1.2.0";
// registerDenseCloudOctreeStores (formats/points/points_store_oct.h) the octree stores of
// "1.0.0" and "1.1.0". A null function is a form no library provides: a save that needs it is
// refused with a message naming the form.
//
// A cloud is written tile by tile: one entry for each of its tiles that holds points, in tile
// order (tile numbers below count those tiles only). A node file entry holds the tile's node file
// exactly as a reader of the tile sees it (its edits included); an octree store holds the
// deepest level of the tile without what that store cannot carry (DenseCloudPointsLeftOut).
//
// Threads: install before any save; the functions run on the saving thread, one cloud at a time.
// Fails: the write functions return false when the stream fails or the tile cannot be read (a
// cloud of another class than the library's own included); the tile reader's runtime_error
// passes.

#include <cstddef>
#include <cstdint>
#include <ostream>

#include "foundation/matrix.h"
#include "foundation/progress.h"

namespace orb {

class DenseCloudSlot;

// The points of a tile's deepest level an octree store has no place for: those marked removed,
// and those after the first of their voxel (it keeps one point a voxel).
struct DenseCloudPointsLeftOut {
    std::uint64_t removed = 0;
    std::uint64_t merged = 0;
};

struct DenseCloudEntryWriters {
    // The cloud's 4x4 transform.
    Matrix4x4 (*transform)(const DenseCloudSlot& cloud) = nullptr;
    // The number of tiles that hold points.
    std::size_t (*tileCount)(const DenseCloudSlot& cloud) = nullptr;
    // The progress weight of a tile (the bytes of its node file, or what stands for them).
    std::uint64_t (*tileWeight)(const DenseCloudSlot& cloud, std::size_t tile) = nullptr;
    // The tile's node file ("dense_cloud.oc3").
    bool (*writeNodeFile)(const DenseCloudSlot& cloud, std::size_t tile, std::ostream& out,
                          const ProgressCallback& progress) = nullptr;
    // The tile's deepest level as an octree store (".oct"); `leftOut` receives what the store
    // could not keep of it.
    bool (*writeOctreeStore)(const DenseCloudSlot& cloud, std::size_t tile, std::ostream& out,
                             const ProgressCallback& progress,
                             DenseCloudPointsLeftOut& leftOut) = nullptr;
};

// Replaces the whole set (process-wide): a library that adds its forms copies
// denseCloudEntryWriters(), sets its own and installs the copy.
void setDenseCloudEntryWriters(const DenseCloudEntryWriters& writers);
const DenseCloudEntryWriters& denseCloudEntryWriters();

}  // namespace orb
