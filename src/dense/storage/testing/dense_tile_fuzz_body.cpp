/*
 * Counts the points not marked removed over the nodes of an in-memory tile. A std::runtime_error
 * while opening ends the run with -1, one from a node skips that node alone, and one from the
 * extent leaves the count as it was.
 */
#include "dense/storage/testing/dense_tile_fuzz_body.h"

#include <memory>
#include <stdexcept>
#include <string>

#include "dense/storage/dense_reader.h"

namespace orb {

std::int64_t runDenseTileFuzzInput(const std::uint8_t* data, std::size_t size) {
    auto tile = std::make_shared<DenseCloud::Tile>();
    tile->data.assign(reinterpret_cast<const char*>(data), size);
    DenseReader reader;
    try {
        reader.openTile(tile);
    } catch (const std::runtime_error&) {
        return -1;
    }
    std::int64_t points = 0;
    // One buffer serves each node in turn; its count and points are used only after a readNode
    // that returned normally.
    DenseTree::NodeData node;
    const auto count = static_cast<std::int32_t>(reader.index().nodes.size());
    for (std::int32_t k = 0; k < count; ++k) {
        try {
            reader.readNode(reader.nodeCube(k), node);
        } catch (const std::runtime_error&) {
            continue;
        }
        for (std::uint64_t i = 0; i < node.count; ++i) {
            points += node.points[i].isRemoved() ? 0 : 1;
        }
    }
    try {
        (void)reader.computeExtent(Matrix4x4::identity(), Region());
    } catch (const std::runtime_error&) {
        // a damaged record: the extent fails with the reader's message
    }
    return points;
}

}  // namespace orb
