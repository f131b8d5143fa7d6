/*
 * Turns either the nodes of a dense tree or the tie points of a point cloud into a pull stream of
 * oriented, coloured points. The dense route walks the tree depth first and holds one node in a
 * buffer at a time; the tie route computes its points in the constructor and later just steps
 * through an array. Both end in the same mapping and box test, and share one read cursor, which
 * counts within the loaded node or within the array. The dense walk prunes by the region as it
 * moves, so the mapping has to be set before the reset that starts the pass.
 */
#include "mesh/generation/poisson_point_stream.h"

#include <cmath>
#include <exception>
#include <limits>

#include "dense/storage/dense_cloud.h"
#include "dense/storage/dense_reader.h"
#include "document/components/point_cloud.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/frame.h"
#include "foundation/log.h"

namespace orb {

PoissonPointStream::PoissonPointStream(DenseReader& reader, std::int32_t level)
    : reader_(&reader), level_(level) {
    // An inverted box, minimum above maximum, contains no value, so acceptPoint refuses every
    // point until setTransform replaces it.
    mapping_.boxMin.fill(std::numeric_limits<float>::max());
    mapping_.boxMax.fill(-std::numeric_limits<float>::max());
    if (const auto cloud = reader.cloud()) {
        const Matrix4x4& t = cloud->transform();
        cloudTransform_ = t;
        double lengths[3];
        for (int j = 0; j < 3; ++j) {
            lengths[j] = std::sqrt(t(0, j) * t(0, j) + t(1, j) * t(1, j) + t(2, j) * t(2, j));
        }
        // One uniform scale stands for the three axes: the root mean square of the column lengths.
        // Lengths 2, 2, 2 give 2; lengths 1, 2, 2 give sqrt(9 / 3), about 1.732.
        const double s = std::sqrt(
            (lengths[0] * lengths[0] + lengths[1] * lengths[1] + lengths[2] * lengths[2]) / 3);
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) {
                // Dividing a column by its length leaves its direction alone; a zero column stays
                // zero instead of dividing by zero.
                const double rc = lengths[j] == 0 ? 0.0 : t(i, j) / lengths[j];
                normalMatrix_(i, j) = rc;
                positionMatrix_(i, j) = s * rc;
            }
            translation_[i] = t(i, 3) / t(3, 3);
        }
        hasCloud_ = true;
    }
    startWalk();
}

PoissonPointStream::PoissonPointStream(const PointCloud& pointCloud) : tieSource_(true) {
    mapping_.boxMin.fill(std::numeric_limits<float>::max());
    mapping_.boxMax.fill(-std::numeric_limits<float>::max());
    const std::shared_ptr<Frame> frame = pointCloud.frame();
    if (!frame) {
        return;
    }
    const auto tracks = pointCloud.tracks();
    const auto points = pointCloud.points();
    if (!tracks || !points) {
        return;
    }
    const std::size_t c = tracks->elements.size();
    std::vector<double> positions(3 * c, 0.0);
    std::vector<double> normals(3 * c, 0.0);
    for (const PointCloud::Point& p : points->elements) {
        // Positions are stored by track id, so the projections below can look them up; ids without
        // a track are dropped before they index the arrays.
        for (int a = 0; p.track_id < c && a < 3; ++a) {
            positions[3 * p.track_id + a] = p.coord[a];
        }
    }
    for (const auto& [key, plane] : pointCloud.projectionKeys()) {
        const std::shared_ptr<Camera> camera = frame->cameraByKey(key);
        if (!camera || !camera->base()->hasTransform(plane)) {
            continue;
        }
        const vector3<double> centre = camera->base()->center(plane);
        const auto projections = pointCloud.projections(key, plane);
        if (!projections) {
            continue;
        }
        for (const PointCloud::Projection& projection : projections->elements) {
            const std::size_t t = projection.track_id;
            if (t >= c) {
                continue;
            }
            const double d[3] = {centre.x - positions[3 * t], centre.y - positions[3 * t + 1],
                                 centre.z - positions[3 * t + 2]};
            const double length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
            // Adds a unit vector towards the camera, so near and far cameras weigh the same. A
            // camera that coincides with the point has no direction and adds nothing.
            for (int a = 0; a < 3 && length >= 1e-20; ++a) {
                normals[3 * t + a] += d[a] / length;
            }
        }
    }
    for (const PointCloud::Point& p : points->elements) {
        if (!p.valid() || p.coord[3] != 1 || p.track_id >= c) {
            continue;
        }
        const std::size_t t = p.track_id;
        const double* n = &normals[3 * t];
        // The sum is normalised here: directions (1, 0, 0) and (0, 1, 0) add to (1, 1, 0) and give
        // about (0.707, 0.707, 0). Opposite directions can cancel, which also yields a zero
        // normal.
        const double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        TiePoint point{};
        for (int a = 0; a < 3; ++a) {
            point.position[a] = float(positions[3 * t + a]);
            point.normal[a] = length < 1e-20 ? 0.0f : float(n[a] / length);
            point.colour[a] = tracks->elements[t].color[a];
        }
        tiePoints_.push_back(point);
    }
}

