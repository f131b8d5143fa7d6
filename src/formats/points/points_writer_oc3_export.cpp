#include "formats/points/points_writer_oc3_export.h"

#include <algorithm>
#include <sstream>
#include <vector>

#include "dense/storage/dense_cloud.h"
#include "dense/storage/dense_reader.h"
#include "dense/storage/dense_tile_format.h"
#include "formats/zip/zip_writer.h"

namespace orb {

namespace {

// What the export keeps of a dense cloud: the class set, the crop region (internal
// coordinates) and the bounds (output coordinates), applied to nodes by their boxes and to
// points one by one.
class Oc3Filter {
  public:
    Oc3Filter(const PointsWriter& writer, const Matrix4x4& cloudMatrix)
        : writer_(writer), cloudMatrix_(cloudMatrix) {
        crop_ = writer.region.size.x != 0 || writer.region.size.y != 0 || writer.region.size.z != 0;
        const Box3& b = writer.bounds;
        limit_ = b[0] <= b[3] && b[1] <= b[4] && b[2] <= b[5];
        if (limit_) {
            limitRegion_ = writer.boundsRegion();
        }
        if (!writer.classes.empty()) {
            classMask_.assign(DenseTree::kClassMask + 1, 0);
            for (std::int32_t k : writer.classes) {
                if (k >= 0 && k <= DenseTree::kClassMask) {
                    classMask_[static_cast<std::size_t>(k)] = 1;
                }
            }
        }
    }

    // The node's cube may hold kept points (boxes nest: a subtree outside is outside).
    bool mayKeep(const DenseTree::NodeCursor& cube) const {
        Region box;
        for (int a = 0; a < 3; ++a) {
            box.center[a] = (cube.minimum[a] + cube.maximum[a]) / 2;
            box.size[a] = cube.maximum[a] - cube.minimum[a];
        }
        box.applyTransform(cloudMatrix_);
        return (!crop_ || writer_.region.intersects(box)) &&
               (!limit_ || limitRegion_.intersects(box));
    }

    bool keeps(const DenseTree::NodeCursor& cube, const DenseTree::Point& p) const {
        if (p.isRemoved() ||
            (!classMask_.empty() && classMask_[static_cast<std::size_t>(p.pointClass())] == 0)) {
            return false;
        }
        if (!crop_ && !limit_) {
            return true;
        }
        const vector3<double> stored = DenseTree::pointPosition(cube, p);
        double h[4];
        for (int r = 0; r < 4; ++r) {
            h[r] = cloudMatrix_(r, 0) * stored.x + cloudMatrix_(r, 1) * stored.y +
                   cloudMatrix_(r, 2) * stored.z + cloudMatrix_(r, 3);
        }
        const vector3<double> internal{h[0] / h[3], h[1] / h[3], h[2] / h[3]};
        if (crop_ && !writer_.region.contains(internal)) {
            return false;
        }
        if (limit_) {
            const vector3<double> out = writer_.transform.transformPoint(internal);
            for (int a = 0; a < 3; ++a) {
                if (out[a] < writer_.bounds[a] || out[a] > writer_.bounds[a + 3]) {
                    return false;
                }
            }
        }
        return true;
    }

