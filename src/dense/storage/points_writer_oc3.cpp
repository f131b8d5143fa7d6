/*
 * Copies a reader's octree to a stream in one forward pass: header, one record per node, then the
 * index. The node table is taken over from the reader's index, while the offset and size of each
 * record are filled in as the nodes are visited. The index is written last because it holds those
 * positions.
 */
#include "dense/storage/points_writer_oc3.h"

#include <vector>

#include "dense/storage/dense_tile_format.h"

namespace orb {

namespace {

// Keeps the points not marked removed, in their order, in the node's own storage.
void keepValidPoints(DenseTree::NodeData& data) {
    // The kept points go to a separate vector because data.points may refer to the very storage
    // that is replaced below.
    std::vector<DenseTree::Point> kept;
    kept.reserve(data.count);
    for (std::uint64_t i = 0; i < data.count; ++i) {
        if (!data.points[i].isRemoved()) {
            kept.push_back(data.points[i]);
        }
    }
    data.storage = std::move(kept);
    data.adoptStorage();
}

}  // namespace

PointsWriterOC3::PointsWriterOC3() {
    (void)crs_.init("LOCAL");
}

bool PointsWriterOC3::writeStream(DenseReader* reader, std::ostream& out,
                                  const ProgressCallback& progress) {
    if (reader == nullptr || !writeOc3Header(out)) {
        return false;
    }
    const DenseTree::Index& source = reader->index();
    DenseOctree octree;
    octree.setTransform(transform_);
    octree.setCoordinateSystem(crs_);
    DenseTree::Index& index = octree.index();
    std::copy(source.rootOrigin, source.rootOrigin + 3, index.rootOrigin);
    std::copy(source.rootSize, source.rootSize + 3, index.rootSize);
    index.bounds = source.bounds;
    index.levels = source.levels;
    index.nodes = source.nodes;
    const std::size_t n = source.nodes.size();
    index.offsets.assign(n, 0);
    index.sizes.assign(n, 0);

    std::vector<std::uint8_t> planes;
    DenseTree::NodeData data;
    std::vector<DenseTree::NodeCursor> stack;
    if (n != 0) {
        stack.push_back(reader->nodeCube(0));
    }
    std::size_t written = 0;
    while (!stack.empty()) {
        const DenseTree::NodeCursor cursor = stack.back();
        stack.pop_back();
        const auto node = static_cast<std::size_t>(cursor.node);
        reader->readNode(cursor, data);
        if (dropRemoved_) {
            // Dropping comes before the write, since the size entered below is worked out from
            // data.count.
            keepValidPoints(data);
        }
        const std::streampos start = out.tellp();
        if (start < 0 || !writeOc3NodePoints(data, out, planes)) {
            return false;
        }
        index.offsets[node] = static_cast<std::uint64_t>(start);
        // A record takes 16 bytes plus 10 per point, so 7 points give 86 and an empty node 16.
        index.sizes[node] = static_cast<std::uint32_t>(16 + 10 * data.count);
        // Pushing slot 7 first leaves slot 0 on top of the stack, which gives pre-order with
        // children in ascending slots.
        for (int s = 7; s >= 0; --s) {
            if (source.nodes[node].child[s] >= 0) {
                stack.push_back(DenseTree::childCursor(source, cursor, s));
            }
        }
        ++written;
        progress.setProgress(100.0 * static_cast<double>(written) / static_cast<double>(n));
    }
    return writeOc3Index(octree, out);
}

}  // namespace orb
