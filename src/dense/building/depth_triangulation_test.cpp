/*
 * Checks the triangulation on tiny hand-made depth grids and on renderings of a plane and a sphere
 * whose true normals are known in closed form. imageOf and pinhole build the inputs, while
 * positionAt and normalAt pick one pixel's halves out of the six-float records. The analytic
 * scenes get their depths from the same unproject call that defines the camera rays, so positions
 * and normals can be compared with exact geometry. The remaining tests cover holes, NaN depths,
 * the triangle limit and confidence weighting.
 */
#include "dense/building/depth_triangulation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace orb {
namespace depth_triangulation_test {

using V3 = vector3<double>;

// `values` must hold at least w * h entries in row-major order; they are copied by a flat index.
typed_image<float> imageOf(std::size_t w, std::size_t h, std::vector<float> values) {
    typed_image<float> img(w, h, 1);
    for (std::size_t i = 0; i < w * h; ++i) {
        img.data[i] = values[i];
    }
    return img;
}

// Sets only type, size and focal length; the other parameters keep their defaults. The type
// decides which lifting path the triangulation takes.
Calibration pinhole(std::uint64_t w, std::uint64_t h, double f, Calibration::Type type) {
    Calibration c;
    c.type = type;
    c.width = w;
    c.height = h;
    c.f = f;
    return c;
}

V3 normalAt(const std::vector<float>& out, std::size_t i) {
    return {out[6 * i + 3], out[6 * i + 4], out[6 * i + 5]};
}
V3 positionAt(const std::vector<float>& out, std::size_t i) {
    return {out[6 * i], out[6 * i + 1], out[6 * i + 2]};
}

TEST(DepthTriangulation, QuadPatternsFollowTheValidCornersAndTheFlatterDiagonal) {
    struct Case {
        float tl, tr, bl, br;
        int pattern;
    };
    const Case cases[] = {
        {1, 1, 1, 5, 9},  // |TL - BR| = 4 > |TR - BL| = 0
        {1, 5, 1, 1, 6},  // |TL - BR| = 0 <= 4
        {1, 2, 2, 1, 6},  // equal differences: 6
        {1, 1, 1, 0, 1}, {0, 1, 1, 1, 8}, {1, 1, 0, 1, 2},   {1, 0, 1, 1, 4},
        {1, 0, 0, 1, 0}, {0, 0, 0, 1, 0}, {NAN, 1, 1, 1, 6},  // NaN is a depth; its comparisons
                                                              // fail, so 6
    };
    DepthTriangulation tri;
    for (const Case& c : cases) {
        std::vector<std::uint8_t> p;
        ASSERT_TRUE(tri.quadPatterns(imageOf(2, 2, {c.tl, c.tr, c.bl, c.br}), p));
        // A 2 x 2 image has a single quad, stored at its top-left pixel, so the other three
        // entries must be 0.
        EXPECT_EQ(p, (std::vector<std::uint8_t>{std::uint8_t(c.pattern), 0, 0, 0}))
            << c.tl << " " << c.tr << " " << c.bl << " " << c.br;
    }
    std::vector<std::uint8_t> p;
    tri.triangleLimit = 1.5f;
    ASSERT_TRUE(tri.quadPatterns(imageOf(2, 2, {1, 1, 1, 1}), p));
    EXPECT_EQ(p, (std::vector<std::uint8_t>(4, 0)));
    EXPECT_FALSE(tri.quadPatterns(typed_image<float>(), p));
}

// A plane n . X = c seen by a camera at the origin looking along +z: depths along the axis.
typed_image<float> planeDepths(std::size_t w, std::size_t h, const Calibration& cal, V3 n,
                               double c) {
    typed_image<float> img(w, h, 1);
    for (std::size_t y = 0; y < h; ++y) {
        for (std::size_t x = 0; x < w; ++x) {
            const V3 ray = cal.unproject({double(x) + 0.5, double(y) + 0.5});
            // The point d * ray lies on the plane when d = c / (n . ray). For the plane used
            // below, a ray of (0, 0, 1) gives -10 / -1 = 10, as the common norm cancels.
            img.data[y * w + x] = float(c / n.dot(ray));
        }
    }
    return img;
}

TEST(DepthTriangulation, PlaneGivesItsNormalTowardsTheCameraOnBothLiftingPaths) {
    // Normal and offset are divided by the same norm, so the plane is 0.2 x - 0.3 y - z = -10.
    const V3 n = V3(0.2, -0.3, -1.0) / V3(0.2, -0.3, -1.0).norm();  // faces the camera
    const double c = -10.0 / V3(0.2, -0.3, -1.0).norm();
    // A camera turned and moved: chunk = R * camera + t.
    Matrix4x4 T = Matrix4x4::identity();
    const double a = 0.4;
    T(0, 0) = std::cos(a), T(0, 2) = std::sin(a), T(2, 0) = -std::sin(a), T(2, 2) = std::cos(a);
    T(0, 3) = 5, T(1, 3) = -2, T(2, 3) = 1;
    // The ideal type goes through the combined matrix, the frame type through unproject and the
    // full transform; both must give the same plane.
    for (auto type : {Calibration::ideal, Calibration::frame}) {
        const Calibration cal = pinhole(40, 30, 50.0, type);
        const auto depth = planeDepths(40, 30, cal, n, c);
        std::vector<float> out;
        ASSERT_TRUE(DepthTriangulation().pointsAndNormals(depth, T, cal, out, false));
        // The plane's normal turned by the camera rotation alone; the translation does not affect
        // directions.
        const V3 expected(std::cos(a) * n.x + std::sin(a) * n.z, n.y,
                          -std::sin(a) * n.x + std::cos(a) * n.z);
        // The last column and row are included: they own no quad but get normals from the quads to
        // their left and above.
        for (std::size_t i = 0; i < 40 * 30; ++i) {
            const V3 nn = normalAt(out, i);
            ASSERT_NEAR(nn.x, expected.x, 1e-4) << i;
            ASSERT_NEAR(nn.y, expected.y, 1e-4) << i;
            ASSERT_NEAR(nn.z, expected.z, 1e-4) << i;
            // The position lies on the plane (in camera coordinates).
            V3 p = positionAt(out, i) - V3(5, -2, 1);
            // Applies the transposed rotation, which undoes the turn once the translation has been
            // subtracted.
            const V3 cam(std::cos(a) * p.x - std::sin(a) * p.z, p.y,
                         std::sin(a) * p.x + std::cos(a) * p.z);
            ASSERT_NEAR(n.dot(cam), c, 1e-4);
        }
    }
}

TEST(DepthTriangulation, SphereNormalsPointOutwardsFromItsCentre) {
    const Calibration cal = pinhole(64, 64, 80.0, Calibration::ideal);
    const V3 centre(0.0, 0.0, 10.0);
    const double r = 3.0;
    typed_image<float> depth(64, 64, 1);
    for (std::size_t y = 0; y < 64; ++y) {
        for (std::size_t x = 0; x < 64; ++x) {
            const V3 u = cal.unproject({double(x) + 0.5, double(y) + 0.5});
            // Nearest t with |t u - C| = r.
            const double A = u.dot(u), B = -2.0 * u.dot(centre), C = centre.dot(centre) - r * r;
            // Discriminant of A t^2 + B t + C = 0. Along the axis, u = (0, 0, 1) gives A = 1, B =
            // -20, C = 91 and disc = 36, so t = (20 - 6) / 2 = 7, the front of the sphere at 10 -
            // 3.
            const double disc = B * B - 4 * A * C;
            // Rays that miss the sphere become holes; the smaller root picks the side facing the
            // camera.
            depth.data[y * 64 + x] = disc < 0 ? 0.0f : float((-B - std::sqrt(disc)) / (2 * A));
        }
    }
    std::vector<float> out;
    ASSERT_TRUE(
        DepthTriangulation().pointsAndNormals(depth, Matrix4x4::identity(), cal, out, false));
    int checked = 0;
    for (std::size_t i = 0; i < 64 * 64; ++i) {
        const V3 nn = normalAt(out, i);
        if (depth.data[i] == 0.0f) {
            EXPECT_EQ(nn.norm(), 0.0) << "a hole gets no normal";
            continue;
        }
        const V3 p = positionAt(out, i);
        // The outward unit normal; on the visible side its z is negative.
        const V3 truth = (p - centre) / r;
        if (truth.z > -0.5) {
            continue;  // near the silhouette the quads reach across the rim
        }
        EXPECT_NEAR(nn.norm(), 1.0, 1e-5);
        // Both vectors have length 1 or nearly so, so this bounds the angle between them to about
        // 2 degrees.
        EXPECT_GT(nn.dot(truth), std::cos(2.0 * M_PI / 180.0)) << i;
        EXPECT_NEAR((p - centre).norm(), r, 1e-4);
        ++checked;
    }
    // Guards against the loop passing because it skipped nearly every pixel.
    EXPECT_GT(checked, 500);
}

TEST(DepthTriangulation, PixelsWithoutTrianglesHaveNoNormal) {
    const Calibration cal = pinhole(3, 3, 10.0, Calibration::ideal);
    // The centre pixel is valid, but every quad around it has two valid corners only.
    std::vector<float> out;
    ASSERT_TRUE(DepthTriangulation().pointsAndNormals(imageOf(3, 3, {1, 0, 1, 0, 1, 0, 1, 0, 1}),
                                                      Matrix4x4::identity(), cal, out, false));
    for (std::size_t i = 0; i < 9; ++i) {
        EXPECT_EQ(normalAt(out, i).norm(), 0.0) << i;
    }
    // Having no triangle costs a pixel its normal but not its position.
    EXPECT_NE(positionAt(out, 4).norm(), 0.0);
    EXPECT_EQ(positionAt(out, 1).norm(), 0.0) << "a hole sits at the origin";
    // A 1 x 1 image has no quad.
    ASSERT_TRUE(DepthTriangulation().pointsAndNormals(imageOf(1, 1, {2}), Matrix4x4::identity(),
                                                      cal, out, false));
    EXPECT_EQ(normalAt(out, 0).norm(), 0.0);
    // Above the limit no triangle is formed.
    DepthTriangulation off;
    off.triangleLimit = 2.0f;
    ASSERT_TRUE(
        off.pointsAndNormals(imageOf(2, 2, {1, 1, 1, 1}), Matrix4x4::identity(), cal, out, false));
    EXPECT_EQ(normalAt(out, 0).norm(), 0.0);
    EXPECT_FALSE(
        off.pointsAndNormals(typed_image<float>(), Matrix4x4::identity(), cal, out, false));
}

TEST(DepthTriangulation, NanDepthKeepsItsNeighboursNormalsFinite) {
    const Calibration cal = pinhole(3, 3, 10.0, Calibration::ideal);
    std::vector<float> out;
    ASSERT_TRUE(DepthTriangulation().pointsAndNormals(imageOf(3, 3, {1, 1, 1, 1, NAN, 1, 1, 1, 1}),
                                                      Matrix4x4::identity(), cal, out, false));
    // The NaN depth reaches the centre pixel's own position, at index 4.
    EXPECT_FALSE(std::isfinite(out[6 * 4]));
    // Every quad has a NaN corner and gets pattern 6. The top-right one still yields triangle 1,
    // 5, 2 and the bottom-left one 3, 6, 7; in the other two both triangles touch the NaN, so
    // pixels 0 and 8 keep a zero normal, which is finite too.
    for (std::size_t i = 0; i < 9; ++i) {
        const V3 nn = normalAt(out, i);
        EXPECT_TRUE(std::isfinite(nn.x) && std::isfinite(nn.y) && std::isfinite(nn.z)) << i;
    }
}

TEST(DepthTriangulation, WeightedNormalsShrinkTowardsHoles) {
    const Calibration cal = pinhole(100, 3, 100.0, Calibration::ideal);
    std::vector<float> depths(300, 4.0f);
    // Index 150 is column 50 of row 1 in an image 100 pixels wide.
    depths[150] = 0.0f;  // a hole in the middle row
    std::vector<float> out;
    ASSERT_TRUE(DepthTriangulation().pointsAndNormals(imageOf(100, 3, depths),
                                                      Matrix4x4::identity(), cal, out, true));
    // Weight = distance to the hole * 50 / width: the direct neighbour 0.5, far pixels 1.
    EXPECT_NEAR(normalAt(out, 151).norm(), 0.5, 1e-6);
    // Pixel 10 is 40 columns from the hole, where the formula alone would give about 20; the
    // expected 1 shows the weight is capped.
    EXPECT_NEAR(normalAt(out, 10).norm(), 1.0, 1e-6);
}

}  // namespace depth_triangulation_test
}  // namespace orb
