#include "dense/building/ground_classification.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>
#include <vector>

#include "crs/coordinate_system.h"
#include "dense/building/internal/stage_timer.h"
#include "dense/storage/dense_cloud.h"
#include "dense/storage/dense_cloud_cmd.h"
#include "dense/storage/dense_editor.h"
#include "dense/storage/dense_reader.h"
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

// What reading leaves: per point (numbered across every tile, as the classifier's positions) its
// class byte and position bytes; per tile and node its first point and count.
struct ReadPoints {
    std::vector<std::uint8_t> classes;
    std::vector<std::array<std::uint8_t, 3>> cells;
    struct Tile {
        std::size_t tile = 0;  // the cloud's tile number
        DenseTree::Index index;
        std::vector<std::int32_t> order;  // pre-order
        std::vector<std::uint64_t> first;
        std::vector<std::uint64_t> count;
    };
    std::vector<Tile> tiles;
};

// Reads every tile of the cloud that holds points (a later tile without any has nothing to
// classify), appending to the classifier's positions and states.
ReadPoints readPoints(const std::shared_ptr<DenseCloud>& cloud, const Matrix3x3& r,
                      GroundClassifier& c, const ProgressCallback& progress) {
    ReadPoints read;
    const auto& tiles = cloud->tiles();
    for (std::size_t t = 0; t < tiles.size() || t == 0; ++t) {
        const std::shared_ptr<DenseCloud::Tile> tile = t < tiles.size() ? tiles[t] : nullptr;
        if (t > 0 && (!tile || !tile->holdsPoints())) {
            continue;
        }
        DenseReader reader;
        reader.openTile(tile);
        ReadPoints::Tile part;
        part.tile = t;
        part.index = reader.index();
        part.order = preorder(part.index);
        part.first.assign(part.index.nodes.size(), 0);
        part.count.assign(part.index.nodes.size(), 0);
        DenseTree::NodeData data;
        for (std::int32_t n : part.order) {
            const DenseTree::NodeCursor cursor = reader.nodeCube(n);
            reader.readNode(cursor, data);
            part.first[std::size_t(n)] = c.positions.size();
            part.count[std::size_t(n)] = data.count;
            const bool inner = hasChildren(part.index, n);
            for (std::uint64_t i = 0; i < data.count; ++i) {
                const DenseTree::Point& p = data.points[i];
                const Vec3d x = DenseTree::pointPosition(cursor, p);
                const Vec3d w = r * x;
                c.positions.push_back(vector3<float>(float(w.x), float(w.y), float(w.z)));
                c.states.push_back(inner || p.isRemoved() ? kGroundSettled : kGroundCandidate);
                read.classes.push_back(p.classByte);
                read.cells.push_back({p.position[0], p.position[1], p.position[2]});
            }
            progress.checkAborted();
        }
        read.tiles.push_back(std::move(part));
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

// Step of the ground band: classes of points inside the surface's triangles. A point on an edge
// or a corner lies in several triangles and an inner node's point repeats a leaf's: the counts
// logged are of distinct leaf points, each in the band it took last.
void classifyBand(const GroundClassifier& c, const GroundTriangulation& surface, float maxDist,
                  const ReadPoints& read, std::vector<std::uint8_t>& classes) {
    std::vector<GroundBand> taken(classes.size(), GroundBand::none);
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
                    taken[i] = band;
                }
            });
    }
    std::uint64_t low = 0;
    std::uint64_t ground = 0;
    for (const ReadPoints::Tile& part : read.tiles) {
        for (const std::int32_t n : part.order) {
            if (hasChildren(part.index, n)) {
                continue;  // inner points take their classes from the leaves below
            }
            const std::uint64_t first = part.first[std::size_t(n)];
            for (std::uint64_t i = first; i < first + part.count[std::size_t(n)]; ++i) {
                low += taken[i] == GroundBand::low;
                ground += taken[i] == GroundBand::ground;
            }
        }
    }
    if (low != 0) {
        logOut() << "classified " << low << " low points" << std::endl;
    }
    if (ground != 0) {
        logOut() << "classified " << ground << " ground points" << std::endl;
    }
}

// The classes an inner node's points (first `node`, `count` of them, in `bytes`) take from child
// `slot` (first `child`, `childCount`): per 4 x 4 x 4 block of the node's octant, the smallest
// class of the child's valid points there.
void inheritClasses(const ReadPoints& read, std::vector<std::uint8_t>& bytes, std::uint64_t child,
                    std::uint64_t childCount, int slot, std::uint64_t node, std::uint64_t count) {
    std::vector<std::int32_t> grid(32 * 32 * 32, -1);
    for (std::uint64_t i = child; i < child + childCount; ++i) {
        if ((bytes[i] & DenseTree::kRemovedBit) != 0) {
            continue;
        }
        const auto& q = read.cells[i];
        std::int32_t& cell = grid[std::size_t((q[2] / 8) * 1024 + (q[1] / 8) * 32 + q[0] / 8)];
        const std::int32_t cls = bytes[i] & DenseTree::kClassMask;
        cell = cell < 0 ? cls : std::min(cell, cls);
    }
    const int x0 = 128 * (slot & 1);
    const int y0 = 128 * ((slot >> 1) & 1);
    const int z0 = 128 * ((slot >> 2) & 1);
    for (std::uint64_t i = node; i < node + count; ++i) {
        const auto& q = read.cells[i];
        const int x = q[0];
        const int y = q[1];
        const int z = q[2];
        if ((bytes[i] & DenseTree::kRemovedBit) != 0 || x < x0 || x > x0 + 127 || y < y0 ||
            y > y0 + 127 || z < z0 || z > z0 + 127) {
            continue;
        }
        const std::int32_t cell =
            grid[std::size_t((((z - z0) / 4) * 32 + (y - y0) / 4) * 32 + (x - x0) / 4)];
        if (cell >= 0) {
            bytes[i] = std::uint8_t((bytes[i] & 0xC0) | cell);
        }
    }
}

