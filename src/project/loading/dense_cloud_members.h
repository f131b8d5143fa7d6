#pragma once

// The dense cloud's side of the zipped project reader. The dense cloud component lives in a
// library above project loading, which makes and fills it only through these functions,
// installed at start-up by the libraries that hold the cloud and its stores, as the component
// makers are (document/model/frame_component.h): registerDenseCloudComponent
// (dense/storage/dense_cloud.h) installs the cloud and the node files (".oc3" members);
// registerDenseCloudOctreeStores (formats/points/points_store_oct.h) the octree stores (".oct")
// and point files (".ply") of older archives. Without a maker no dense cloud is made (the
// project opens with everything else); a member of a form whose reader is missing fails the load.
//
// Each member becomes one tile of the cloud, in the order doc.xml names them; `finish` recounts
// the cloud once its last tile is in.
//
// Threads: install before any load; the functions run on the loading thread.
// Fails: the add functions return false for a member that is not of their form or is damaged,
// the cloud then unchanged.

#include <istream>
#include <map>
#include <memory>
#include <string>

#include "foundation/matrix.h"
#include "foundation/progress.h"

namespace orb {

class DenseCloudSlot;

struct DenseCloudMemberReaders {
    // A new dense cloud held in memory, without tiles, with the transform and metadata.
    std::shared_ptr<DenseCloudSlot> (*newCloud)(
        const Matrix4x4& transform, const std::map<std::string, std::string>& meta) = nullptr;
    // A tile holding the bytes of a node file (kept as they are).
    bool (*addNodeFile)(DenseCloudSlot& cloud, std::string bytes) = nullptr;
    // A tile read from an octree store, or from a PLY point file.
    bool (*addOctreeStore)(DenseCloudSlot& cloud, std::istream& in,
                           const ProgressCallback& progress) = nullptr;
    bool (*addPointFile)(DenseCloudSlot& cloud, std::istream& in,
                         const ProgressCallback& progress) = nullptr;
    // Recounts the points once every tile is in. Fails: the tile reader's runtime_error.
    void (*finish)(DenseCloudSlot& cloud) = nullptr;
};

// Replaces the whole set (process-wide): a library that adds its forms copies
// denseCloudMemberReaders(), sets its own and installs the copy.
void setDenseCloudMemberReaders(const DenseCloudMemberReaders& readers);
const DenseCloudMemberReaders& denseCloudMemberReaders();

}  // namespace orb
