/*
 * Turns a depth image into one position and one normal per pixel by treating neighbouring pixels
 * as a small mesh. quadPatterns sorts the 2 x 2 quads into bit masks of triangles through
 * patternOf; pointsAndNormals lifts the pixels with PixelToChunk and then walks those masks. The
 * output vector doubles as working storage: positions go in first, triangle normals are summed in
 * the slots behind them, and a last pass normalises the sums. Positions must be complete before
 * the triangle pass, which reads pixels to the right and below.
 */
#include "dense/building/depth_triangulation.h"

#include <cmath>

#include "dense/building/transform_helpers.h"
#include "document/components/depth_maps.h"
#include "image/processing/camera_projection.h"

namespace orb {
namespace {

using V3f = vector3<float>;

// Corner offsets (dx, dy) of TL, TR, BL, BR.
constexpr int kCornerX[4] = {0, 1, 0, 1};
constexpr int kCornerY[4] = {0, 0, 1, 1};
// The values index the offset tables above and the depth array given to patternOf, so their orders
// must stay in step.
enum QuadCorner { TL = 0, TR = 1, BL = 2, BR = 3 };
// Triangles of the pattern bits 1, 2, 4, 8.
constexpr int kTriangles[4][3] = {{TL, BL, TR}, {TL, BR, TR}, {TL, BL, BR}, {TR, BL, BR}};

std::uint8_t patternOf(const float d[4]) {
    const bool valid[4] = {d[TL] != 0.0f, d[TR] != 0.0f, d[BL] != 0.0f, d[BR] != 0.0f};
    const int count = valid[0] + valid[1] + valid[2] + valid[3];
    if (count == 4) {
        // 9 (bits 1 and 8) cuts the quad along TR-BL, 6 (bits 2 and 4) along TL-BR. Ties and NaN
        // differences make the comparison false and end up at 6.
        return std::fabs(d[TL] - d[BR]) > std::fabs(d[TR] - d[BL]) ? 9 : 6;
    }
    if (count != 3) {
        return 0;
    }
    if (!valid[BR]) {
        return 1;
    }
    if (!valid[TL]) {
        return 8;
    }
    if (!valid[BL]) {
        return 2;
    }
    return 4;
}

// Chunk-space position of a pixel at depth d.
struct PixelToChunk {
    // Both are held by reference, so the calibration and the transform must outlive this object.
    const Calibration& calibration;
    const Matrix4x4& transform;
    bool ideal = false;
    Matrix3x3 m;  // R' K^-1 for the ideal pinhole
    vector3<double> t;

    PixelToChunk(const Calibration& c, const Matrix4x4& tr) : calibration(c), transform(tr) {
        ideal = c.type == Calibration::ideal;
        if (ideal) {
            Matrix3x3 kInv;
            (void)inverse3x3(cameraMatrix(c), kInv);  // singular K: all-zero, positions at t
            // Folding rotation and inverse camera matrix into one product here leaves one matrix
            // multiply per pixel.
            m = rotationPart(tr) * kInv;
            t = vector3<double>(tr(0, 3), tr(1, 3), tr(2, 3)) / tr(3, 3);
        }
    }

