#include "dense/building/ground_classification.h"

#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>
#include <vector>

#include "crs/coordinate_system.h"
#include "dense/building/internal/stage_timer.h"
#include "dense/storage/dense_cloud.h"
#include "dense/storage/dense_editor.h"
#include "document/model/chunk.h"
#include "document/model/frame_base.h"
#include "document/model/region.h"
#include "document/photos/meta_data.h"
#include "foundation/exceptions.h"
#include "foundation/log.h"

namespace orb {

namespace {

using Vec3d = vector3<double>;

struct WorkingFrame {
    Matrix3x3 rotation;
    double scale = 0;
};

WorkingFrame workingFrame(const DenseCloud& cloud, const Chunk& chunk) {
    const Matrix4x4& t = cloud.transform();
    const Matrix3x3 own = rotationPart(t);
    const ChunkTransform ct = chunk.frameBase()->transform();
    WorkingFrame w;
    w.rotation = own;
    if (ct.isComplete()) {
        const CoordinateSystem crs = chunk.frameBase()->crs();
        if (crs.isValid()) {
            const Matrix4x4 m = ct.matrix();
            const Vec3d origin = Vec3d(m(0, 3), m(1, 3), m(2, 3)) / m(3, 3);
            w.rotation = rotationPart(crs.localframe(origin) * m) * own;
        } else {
            w.rotation = ct.rotation() * own;
        }
    }
    double s = 0;
    for (int r = 0; r < 3; ++r) {
        for (int k = 0; k < 3; ++k) {
            s += t(r, k) * t(r, k);
        }
    }
    w.scale = ct.scale() * (s / 3 > 0 ? std::sqrt(s / 3) : 0.0);
    return w;
}

// The node numbers in depth-first pre-order, children in ascending slot order.
std::vector<std::int32_t> preorder(const DenseTree::Index& index) {
    std::vector<std::int32_t> order;
    if (index.nodes.empty()) {
        return order;
    }
    std::vector<std::int32_t> stack = {0};
    while (!stack.empty()) {
        const std::int32_t n = stack.back();
        stack.pop_back();
        order.push_back(n);
        for (int k = 7; k >= 0; --k) {
            const std::int32_t child = index.nodes[std::size_t(n)].child[k];
            if (child >= 0 && std::size_t(child) < index.nodes.size()) {
                stack.push_back(child);
            }
        }
    }
    return order;
}

bool hasChildren(const DenseTree::Index& index, std::int32_t n) {
    for (std::int32_t child : index.nodes[std::size_t(n)].child) {
        if (child >= 0) {
            return true;
        }
    }
    return false;
}

// What reading leaves: per point its class byte, per node its first point and count.
struct ReadPoints {
    std::vector<std::uint8_t> classes;
    std::vector<std::uint64_t> first;
    std::vector<std::uint64_t> count;
};

ReadPoints readPoints(DenseEditor& editor, const std::vector<std::int32_t>& order,
                      const Matrix3x3& r, GroundClassifier& c, const ProgressCallback& progress) {
    const DenseTree::Index& index = editor.index();
    ReadPoints read;
    read.first.assign(index.nodes.size(), 0);
    read.count.assign(index.nodes.size(), 0);
    DenseTree::NodeData data;
    for (std::int32_t n : order) {
        const DenseTree::NodeCursor cursor = editor.nodeCube(n);
        editor.readNode(cursor, data);
        read.first[std::size_t(n)] = c.positions.size();
        read.count[std::size_t(n)] = data.count;
        const bool inner = hasChildren(index, n);
        for (std::uint64_t i = 0; i < data.count; ++i) {
            const DenseTree::Point& p = data.points[i];
            const Vec3d x = DenseTree::pointPosition(cursor, p);
            const Vec3d w = r * x;
            c.positions.push_back(vector3<float>(float(w.x), float(w.y), float(w.z)));
            c.states.push_back(inner || p.isRemoved() ? kGroundSettled : kGroundCandidate);
            read.classes.push_back(p.classByte);
        }
        progress.checkAborted();
    }
    return read;
}

}  // namespace

GroundBand groundBand(const GroundClassifier& c, std::uint8_t classByte, float dz, float maxDist) {
    if ((classByte & DenseTree::kRemovedBit) != 0 ||
        (c.cls_from >= 0 && std::int32_t(classByte) != c.cls_from) || !(dz < maxDist)) {
        return GroundBand::none;
    }
    if (dz >= -maxDist) {
        return c.cls_to_ground < 0 ? GroundBand::none : GroundBand::ground;
    }
    return c.cls_to_low < 0 ? GroundBand::none : GroundBand::low;
}

namespace {

// Step of the ground band: classes of points inside the surface's triangles.
void classifyBand(const GroundClassifier& c, const GroundTriangulation& surface, float maxDist,
                  std::vector<std::uint8_t>& classes) {
    std::uint64_t low = 0;
    std::uint64_t ground = 0;
    const auto& v = surface.vertices();
    for (const GroundTriangle& t : surface.triangles()) {
        if (t.v[0] < 0 || t.v[1] < 0 || t.v[2] < 0) {
            continue;
        }
        const vector3<float>& A = v[std::size_t(t.v[0])];
        const vector3<float>& B = v[std::size_t(t.v[1])];
        const vector3<float>& C = v[std::size_t(t.v[2])];
        const float D = (B.x - A.x) * (C.y - A.y) - (B.y - A.y) * (C.x - A.x);
        const float a = ((C.y - A.y) * (B.z - A.z) - (B.y - A.y) * (C.z - A.z)) / D;
        const float b = ((B.x - A.x) * (C.z - A.z) - (B.z - A.z) * (C.x - A.x)) / D;
        const float d = A.z - a * A.x - b * A.y;
        const auto cross = [](const vector3<float>& u0, const vector3<float>& u1,
                              const vector3<float>& p) {
            return (double(u1.x) - u0.x) * (double(p.y) - u0.y) -
                   (double(u1.y) - u0.y) * (double(p.x) - u0.x);
        };
        c.tree.forEachInRect(
            std::min({A.x, B.x, C.x}), std::min({A.y, B.y, C.y}), std::max({A.x, B.x, C.x}),
            std::max({A.y, B.y, C.y}), [&](std::uint32_t i) {
                const vector3<float>& p = c.positions[i];
                if (cross(A, B, p) < -1e-6 || cross(B, C, p) < -1e-6 || cross(C, A, p) < -1e-6) {
                    return;
                }
                const float dz = p.z - (a * p.x + b * p.y + d);
                const GroundBand band = groundBand(c, classes[i], dz, maxDist);
                if (band != GroundBand::none) {
                    classes[i] =
                        std::uint8_t(band == GroundBand::ground ? c.cls_to_ground : c.cls_to_low);
                    ++(band == GroundBand::ground ? ground : low);
                }
            });
    }
    if (low != 0) {
        logOut() << "classified " << low << " low points" << std::endl;
    }
    if (ground != 0) {
        logOut() << "classified " << ground << " ground points" << std::endl;
    }
}

// The classes an inner node takes from child `slot`: per 4 x 4 x 4 block of the node's octant,
// the smallest class of the child's valid points there.
void inheritClasses(DenseEditor& editor, std::int32_t child, int slot, DenseTree::NodeData& node) {
    std::vector<std::int32_t> grid(32 * 32 * 32, -1);
    DenseTree::NodeData data;
    editor.readNode(editor.nodeCube(child), data);
    for (std::uint64_t i = 0; i < data.count; ++i) {
        const DenseTree::Point& p = data.points[i];
        if (p.isRemoved()) {
            continue;
        }
        std::int32_t& cell = grid[std::size_t((p.position[2] / 8) * 1024 +
                                              (p.position[1] / 8) * 32 + p.position[0] / 8)];
        const std::int32_t cls = p.pointClass();
        cell = cell < 0 ? cls : std::min(cell, cls);
    }
    const int x0 = 128 * (slot & 1);
    const int y0 = 128 * ((slot >> 1) & 1);
    const int z0 = 128 * ((slot >> 2) & 1);
    for (DenseTree::Point& p : node.storage) {
        const int x = p.position[0];
        const int y = p.position[1];
        const int z = p.position[2];
        if (p.isRemoved() || x < x0 || x > x0 + 127 || y < y0 || y > y0 + 127 || z < z0 ||
            z > z0 + 127) {
            continue;
        }
        const std::int32_t cell =
            grid[std::size_t((((z - z0) / 4) * 32 + (y - y0) / 4) * 32 + (x - x0) / 4)];
        if (cell >= 0) {
            p.classByte = std::uint8_t((p.classByte & 0xC0) | cell);
        }
    }
}

// Writes the nodes from the last of `order` to the first; `touched` counts the nodes whose
// write began (a failed write may leave its record half written).
void writeBack(DenseEditor& editor, const std::vector<std::int32_t>& order, const ReadPoints& read,
               const ProgressCallback& progress, std::size_t& touched) {
    const DenseTree::Index& index = editor.index();
    DenseTree::NodeData node;
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
        const std::int32_t n = *it;
        const DenseTree::NodeCursor cursor = editor.nodeCube(n);
        editor.readNode(cursor, node);
        if (node.count != read.count[std::size_t(n)]) {
            throw std::runtime_error("Wrong point count");
        }
        if (node.storage.size() != node.count) {
            node.storage.assign(node.points, node.points + node.count);
        }
        node.adoptStorage();
        if (hasChildren(index, n)) {
            for (int slot = 0; slot < 8; ++slot) {
                const std::int32_t child = index.nodes[std::size_t(n)].child[slot];
                if (child >= 0) {
                    inheritClasses(editor, child, slot, node);
                }
            }
        } else {
            const std::uint64_t first = read.first[std::size_t(n)];
            for (std::uint64_t k = 0; k < node.count; ++k) {
                node.storage[k].classByte = read.classes[first + k];
            }
        }
        ++touched;
        editor.writeNode(cursor, node);
        progress.checkAborted();
    }
}

// Puts the class bytes as read (`before`, numbered as `read`) back into the last `touched` nodes
// of `order`, through an editor of its own. A failure here is logged, not thrown, so that the
// classification's own error reaches the caller. Returns whether every node was put back.
bool putBack(DenseCloud& cloud, const std::vector<std::int32_t>& order, const ReadPoints& read,
             const std::vector<std::uint8_t>& before, std::size_t touched) {
    try {
        DenseEditor editor;
        editor.open(cloud);
        DenseTree::NodeData node;
        for (std::size_t k = 0; k < touched && k < order.size(); ++k) {
            const std::int32_t n = order[order.size() - 1 - k];
            const DenseTree::NodeCursor cursor = editor.nodeCube(n);
            editor.readNode(cursor, node);
            const std::uint64_t first = read.first[std::size_t(n)];
            if (node.count != read.count[std::size_t(n)]) {
                throw std::runtime_error("Wrong point count");
            }
            for (std::uint64_t i = 0; i < node.count; ++i) {
                node.storage[i].classByte = before[first + i];
            }
            editor.writeNode(cursor, node);
        }
        editor.close();
        return true;
    } catch (const std::exception& e) {
        logErr() << "Ground classification could not be taken back: " << e.what() << std::endl;
        return false;
    }
}

// What lies between reading and writing back: the cover filter, the planar tree, the surface and
// the ground band over `read.classes`.
void estimateAndClassify(GroundClassifier& c, const DenseCloud& cloud, ReadPoints& read,
                         const ProgressCallback& progress) {
    markCoveredPoints(c);
    progress.setProgress(7);
    internal::StageTimer timer;
    logOut() << "initializing... " << std::flush;
    std::vector<vector2<float>> xy(c.positions.size());
    for (std::size_t i = 0; i < xy.size(); ++i) {
        xy[i] = vector2<float>(c.positions[i].x, c.positions[i].y);
    }
    c.tree.build(xy, 16, 64);
    std::vector<vector2<float>>().swap(xy);
    logOut() << "done in " << timer.seconds() << " sec" << std::endl;
    progress.setProgress(9);
    GroundTriangulation surface;
    buildInitialSurface(c, surface, float(c.cell_size / c.scale));
    progress.setProgress(10);
    SurfaceLimits limits;
    limits.tanA = float(std::tan(M_PI * c.max_angle / 180.0));
    limits.maxDist = float(c.max_distance / c.scale);
    const auto meta = cloud.meta();
    limits.spacing = meta && meta->contains("dense_cloud/resolution")
                         ? 4.0f * stringToFloat(meta->value("dense_cloud/resolution"))
                         : 0.0f;
    std::vector<std::int32_t> choice;
    densifySurface(c, surface, limits, choice, progress);
    classifyBand(c, surface, limits.maxDist, read.classes);
}

}  // namespace