// Stores the mapping without moving the dense walk: the loaded node and those already skipped were
// chosen with the previous region. Call reset afterwards to choose nodes again from the root.
void PoissonPointStream::setTransform(const Mapping& mapping) {
    mapping_ = mapping;
}

// Consulted for dense points only; tie points carry no class here. With the table {1, 0}, class 1
// is dropped while classes 0 and 5 pass.
void PoissonPointStream::setClassFilter(const std::vector<std::uint8_t>& table) {
    classTable_ = table;
}

void PoissonPointStream::startWalk() {
    stack_.clear();
    buffer_.clear(DenseTree::NodeCursor{});
    cursor_ = 0;
    walking_ = hasCloud_ && reader_ != nullptr && !reader_->index().nodes.empty();
    if (!walking_) {
        return;
    }
    current_ = Entry{DenseTree::nodeCube(reader_->index(), 0), 0};
    seekNode();
}

void PoissonPointStream::reset() {
    cursor_ = 0;
    if (!tieSource_) {
        startWalk();
    }
}

// Compares in chunk space, where the region lies. A cube that merely overlaps the region passes,
// so its points still need the separate test in acceptPoint.
bool PoissonPointStream::nodeInRegion(const DenseTree::NodeCursor& cursor) const {
    Region box;
    for (int a = 0; a < 3; ++a) {
        (&box.center.x)[a] = 0.5 * (cursor.minimum[a] + cursor.maximum[a]);
        (&box.size.x)[a] = cursor.maximum[a] - cursor.minimum[a];
    }
    box.applyTransform(cloudTransform_);  // rotation, RMS scale and projective centre
    return mapping_.region.intersects(box);
}

// The stack holds the ancestors of the current node, the parent on top. With children in slots 2
// and 5, finishing slot 2 moves to 5; finishing 5 makes the parent current, and the search goes on
// among the parent's own siblings. An empty stack means the root is finished.
bool PoissonPointStream::finishNode() {
    const DenseTree::Index& index = reader_->index();
    while (!stack_.empty()) {
        const Entry parent = stack_.back();
        const DenseTree::Node& node = index.nodes[std::size_t(parent.cursor.node)];
        for (int slot = current_.cursor.slot + 1; slot < 8; ++slot) {
            if (node.child[slot] >= 0) {
                current_ =
                    Entry{DenseTree::childCursor(index, parent.cursor, slot), parent.depth + 1};
                return true;
            }
        }
        current_ = parent;
        stack_.pop_back();
    }
    walking_ = false;
    return false;
}

