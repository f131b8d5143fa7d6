#pragma once

// Test support: tiles and clouds in each of their forms, and their nodes read back whole.

#include <memory>
#include <string>
#include <vector>

#include "dense/storage/dense_cloud.h"
#include "dense/storage/dense_tree.h"
#include "dense/storage/render_view.h"

namespace orb::testing {

// A tile holding the octree.
std::shared_ptr<DenseCloud::Tile> pointsTile(const DensePoints& points);
// The node file bytes of a tile (written through PointsWriterOC3).
std::string tileBytes(const std::shared_ptr<DenseCloud::Tile>& tile);
// A tile holding those bytes in memory.
std::shared_ptr<DenseCloud::Tile> bytesTile(const std::string& bytes);
// A tile naming a file.
std::shared_ptr<DenseCloud::Tile> fileTile(const std::string& path);
// A new empty cloud with one tile.
std::shared_ptr<DenseCloud> cloudWith(const std::shared_ptr<DenseCloud::Tile>& tile);
// The stored cloud of an archive, loaded. Fails: std::runtime_error when it does not load.
std::shared_ptr<DenseCloud> loadedCloud(const std::string& archive);
// Whether two clouds hold the same point counters (total, valid, per class).
bool sameCounters(const DenseCloud& a, const DenseCloud& b);
// The orthographic view from above of the square [0, 8]^2 at 100 pixels per unit.
RenderView topView();

// Every node of a tile in pre-order: its cube and its points, read through a DenseReader.
struct ReadNode {
    DenseTree::NodeCursor cursor;
    std::vector<DenseTree::Point> points;
};
std::vector<ReadNode> readAllNodes(const std::shared_ptr<DenseCloud::Tile>& tile);
// The nodes of a cloud's first tile.
std::vector<ReadNode> readAllNodes(const std::shared_ptr<DenseCloud>& cloud);
// Whether two reads hold the same cubes and the same point bytes.
bool sameNodes(const std::vector<ReadNode>& a, const std::vector<ReadNode>& b);

}  // namespace orb::testing