void classifyGroundPoints(GroundClassifier& c, DenseCloud* cloud,
                          const ProgressCallback& progress) {
    if (!cloud) {
        throw null_dense_cloud();
    }
    const std::shared_ptr<Chunk> chunk = cloud->chunk();
    if (!chunk) {
        throw null_chunk();
    }
    // A class lives in the six low bits; a larger target would set the removed bit or bit 6.
    if (c.cls_to_ground >= 64 || c.cls_to_low >= 64) {
        throw std::runtime_error("Invalid target class");
    }
    const WorkingFrame frame = workingFrame(*cloud, *chunk);
    c.scale = frame.scale;
    if (c.scale == 0) {
        throw std::runtime_error("Zero scale");
    }
    // A tile edited in a working copy this call made gives it up on failure: the tile is then
    // exactly as before. Otherwise (bytes or an octree in memory, or edits not saved yet) the
    // nodes written are put back byte by byte.
    const std::shared_ptr<DenseCloud::Tile> tile = cloud->firstTile();
    const bool ownWorkingCopy = tile && !tile->path.empty() && tile->workingPath.empty();
    auto editor = std::make_shared<DenseEditor>();
    ReadPoints read;
    std::vector<std::int32_t> order;
    std::vector<std::uint8_t> before;
    std::size_t touched = 0;
    try {
        editor->open(*cloud);
        c.positions.clear();
        c.states.clear();
        order = preorder(editor->index());
        read = readPoints(*editor, order, frame.rotation, c, progress);
        progress.setProgress(5);
        if (c.positions.size() > std::numeric_limits<std::uint32_t>::max()) {
            throw std::runtime_error("Index overflow");
        }
        if (c.positions.empty()) {
            // Nothing to classify: no surface can be estimated.
            editor->close();
            editor.reset();
            if (ownWorkingCopy) {
                discardWorkingCopy(*tile);
            }
            return;
        }
        before = read.classes;
        estimateAndClassify(c, *cloud, read, progress);
        writeBack(*editor, order, read, progress, touched);
        editor->close();
        cloud->updateStatistics(ProgressCallback());
    } catch (...) {
        editor.reset();  // its file is closed before anything is put back
        if (ownWorkingCopy) {
            discardWorkingCopy(*tile);
        } else if (touched != 0 && !putBack(*cloud, order, read, before, touched)) {
            // Neither the classification nor the cloud before it: the history describes
            // neither, and the working copy holds what is there.
            cloud->clearHistory();
            cloud->setModified(true);
            cloud->notifyModified();
        }
        throw;
    }
    // The records of earlier edits hold the classes before this change: undoing one would write
    // them over it. The classification keeps no record of its own, so the history goes.
    cloud->clearHistory();
    cloud->setModified(true);
    cloud->notifyModified();
}

}  // namespace orb
