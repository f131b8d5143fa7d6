#pragma once

// Small geometry shared by the DEM renderer's sources: tile boxes as oriented regions for the
// cameras' visibility tests, box corners, homogeneous points, and the chunk of a camera.

#include <memory>

#include "crs/coordinate_transform.h"
#include "document/model/camera.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "foundation/exceptions.h"
#include "foundation/matrix.h"
#include "foundation/region.h"
#include "foundation/vector.h"

namespace orb::internal {

// The oriented region in chunk-internal coordinates covering a box of the transform's target
// system, linearised at the box centre (what CameraBase::seesBox takes).
inline Region boxRegionThrough(const CoordinateTransform& t, const Box3& box) {
    bbox3<double> b;
    b.min = {box[0], box[1], box[2]};
    b.max = {box[3], box[4], box[5]};
    return t.boxToRegion(b);
}

// Corner k of an axis-aligned box: max x for bit 0, max y for bit 1, max z for bit 2.
inline vector3<double> boxCornerOf(const Box3& box, int k) {
    return {(k & 1) ? box[3] : box[0], (k & 2) ? box[4] : box[1], (k & 4) ? box[5] : box[2]};
}

// M (x, y, z, 1) divided by its fourth coordinate.
inline vector3<double> applyProjective(const Matrix4x4& m, const vector3<double>& p) {
    const double w = m(3, 0) * p.x + m(3, 1) * p.y + m(3, 2) * p.z + m(3, 3);
    return {(m(0, 0) * p.x + m(0, 1) * p.y + m(0, 2) * p.z + m(0, 3)) / w,
            (m(1, 0) * p.x + m(1, 1) * p.y + m(1, 2) * p.z + m(1, 3)) / w,
            (m(2, 0) * p.x + m(2, 1) * p.y + m(2, 2) * p.z + m(2, 3)) / w};
}

// The chunk of the camera's frame. Fails: null_frame, null_chunk.
inline std::shared_ptr<Chunk> chunkOfCamera(const Camera& camera) {
    const std::shared_ptr<Frame> frame = camera.frame();
    if (!frame) {
        throw null_frame();
    }
    std::shared_ptr<Chunk> chunk = frame->chunk();
    if (!chunk) {
        throw null_chunk();
    }
    return chunk;
}

}  // namespace orb::internal