// The class bytes every point gets: a leaf's from the band, an inner node's from its children
// (children before parents), starting from the bytes as read.
std::vector<std::uint8_t> newClasses(const ReadPoints& read,
                                     const std::vector<std::uint8_t>& before) {
    std::vector<std::uint8_t> bytes = before;
    for (const ReadPoints::Tile& part : read.tiles) {
        for (auto it = part.order.rbegin(); it != part.order.rend(); ++it) {
            const auto n = std::size_t(*it);
            const std::uint64_t first = part.first[n];
            const std::uint64_t count = part.count[n];
            if (!hasChildren(part.index, *it)) {
                std::copy(read.classes.begin() + std::ptrdiff_t(first),
                          read.classes.begin() + std::ptrdiff_t(first + count),
                          bytes.begin() + std::ptrdiff_t(first));
                continue;
            }
            for (int slot = 0; slot < 8; ++slot) {
                const std::int32_t child = part.index.nodes[n].child[slot];
                if (child >= 0) {
                    inheritClasses(read, bytes, part.first[std::size_t(child)],
                                   part.count[std::size_t(child)], slot, first, count);
                }
            }
        }
    }
    return bytes;
}

// The changed points as the runs of an edit record: per tile, per node in pre-order, consecutive
// points that take one byte.
std::vector<DenseCloudCmd::Run> changedRuns(const ReadPoints& read,
                                            const std::vector<std::uint8_t>& before,
                                            const std::vector<std::uint8_t>& after) {
    std::vector<DenseCloudCmd::Run> runs;
    for (const ReadPoints::Tile& part : read.tiles) {
        for (std::int32_t n : part.order) {
            const std::uint64_t first = part.first[std::size_t(n)];
            DenseCloudCmd::Run open;
            for (std::uint64_t k = 0; k < part.count[std::size_t(n)]; ++k) {
                const std::uint64_t i = first + k;
                if (before[i] == after[i]) {
                    continue;
                }
                if (open.count > 0 && open.first + open.count == k && open.previous == after[i]) {
                    ++open.count;
                    continue;
                }
                if (open.count > 0) {
                    runs.push_back(open);
                }
                open = {k, 1, n, after[i], std::int32_t(part.tile)};
            }
            if (open.count > 0) {
                runs.push_back(open);
            }
        }
    }
    return runs;
}

// What the write-back may report: the cancel checks only (the record would set its own status).
class WriteChecks : public ProgressCallback {
  public:
    explicit WriteChecks(const ProgressCallback& parent) : parent_(parent) {}
    void checkAborted() const override { parent_.checkAborted(); }

  private:
    const ProgressCallback& parent_;
};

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
    classifyBand(c, surface, limits.maxDist, read, read.classes);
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
    const std::shared_ptr<DenseCloud> shared = cloud->shared_from_this();
    c.positions.clear();
    c.states.clear();
    ReadPoints read = readPoints(shared, frame.rotation, c, progress);
    progress.setProgress(5);
    if (c.positions.size() > std::numeric_limits<std::uint32_t>::max()) {
        throw std::runtime_error("Index overflow");
    }
    if (c.positions.empty()) {
        return;  // nothing to classify: no surface can be estimated
    }
    const std::vector<std::uint8_t> before = read.classes;
    estimateAndClassify(c, *cloud, read, progress);
    auto record = std::make_shared<DenseCloudCmd>(cloud);
    record->setReplaceClasses(changedRuns(read, before, newClasses(read, before)));
    // A tile edited in a working copy that this call makes gives it up on failure, so that the
    // tile is exactly as before; other tiles get their bytes put back by the record.
    std::vector<std::shared_ptr<DenseCloud::Tile>> ownCopies;
    for (const auto& tile : cloud->tiles()) {
        if (tile && !tile->path.empty() && tile->workingPath.empty()) {
            ownCopies.push_back(tile);
        }
    }
    try {
        // One undoable edit: it writes every tile or, failing, puts back what it wrote.
        cloud->execute(record, WriteChecks(progress));
    } catch (...) {
        for (const auto& tile : ownCopies) {
            discardWorkingCopy(*tile);
        }
        throw;
    }
    progress.setProgress(100);
}

}  // namespace orb