    vector3<double> operator()(std::size_t x, std::size_t y, double d) const {
        const vector3<double> pixel(double(x) + 0.5, double(y) + 0.5, 1.0);
        if (ideal) {
            return m * pixel * d + t;
        }
        const vector3<double> p = calibration.unproject({pixel.x, pixel.y}) * d;
        // The bottom row gives the projective divisor; it is 1 for an affine transform.
        const double w =
            transform(3, 0) * p.x + transform(3, 1) * p.y + transform(3, 2) * p.z + transform(3, 3);
        return transformPoint(transform, p) / w;
    }
};

}  // namespace

bool DepthTriangulation::quadPatterns(const typed_image<float>& depth,
                                      std::vector<std::uint8_t>& patterns) const {
    if (depth.empty()) {
        return false;
    }
    patterns.assign(depth.width * depth.height, 0);
    // The negated comparison also sends a NaN limit this way, leaving the zeros just assigned.
    if (!(triangleLimit <= 1.0f) || depth.width < 2 || depth.height < 2) {
        return true;
    }
    for (std::size_t y = 0; y + 1 < depth.height; ++y) {
        const float* row = depth.row(y);
        const float* below = depth.row(y + 1);
        for (std::size_t x = 0; x + 1 < depth.width; ++x) {
            const float d[4] = {row[x], row[x + 1], below[x], below[x + 1]};
            patterns[y * depth.width + x] = patternOf(d);
        }
    }
    return true;
}

bool DepthTriangulation::pointsAndNormals(const typed_image<float>& depth,
                                          const Matrix4x4& transform,
                                          const Calibration& calibration, std::vector<float>& out,
                                          bool weightedNormals) const {
    if (depth.empty() || depth.channels != 1 || depth.stride != depth.width) {
        return false;
    }
    const std::size_t w = depth.width;
    const std::size_t n = w * depth.height;
    std::vector<float> weights;
    if (weightedNormals) {
        weights.resize(n);
        depthConfidenceWeights(depth, weights.data(), true);
    }
    std::vector<std::uint8_t> patterns;
    (void)quadPatterns(depth, patterns);  // cannot fail: the image has data
    // The zeros are both the final position of holes and the starting value of the normal sums.
    out.assign(6 * n, 0.0f);

    const PixelToChunk toChunk(calibration, transform);
    for (std::size_t y = 0; y < depth.height; ++y) {
        const float* row = depth.row(y);
        for (std::size_t x = 0; x < w; ++x) {
            if (row[x] != 0.0f) {
                const vector3<double> p = toChunk(x, y, row[x]);
                float* o = &out[6 * (y * w + x)];
                o[0] = float(p.x);
                o[1] = float(p.y);
                o[2] = float(p.z);
            }
        }
    }
    auto position = [&](std::size_t i) { return V3f(out[6 * i], out[6 * i + 1], out[6 * i + 2]); };
    for (std::size_t i = 0; i < n; ++i) {
        for (int bit = 0; bit < 4; ++bit) {
            if (!(patterns[i] & (1u << bit))) {
                continue;
            }
            std::size_t v[3];
            for (int k = 0; k < 3; ++k) {
                const int c = kTriangles[bit][k];
                // Pixel index of the corner: with w = 3 and i = 0, bit 8 gives pixels 1, 3 and 4.
                // The last column and row have pattern 0, so the index stays inside the image.
                v[k] = i + std::size_t(kCornerY[c]) * w + std::size_t(kCornerX[c]);
            }
            const V3f p0 = position(v[0]);
            const V3f nrm = (position(v[1]) - p0).cross(position(v[2]) - p0);
            const float len = nrm.norm();
            // Degenerate triangles add nothing; neither do those with a NaN corner, which would
            // spread NaN into the normals of valid neighbours.
            if (!(double(len) >= 1e-20)) {
                continue;
            }
            for (std::size_t k : v) {
                // Dividing by the length first gives every triangle the same say, whatever its
                // area.
                out[6 * k + 3] += nrm.x / len;
                out[6 * k + 4] += nrm.y / len;
                out[6 * k + 5] += nrm.z / len;
            }
        }
    }
    for (std::size_t i = 0; i < n; ++i) {
        float* o = &out[6 * i + 3];
        const float len = V3f(o[0], o[1], o[2]).norm();
        // A zero sum, from no triangles or from normals that cancel, stays zero instead of being
        // divided by 0.
        if (len > 0.0f) {
            const float weight = weightedNormals ? weights[i] : 1.0f;
            for (int k = 0; k < 3; ++k) {
                o[k] = o[k] / len * weight;
            }
        }
    }
    return true;
}

}  // namespace orb