  private:
    const PointsWriter& writer_;
    Matrix4x4 cloudMatrix_;
    bool crop_ = false;
    bool limit_ = false;
    Region limitRegion_;
    std::vector<std::uint8_t> classMask_;
};

// The kept points of a node, with bits 6 and 7 of the class byte cleared.
void keptPoints(const Oc3Filter& filter, const DenseTree::NodeData& data,
                DenseTree::NodeData& out) {
    out.cursor = data.cursor;
    out.storage.clear();
    for (std::uint64_t i = 0; i < data.count; ++i) {
        DenseTree::Point p = data.points[i];
        if (filter.keeps(data.cursor, p)) {
            p.classByte &= DenseTree::kClassMask;
            out.storage.push_back(p);
        }
    }
    out.adoptStorage();
}

}  // namespace

bool PointsWriterOC3Export::writeDenseCloud(DenseCloud* cloud, const std::string& path,
                                            const ProgressCallback& progress) {
    if (cloud == nullptr || !file_.open(path)) {
        return false;
    }
    // Whatever ends the write early (a failed write, the reader's exception) removes the file;
    // after a commit there is nothing left to remove.
    struct Discard {
        StagedFile& file;
        ~Discard() { file.discard(); }
    } discardOnExit{file_};
    return writeCloudToStream(cloud, file_.stream(), progress) && file_.commit();
}

bool PointsWriterOC3Export::writeToArchive(DenseCloud* cloud, ZipWriter& archive,
                                           const std::string& entry,
                                           const ProgressCallback& progress) {
    // The node offsets count from the entry's first byte: the file is made in memory first.
    std::ostringstream buffer(std::ios_base::binary);
    if (cloud == nullptr || !writeCloudToStream(cloud, buffer, progress)) {
        return false;
    }
    const std::string bytes = buffer.str();
    std::ostream& out = archive.beginEntry(entry, true);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return out.good();
}

bool PointsWriterOC3Export::writeCloudToStream(DenseCloud* cloud, std::ostream& out,
                                               const ProgressCallback& progress) {
    DenseReader reader;
    reader.openFromCloud(*cloud);
    const DenseTree::Index& source = reader.index();
    const Oc3Filter filter(*this, cloud->transform());

    // Pass 1: the source nodes in pre-order with their cubes, whether each subtree keeps a point,
    // and the bounds of the kept points.
    std::vector<DenseTree::NodeCursor> order;
    std::vector<std::int32_t> parentInOrder;
    std::vector<std::uint8_t> keeps;
    Box3 kept = emptyBox();
    DenseTree::NodeData data;
    DenseTree::NodeData filtered;
    if (!source.nodes.empty()) {
        std::vector<std::pair<DenseTree::NodeCursor, std::int32_t>> stack;
        stack.emplace_back(reader.nodeCube(0), -1);
        std::vector<std::uint8_t> visited(source.nodes.size(), 0);
        while (!stack.empty()) {
            const auto [cursor, parent] = stack.back();
            stack.pop_back();
            const auto node = static_cast<std::size_t>(cursor.node);
            // Each node once, whatever a damaged table claims.
            if (node >= source.nodes.size() || visited[node] || !filter.mayKeep(cursor)) {
                continue;
            }
            visited[node] = 1;
            reader.readNode(cursor, data);
            keptPoints(filter, data, filtered);
            for (std::uint64_t i = 0; i < filtered.count; ++i) {
                addToBox(kept, DenseTree::pointPosition(filtered.cursor, filtered.points[i]));
            }
            order.push_back(cursor);
            parentInOrder.push_back(parent);
            keeps.push_back(filtered.count != 0 ? 1 : 0);
            const auto self = static_cast<std::int32_t>(order.size() - 1);
            for (int s = 7; s >= 0; --s) {
                if (source.nodes[node].child[s] >= 0) {
                    stack.emplace_back(DenseTree::childCursor(source, cursor, s), self);
                }
            }
            progress.setProgress(30.0 * static_cast<double>(order.size()) /
                                 static_cast<double>(source.nodes.size()));
        }
        // Children follow their parents in pre-order: one backward sweep carries the flags up.
        for (std::size_t k = order.size(); k-- > 1;) {
            if (keeps[k] && parentInOrder[k] >= 0) {
                keeps[static_cast<std::size_t>(parentInOrder[k])] = 1;
            }
        }
    }

    // The pruned tree in pre-order: output node k copies order[pruned[k]].
    DenseOctree octree;
    DenseTree::Index& index = octree.index();
    std::copy(source.rootOrigin, source.rootOrigin + 3, index.rootOrigin);
    std::copy(source.rootSize, source.rootSize + 3, index.rootSize);
    index.levels = source.levels;
    index.bounds = kept;
    std::vector<std::size_t> pruned;
    std::vector<std::int32_t> outputOf(order.size(), -1);
    for (std::size_t k = 0; k < order.size(); ++k) {
        if (!keeps[k]) {
            continue;
        }
        const std::int32_t parent =
            parentInOrder[k] >= 0 ? outputOf[static_cast<std::size_t>(parentInOrder[k])] : -1;
        if (parentInOrder[k] >= 0 && parent < 0) {
            continue;  // under a pruned node: cannot happen once flags are carried up
        }
        const auto self = static_cast<std::int32_t>(index.nodes.size());
        outputOf[k] = self;
        DenseTree::Node node;
        node.parent = parent;
        index.nodes.push_back(node);
        if (parent >= 0) {
            index.nodes[static_cast<std::size_t>(parent)].child[order[k].slot] = self;
        }
        pruned.push_back(k);
    }
    index.offsets.assign(index.nodes.size(), 0);
    index.sizes.assign(index.nodes.size(), 0);

    const Matrix4x4 fileTransform = transform.matrix() * cloud->transform();
    octree.setTransform(fileTransform);
    CoordinateSystem local;
    (void)local.init("LOCAL");  // the built-in local system is always known
    octree.setCoordinateSystem(transform.isGeoreferenced() ? transform.crs() : local);

    if (!writeOc3Header(out)) {
        return false;
    }
    std::vector<std::uint8_t> planes;
    for (std::size_t n = 0; n < pruned.size(); ++n) {
        reader.readNode(order[pruned[n]], data);
        keptPoints(filter, data, filtered);
        const std::streampos start = out.tellp();
        if (start < 0 || !writeOc3NodePoints(filtered, out, planes)) {
            return false;
        }
        index.offsets[n] = static_cast<std::uint64_t>(start);
        index.sizes[n] =
            static_cast<std::uint32_t>(static_cast<std::uint64_t>(out.tellp() - start));
        progress.setProgress(30.0 + 70.0 * static_cast<double>(n + 1) /
                                        static_cast<double>(pruned.size()));
    }
    return writeOc3Index(octree, out);
}

}  // namespace orb
