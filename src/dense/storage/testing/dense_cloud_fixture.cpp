/*
 * Wraps an octree, node file bytes or a path in a tile, puts tiles into clouds, and reads either
 * back as a flat list of nodes. The forms are linked by tileBytes, which reads a tile through a
 * DenseReader and writes it with PointsWriterOC3, so that its result can feed bytesTile. The
 * readAllNodes overloads differ only in how they open the reader; both lists come from readAll,
 * and sameNodes compares them in order.
 */
#include "dense/storage/testing/dense_cloud_fixture.h"

#include <cstring>
#include <sstream>
#include <stdexcept>

#include "dense/storage/dense_reader.h"
#include "dense/storage/points_writer_oc3.h"

namespace orb::testing {

std::shared_ptr<DenseCloud::Tile> pointsTile(const DensePoints& points) {
    auto tile = std::make_shared<DenseCloud::Tile>();
    tile->points = std::make_shared<DensePoints>(points);
    return tile;
}

std::string tileBytes(const std::shared_ptr<DenseCloud::Tile>& tile) {
    DenseReader reader;
    reader.openTile(tile);
    std::ostringstream out(std::ios_base::binary);
    PointsWriterOC3 writer;
    // The writer keeps its default of not dropping points, so records marked removed are still in
    // the bytes.
    if (!writer.writeStream(&reader, out, ProgressCallback())) {
        throw std::runtime_error("tile not written");
    }
    return out.str();
}

std::shared_ptr<DenseCloud::Tile> bytesTile(const std::string& bytes) {
    auto tile = std::make_shared<DenseCloud::Tile>();
    tile->data = bytes;
    return tile;
}

std::shared_ptr<DenseCloud::Tile> fileTile(const std::string& path) {
    auto tile = std::make_shared<DenseCloud::Tile>();
    tile->path = path;
    return tile;
}

std::shared_ptr<DenseCloud> cloudWith(const std::shared_ptr<DenseCloud::Tile>& tile) {
    auto cloud = std::make_shared<DenseCloud>();
    cloud->addTile(tile);
    return cloud;
}

std::shared_ptr<DenseCloud> loadedCloud(const std::string& archive) {
    auto cloud = std::make_shared<DenseCloud>(archive);
    if (!cloud->load()) {
        throw std::runtime_error("not loaded: " + archive);
    }
    return cloud;
}

bool sameCounters(const DenseCloud& a, const DenseCloud& b) {
    return a.pointCount() == b.pointCount() && a.totalCount() == b.totalCount() &&
           a.classCounts() == b.classCounts();
}

RenderView topView() {
    RenderView view;
    view.width = 800;
    view.height = 800;
    // The pose has no rotation, so world x and y run along window x and y, and the camera at
    // height 20 looks down -z. World (4, 2) lands on pixel (400, 200) whatever its height.
    view.pose(2, 3) = 20;
    view.left = 0;
    view.right = 8;
    view.bottom = 0;
    view.top = 8;
    view.nearPlane = 0.1;
    view.perspective = false;
    return view;
}

namespace {

std::vector<ReadNode> readAll(DenseReader& reader) {
    std::vector<ReadNode> out;
    const DenseTree::Index& index = reader.index();
    // The walk starts from node 0, which an empty node table does not have.
    if (index.nodes.empty()) {
        return out;
    }
    std::vector<DenseTree::NodeCursor> stack{reader.nodeCube(0)};
    DenseTree::NodeData data;
    while (!stack.empty()) {
        const DenseTree::NodeCursor cursor = stack.back();
        stack.pop_back();
        reader.readNode(cursor, data);
        // The points are copied out because the next readNode reuses data.
        out.push_back(
            {cursor, std::vector<DenseTree::Point>(data.points, data.points + data.count)});
        for (int s = 7; s >= 0; --s) {
            if (index.nodes[static_cast<std::size_t>(cursor.node)].child[s] >= 0) {
                stack.push_back(DenseTree::childCursor(index, cursor, s));
            }
        }
    }
    return out;
}

}  // namespace

std::vector<ReadNode> readAllNodes(const std::shared_ptr<DenseCloud::Tile>& tile) {
    DenseReader reader;
    reader.openTile(tile);
    return readAll(reader);
}

std::vector<ReadNode> readAllNodes(const std::shared_ptr<DenseCloud>& cloud) {
    DenseReader reader;
    reader.open(cloud);
    return readAll(reader);
}

bool sameNodes(const std::vector<ReadNode>& a, const std::vector<ReadNode>& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto& x = a[i];
        const auto& y = b[i];
        // The counts are compared first so that memcmp stays within both arrays, and empty nodes
        // skip it because data() may then be null. Node numbers are not compared: tiles that
        // number their nodes differently are still equal if cubes and points agree in pre-order.
        // Bytes must match exactly, without a rounding tolerance.
        if (x.points.size() != y.points.size() ||
            std::memcmp(x.cursor.minimum, y.cursor.minimum, sizeof(x.cursor.minimum)) != 0 ||
            std::memcmp(x.cursor.maximum, y.cursor.maximum, sizeof(x.cursor.maximum)) != 0 ||
            (!x.points.empty() && std::memcmp(x.points.data(), y.points.data(),
                                              x.points.size() * sizeof(DenseTree::Point)) != 0)) {
            return false;
        }
    }
    return true;
}

}  // namespace orb::testing
