// The chunk's default region from its tie points, and the chunk's world bounding box.

#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"

namespace orb {

namespace {

// Region of zero size: the point cloud's robust (10th to 90th percentile) bounds.
const Region kNoRegion{Matrix3x3::identity(), {}, {}};

// Extends the box on both sides of each axis by a * extent + b * mean extent.
Box3 enlarge(const Box3& box, double a, double b) {
    // A box holds its minimum in elements 0 to 2 and its maximum in 3 to 5. The mean term gives a
    // flat axis some thickness: extents 10, 5, 0 with a = 0.3 and b = 0.2 have mean 5, move each
    // side out by 4, 2.5 and 1, and become 18, 10 and 2.
    const double e[3] = {box[3] - box[0], box[4] - box[1], box[5] - box[2]};
    const double m = (e[0] + e[1] + e[2]) / 3;
    Box3 out = box;
    for (int i = 0; i < 3; ++i) {
        const double d = a * e[i] + b * m;
        out[i] -= d;
        out[i + 3] += d;
    }
    return out;
}

// Divides by the homogeneous coordinate w, which is 1 for a matrix whose last row is 0, 0, 0, 1.
vector3<double> mapPoint(const Matrix4x4& m, const vector3<double>& p) {
    const double w = m(3, 0) * p.x + m(3, 1) * p.y + m(3, 2) * p.z + m(3, 3);
    return transformPoint(m, p) / w;
}

}  // namespace

void Chunk::resetRegion() {
    auto frame = currentFrame();
    auto points = frame ? frame->pointCloud<PointCloudSlot>() : nullptr;
    if (!points) {
        clearRegion();
        return;
    }
    const Box3 b0 = points->bounds(Matrix4x4::identity(), kNoRegion);
    if (isEmptyBox(b0)) {
        clearRegion();
        return;
    }
    // The percentile bounds cut off the outer points, so the box is widened before the principal
    // axes are taken from it.
    const Box3 b1 = enlarge(b0, 0.5, 0.5);
    const ChunkTransform t = frameBase_->transform();
    const bool georeferenced = t.isComplete();
    vector3<double> up(0, 0, 1);
    if (georeferenced) {
        const vector3<double> c((b1[0] + b1[3]) / 2, (b1[1] + b1[4]) / 2, (b1[2] + b1[5]) / 2);
        const vector3<double> g = mapPoint(t.matrix(), c);
        // The third row of the local frame's rotation is the up direction in world coordinates.
        // Multiplying by the transpose of the chunk's rotation, which is its inverse, brings it
        // into chunk coordinates, where the points are.
        const Matrix3x3 l = rotationPart(frameBase_->crs().localframe(g));
        const vector3<double> u(l(2, 0), l(2, 1), l(2, 2));
        const Matrix3x3 r = t.rotation();
        up = {r(0, 0) * u.x + r(1, 0) * u.y + r(2, 0) * u.z,
              r(0, 1) * u.x + r(1, 1) * u.y + r(2, 1) * u.z,
              r(0, 2) * u.x + r(1, 2) * u.y + r(2, 2) * u.z};
    }
    auto axes = points->principalAxes(b1, up, georeferenced);
    bool flip = false;
    if (georeferenced) {
        flip = axes[2].dot(up) < 0;
    } else {
        // Without a complete transform the cameras decide: the third axis is turned against the
        // sum of their z axes. Dot products 0.9, 0.8 and -0.1 sum to 1.6, so it flips; with no
        // aligned camera the sum stays 0 and nothing flips.
        double sum = 0;
        for (const auto& c : cameras()) {
            if (c->hasTransform()) {
                const Matrix4x4 m = c->storedTransform();
                sum += axes[2].dot(vector3<double>(m(0, 2), m(1, 2), m(2, 2)));
            }
        }
        flip = sum > 0;
    }
    if (flip) {
        // Negating two axes together keeps the handedness, so the matrix built from them remains a
        // rotation if it was one.
        axes[1] = -axes[1];
        axes[2] = -axes[2];
    }
    Matrix4x4 rows;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            rows(i, j) = axes[i][j];
        }
    }
    rows(3, 3) = 1;
    // With the axes as matrix rows, these bounds are measured along the axes, not in chunk
    // coordinates.
    const Box3 b2 = points->bounds(rows, kNoRegion);
    if (isEmptyBox(b2)) {
        clearRegion();
        return;
    }
    const Box3 b3 = enlarge(b2, 0.3, 0.2);
    Region region;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            region.rot(i, j) = axes[j][i];  // columns a1, a2, a3
        }
    }
    region.size = {b3[3] - b3[0], b3[4] - b3[1], b3[5] - b3[2]};
    const vector3<double> local((b3[0] + b3[3]) / 2, (b3[1] + b3[4]) / 2, (b3[2] + b3[5]) / 2);
    // The box centre is still in axis coordinates; the rotation, with the axes as columns, takes
    // it back to the chunk's.
    region.center = region.rot * local;
    setRegion(region);
}

Box3 Chunk::boundingBox() const {
    Box3 box = emptyBox();
    const Matrix4x4 t = frameBase_->transform().matrix();
    const CoordinateSystem crs = frameBase_->crs();
    const Region region = frameBase_->region();
    // A region of size zero on all axes counts as unset and adds nothing.
    if (region.size.x != 0 || region.size.y != 0 || region.size.z != 0) {
        for (int k = 0; k < 8; ++k) {
            addToBox(box, mapPoint(t, region.corner(k)));
        }
    }
    for (const auto& c : cameras()) {
        if (c->hasTransform()) {
            addToBox(box, mapPoint(t, c->center(0)));
            // An aligned camera counts by its estimated centre only; its reference location is
            // then ignored.
            continue;
        }
        const CameraReference ref = c->reference();
        if (ref.enabled && ref.hasLocation) {
            addToBox(box, crs.unproject(ref.location));
        }
    }
    // The frames are loaded only when nothing above contributed. If they have no content either,
    // the result is an empty box, which callers must expect.
    if (isEmptyBox(box)) {
        for (const auto& f : frames()) {
            const Box3 b = f->boundingBox();
            if (!isEmptyBox(b)) {
                addBoxToBox(box, b);
            }
        }
    }
    return box;
}

}  // namespace orb
