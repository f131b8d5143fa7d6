#pragma once

// A depth image seen as a surface: projecting points into it, lifting pixels and sub-pixel
// positions to chunk-space points with normals, mapping pixels of a camera sharing its centre into
// it, and 8-bit previews of a depth buffer.
//
// Conventions: depths are camera-space z, 0 marks a hole; pixel (col, row) has its centre at
// (col + 0.5, row + 0.5). For calibration types 0 to 3 the camera matrix is
// K = [[f + b1, b2, W/2 + cx], [0, f, H/2 + cy], [0, 0, 1]] (W, H of the calibration), for other
// types the identity. The transform maps camera to chunk coordinates (row-major, column 3 the
// centre, divided by element [3][3]).
// Threads: free functions; they only read the depth image (except depthImageApplyTransform).

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "dense/building/depth_image.h"
#include "foundation/matrix.h"
#include "foundation/typed_image.h"
#include "foundation/vector.h"

namespace orb {

// Projects a chunk point: (x, y, z) = (p - C) on T's three axes; with z > 0 x and y are divided
// by z; u = W/2 + cx + f x + b1 x + b2 y, v = H/2 + cy + f y. Ignores type and distortion.
vector3<double> depthImageProject(const DepthImage& image, const vector3<double>& point);

// The camera centre: T's fourth column divided by T's bottom-right element.
vector3<double> depthImageCentre(const DepthImage& image);

// T := M x T.
void depthImageApplyTransform(DepthImage& image, const Matrix4x4& m);

// The chunk point of pixel (col, row) and its normal. False outside the image or on a hole. The
// normal is zero unless the four neighbours exist and are all above 0 (so on the border).
[[nodiscard]] bool depthImagePoint(const DepthImage& image, std::int64_t col, std::int64_t row,
                                   vector3<double>& point, vector3<double>& normal);

// Surface sample at a sub-pixel position on the triangulated grid of pixel centres: point and
// unit normal of the triangle holding (x, y). False outside the grid or where no valid triangle
// holds the position.
[[nodiscard]] bool depthImageSample(const DepthImage& image, double x, double y, float point[3],
                                    float normal[3]);

// One sample per position, six floats each (point then normal), zeros where a sample fails;
// `out` is resized to the number of positions.
void depthImageSamples(const DepthImage& image, const std::vector<vector2<double>>& positions,
                       std::vector<std::array<float, 6>>& out);

// Maps pixel positions of another camera with the same centre (transform, calibration) into the
// depth image: rotations only (scale removed), the other camera's Brown distortion removed for
// types 1 to 3 by five fixed-point iterations. `out` gets one position per input.
void mapPixelsToDepthImage(const DepthImage& image, const std::vector<vector2<double>>& pixels,
                           const Matrix4x4& otherTransform, const Calibration& otherCalibration,
                           std::vector<vector2<double>>& out);

// mapPixelsToDepthImage followed by depthImageSamples.
void depthImageSurfacePoints(const DepthImage& image, const std::vector<vector2<double>>& pixels,
                             const Matrix4x4& otherTransform, const Calibration& otherCalibration,
                             std::vector<std::array<float, 6>>& out);

// An 8-bit preview of a depth buffer (rows packed): kind 1 grey, kind 3 RGB colour; inverse depth
// scaled from the farthest (0, blue) to the nearest (255, red) valid depth; pixels equal to
// `invalid` are black. When all valid depths share one inverse they show as nearest.
// Fails: the empty image for another kind, no buffer or a zero size; std::bad_alloc when the
// preview cannot be allocated.
typed_image<unsigned char> depthPreviewImage(const float* depths, std::uint64_t width,
                                             std::uint64_t height, int kind, float invalid);
typed_image<unsigned char> depthPreviewImage(const DepthImage& image, int kind, float invalid);

}  // namespace orb
