#pragma once

// Every pixel of a depth image gets its chunk-space position and a surface normal. The pixel grid
// is read as a mesh: each 2 x 2 quad with at least three valid corners is cut into triangles, and
// a pixel's normal is the normalised sum of the unit normals of the triangles touching it. A pixel
// that belongs to no triangle gets no normal (zero).
//
// Conventions: depths as in dense/building/depth_image.h (0 is a hole, anything else, NaN
// included, is a depth; pixel (x, y) stands for the camera-space point d * unproject(x + 0.5,
// y + 0.5)). The camera transform is camera-to-chunk, row-major 4x4. For a camera looking along +z
// with image x right and y down, normals point towards the camera.
//
// Quad pattern bits, for the quad whose top-left corner is the pixel (TL = (x, y), TR = (x + 1, y),
// BL = (x, y + 1), BR = (x + 1, y + 1)), with the triangles' vertex order:
//   1: TL, BL, TR    2: TL, BR, TR    4: TL, BL, BR    8: TR, BL, BR
//
// Owns: nothing beyond its three settings; outputs go to the caller's vectors.
// Threads: no state; calls on different images may run at once.

#include <cstdint>
#include <vector>

#include "camera/calibration.h"
#include "foundation/matrix.h"
#include "foundation/typed_image.h"

namespace orb {

struct DepthTriangulation {
    // Values kept with the settings record; not read.
    float reserved0 = 0.0f;
    float reserved1 = 0.25f;
    // Triangles are formed only while this is at most 1; above it every normal is zero.
    float triangleLimit = 0.0f;

    // Quad triangles of each pixel: three valid corners give the triangle of the three; four give
    // the split along the diagonal whose depths differ less (9 when |TL - BR| > |TR - BL|, else
    // 6). The last column and row are 0. `patterns` is resized to width * height.
    // Fails: false, leaving `patterns` untouched, when the image has no data.
    [[nodiscard]] bool quadPatterns(const typed_image<float>& depth,
                                    std::vector<std::uint8_t>& patterns) const;

    // Six floats per pixel into `out` (resized to 6 * width * height, row-major pixel order):
    // position x, y, z then unit normal x, y, z; (0, 0, 0) for a hole's position, a zero normal
    // for a pixel without triangle. The ideal pinhole type (0) lifts pixels with its camera matrix
    // and the transform's rotation and translation; every other type through
    // `Calibration::unproject` and the whole transform with its projective division. With
    // `weightedNormals` each normal is scaled by the pixel's confidence weight
    // (depthConfidenceWeights, multi-threaded).
    // Fails: false, leaving `out` untouched, when the image has no data or is not one channel with
    // packed rows.
    [[nodiscard]] bool pointsAndNormals(const typed_image<float>& depth, const Matrix4x4& transform,
                                        const Calibration& calibration, std::vector<float>& out,
                                        bool weightedNormals) const;
};

}  // namespace orb