// Descends through first children until it reaches the wanted depth. A node outside the region, or
// one without children above that depth, is finished at once, so a branch that ends early
// contributes no points.
void PoissonPointStream::seekNode() {
    const DenseTree::Index& index = reader_->index();
    while (walking_) {
        if (current_.depth <= level_ && nodeInRegion(current_.cursor)) {
            if (current_.depth == level_) {
                // A failed read must not end the stream: the buffer is emptied, and nextPoint then
                // moves on to the following node.
                try {
                    reader_->readNode(current_.cursor, buffer_);
                } catch (const std::exception& e) {
                    logErr() << "Error: " << e.what() << std::endl;
                    buffer_.clear(current_.cursor);
                }
                return;
            }
            const DenseTree::Node& node = index.nodes[std::size_t(current_.cursor.node)];
            int slot = 0;
            while (slot < 8 && node.child[slot] < 0) {
                ++slot;
            }
            if (slot < 8) {
                stack_.push_back(current_);
                current_ =
                    Entry{DenseTree::childCursor(index, current_.cursor, slot), current_.depth + 1};
                continue;
            }
        }
        (void)finishNode();
    }
}

void PoissonPointStream::nextNode() {
    buffer_.clear(DenseTree::NodeCursor{});
    if (finishNode()) {
        seekNode();
    }
}

bool PoissonPointStream::nextPoint(float position[3], float normal[3], std::uint8_t colour[3]) {
    if (tieSource_) {
        while (cursor_ < tiePoints_.size()) {
            const TiePoint& p = tiePoints_[cursor_++];
            if (acceptPoint(p.position, p.normal, p.colour, position, normal, colour)) {
                return true;
            }
        }
        return false;
    }
    while (walking_) {
        const DenseTree::NodeCursor& cube = buffer_.cursor;
        while (cursor_ < buffer_.count) {
            const DenseTree::Point& p = buffer_.points[cursor_++];
            if (p.isRemoved() || (std::size_t(p.pointClass()) < classTable_.size() &&
                                  classTable_[std::size_t(p.pointClass())] == 0)) {
                continue;
            }
            double local[3];
            float n[3];
            for (int a = 0; a < 3; ++a) {
                // A stored coordinate names one of 256 cells along the cube's edge, and the half
                // step places the point at the cell's centre. In a cube from 0 to 1, 0 becomes
                // about 0.00195 and 255 about 0.99805.
                local[a] = cube.minimum[a] +
                           (cube.maximum[a] - cube.minimum[a]) / 256 * (p.position[a] + 0.5);
                n[a] = float(p.normal[a]) / 127;
            }
            float chunkPosition[3];
            float chunkNormal[3];
            for (int i = 0; i < 3; ++i) {
                double sp = translation_[i];
                double sn = 0;
                for (int j = 0; j < 3; ++j) {
                    sp += positionMatrix_(i, j) * local[j];
                    sn += normalMatrix_(i, j) * n[j];
                }
                chunkPosition[i] = float(sp);
                chunkNormal[i] = float(sn);
            }
            if (acceptPoint(chunkPosition, chunkNormal, p.colour, position, normal, colour)) {
                return true;
            }
        }
        nextNode();
        // The cursor still equals the finished node's count; left there, it would skip the first
        // points of the next node.
        cursor_ = 0;
    }
    return false;
}

bool PoissonPointStream::acceptPoint(const float p[3], const float n[3], const std::uint8_t c[3],
                                     float q[3], float qn[3], std::uint8_t qc[3]) const {
    const float d[3] = {p[0] - mapping_.corner[0], p[1] - mapping_.corner[1],
                        p[2] - mapping_.corner[2]};
    float out[3];
    float outNormal[3];
    for (int i = 0; i < 3; ++i) {
        const float* row = &mapping_.rnT[std::size_t(3 * i)];
        out[i] = mapping_.inverseWidth * (row[0] * d[0] + row[1] * d[1] + row[2] * d[2]);
        outNormal[i] = row[0] * n[0] + row[1] * n[1] + row[2] * n[2];
        // Written as a negated "inside" test so that a NaN coordinate is refused too. The outputs
        // are filled after all three axes pass, so a refused point leaves the caller's arrays
        // untouched.
        if (!(out[i] >= mapping_.boxMin[std::size_t(i)] &&
              out[i] <= mapping_.boxMax[std::size_t(i)])) {
            return false;
        }
    }
    for (int i = 0; i < 3; ++i) {
        q[i] = out[i];
        qn[i] = outNormal[i];
        qc[i] = c[i];
    }
    return true;
}

}  // namespace orb
