/*
 * Checks both resamplers against references obtained another way: rendered planes, the viewpoint
 * warp, the source itself, or a single-threaded run. Random images depend on their seed, so two
 * calls with equal arguments stand for an image and its untouched copy. Results must match exactly
 * where the map is the identity or both sides run the same code, and within a tolerance where the
 * two sides compute by different routes.
 */
#include "image/processing/matrix_warp.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <limits>

#include "image/processing/camera_projection.h"
#include "image/processing/testing/warp_test_support.h"
#include "image/processing/warp.h"

namespace orb {
namespace matrix_warp_test {

using warp_test::countDifferences;
using warp_test::randomImage;
using warp_test::testCalibration;
using warp_test::transform;

// Works on a by-value copy, so the caller keeps its coefficients. Type, size and focal length stay
// as they were.
Calibration withoutBrownTerms(Calibration c) {
    c.k1 = c.k2 = c.k3 = c.k4 = c.p1 = c.p2 = c.p3 = c.p4 = c.s1 = c.s2 = 0;
    return c;
}

// 4x4 matrix whose upper-left block is m.
Matrix4x4 block(const Matrix3x3& m) {
    // The fourth row and column stay those of the identity. The warps under test read just the
    // upper-left block, so they cannot influence a result.
    Matrix4x4 r = Matrix4x4::identity();
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            r(i, j) = m(i, j);
        }
    }
    return r;
}

TEST(RemoveDistortion, LinesUpWithTheSameCameraRenderedWithoutBrownTerms) {
    // A photo of the textured plane through the full lens, and the reference through a copy of the
    // calibration whose Brown block is zero: removing the distortion must turn one into the other,
    // for the fisheye types in their own (fisheye) geometry.
    const Matrix4x4 pose = transform(0.1, -0.05, 0.3);
    for (const auto type :
         {Calibration::frame, Calibration::fisheye, Calibration::equisolid_fisheye}) {
        const Calibration c = testCalibration(type);
        const typed_image<float> photo = warp_test::renderPlane(c, pose);
        const typed_image<float> reference = warp_test::renderPlane(withoutBrownTerms(c), pose);
        const typed_image<float> out = removeDistortionFloat(photo, c);
        ASSERT_EQ(out.width, photo.width);
        size_t checked = 0;
        for (size_t i = 0; i < out.height; ++i) {
            for (size_t j = 0; j < out.width; ++j) {
                const vector2<double> s = sensorPositionOfBrownFreePixel(c, {j + 0.5, i + 0.5});
                // Skips pixels whose sample falls within 2 pixels of the photo's border or outside
                // it, where the output is clamped or 0 while the reference still shows the plane.
                // The negated form also skips NaN positions, since every comparison with NaN is
                // false.
                if (!(s.x > 2 && s.y > 2 && s.x < c.width - 2 && s.y < c.height - 2)) {
                    continue;
                }
                ++checked;
                // The output is interpolated from a photo while the reference is rendered
                // directly, so the two agree closely but not bit for bit.
                ASSERT_NEAR(out.at(j, i, 0), reference.at(j, i, 0), 0.02)
                    << "type " << type << " pixel " << j << ", " << i;
            }
        }
        // Keeps the loop from passing by skipping nearly everything: for a 160 by 120 camera more
        // than 14400 pixels must have been compared.
        EXPECT_GT(checked, c.width * c.height * 3 / 4) << "type " << type;
    }
}

TEST(RemoveDistortion, CopiesPhotosOfCamerasWithoutBrownTerms) {
    for (const auto type : {Calibration::ideal, Calibration::spherical, Calibration::cylindrical,
                            Calibration::transverse_cylindrical}) {
        Calibration c = testCalibration(type);
        c.k1 = 0.2;  // not part of these models
        auto source = randomImage<unsigned char>(160, 120, 3, 21);
        // Roles are set by hand so that the check on B below can tell whether they reach the
        // output.
        source.R = 0;
        source.G = 1;
        source.B = 2;
        const auto out = removeDistortionU8(source, c);
        EXPECT_EQ(countDifferences(out, source), 0u) << "type " << type;
        EXPECT_EQ(out.B, 2);
    }
    // A frame camera does have Brown terms in its model, so this covers the case where they exist
    // but are all zero. Positions must then land exactly on pixel centres.
    const auto zeroFrame = withoutBrownTerms(testCalibration(Calibration::frame));
    const auto source = randomImage<unsigned char>(160, 120, 1, 22);
    EXPECT_EQ(countDifferences(removeDistortionU8(source, zeroFrame), source), 0u);
}

TEST(RemoveDistortion, KeepsNaNWhereItWas) {
    auto source = randomImage<float>(160, 120, 1, 2);
    // Bilinear sampling could spread this value, because a weight of 0 times NaN is still NaN. The
    // zero difference count below demands that the neighbours stay intact, and it relies on
    // countDifferences treating two NaNs as equal.
    source.at(40, 30, 0) = std::numeric_limits<float>::quiet_NaN();
    const auto out = removeDistortionFloat(source, testCalibration(Calibration::ideal));
    EXPECT_TRUE(std::isnan(out.at(40, 30, 0)));
    EXPECT_EQ(countDifferences(out, source), 0u);
}

TEST(RemoveDistortion, ReturnsTheEmptyImageForAnEmptySource) {
    const auto out =
        removeDistortionU8(typed_image<unsigned char>(), testCalibration(Calibration::frame));
    EXPECT_TRUE(out.empty());
    // A default image has no red channel assigned, which is stored as -1 rather than as a channel
    // index.
    EXPECT_EQ(out.R, -1);
}

TEST(MatrixWarp, GivesTheSameResultForAnyThreadCount) {
    // The thread limit outlives the test, so it is saved here and put back at the end.
    const int saved = omp_get_max_threads();
    const Calibration c = testCalibration(Calibration::equisolid_fisheye);
    // 43 rows do not divide evenly among 3 or 8 threads, and 64 threads outnumber the rows, so
    // uneven and empty shares are both exercised.
    const auto source = randomImage<unsigned char>(160, 43, 2, 41);
    const Matrix4x4 turn = transform(0.03, 0.01, 0.2);
    Matrix3x3 rotation;
    for (int r = 0; r < 3; ++r) {
        for (int k = 0; k < 3; ++k) {
            rotation(r, k) = turn(r, k);
        }
    }
    // With a = K R and b = K the map is K R K^-1, the view of the same camera turned about its
    // centre.
    const Matrix4x4 a = block(cameraMatrix(c) * rotation);
    const Matrix4x4 b = block(cameraMatrix(c));
    // The run on one thread is the reference for all the others.
    omp_set_num_threads(1);
    const auto single = removeDistortionU8(source, c);
    typed_image<unsigned char> singleWarp(57, 43, 2);
    ASSERT_TRUE(warpByMatrixPairU8(source, singleWarp, a, b, c));
    size_t filled = 0;
    // Counts nonzero elements among 57 * 43 * 2 = 4902. More than 2451 must be filled, otherwise
    // the comparisons below could succeed on images that are almost entirely 0.
    for (size_t n = 0; n < 57 * 43 * 2; ++n) {
        filled += singleWarp.data[n] != 0;
    }
    EXPECT_GT(filled, 57u * 43u) << "most of the view lies on the photo";
    for (const int threads : {3, 8, 64}) {
        omp_set_num_threads(threads);
        EXPECT_EQ(countDifferences(removeDistortionU8(source, c), single), 0u)
            << threads << " threads";
        // A fresh destination for each thread count, so no pixel can be left over from an earlier
        // run.
        typed_image<unsigned char> warped(57, 43, 2);
        ASSERT_TRUE(warpByMatrixPairU8(source, warped, a, b, c));
        EXPECT_EQ(countDifferences(warped, singleWarp), 0u) << threads << " threads";
    }
    omp_set_num_threads(saved);
}

TEST(WarpByMatrixPair, AgreesWithTheViewpointWarpForCameraMatrices) {
    // With A3 = K0 R and B3 = K1 the projective map is the rotation warp between a pinhole view
    // K1 and the photo's camera, so both warps must agree, fisheye lens models included.
    const Matrix4x4 trans0 = transform(0, 0, 0);
    const Matrix4x4 trans1 = transform(0.05, -0.1, 0.2);
    for (const auto type :
         {Calibration::frame, Calibration::fisheye, Calibration::equisolid_fisheye}) {
        const Calibration calib0 = testCalibration(type);
        // The virtual view is a pinhole with its own focal length, so a lens model applies on the
        // photo's side alone.
        Calibration calib1 = testCalibration(Calibration::ideal);
        calib1.f = 130;
        Matrix3x3 rotation;
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c) {
                rotation(r, c) = trans1(r, c);
            }
        }
        const Matrix4x4 a = block(cameraMatrix(calib0) * rotation);
        const Matrix4x4 b = block(cameraMatrix(calib1));
        const typed_image<float> photo = warp_test::renderPlane(calib0, trans0);
        // The size has to match that of the viewpoint warp's result, as both are read with the
        // same indices below.
        typed_image<float> out(160, 120, 1);
        ASSERT_TRUE(warpByMatrixPairFloat(photo, out, a, b, calib0));
        const typed_image<float> expected = warpImageFloat(photo, trans0, trans1, calib0, calib1);
        for (size_t i = 0; i < 120; ++i) {
            for (size_t j = 0; j < 160; ++j) {
                const float e = expected.at(j, i, 0);
                // NaN is compared separately because ASSERT_NEAR fails whenever either value is
                // NaN, even if both are.
                if (std::isnan(e)) {
                    ASSERT_TRUE(std::isnan(out.at(j, i, 0)));
                } else {
                    ASSERT_NEAR(out.at(j, i, 0), e, 1e-3)
                        << "type " << type << " " << j << ", " << i;
                }
            }
        }
    }
}

TEST(WarpByMatrixPair, ReproducesTheSourceForEqualMatricesAndAPinholeCamera) {
    const auto source = randomImage<unsigned char>(160, 120, 3, 8);
    typed_image<unsigned char> out(160, 120, 3);
    // The translation 1, 2, 3 sits in the fourth column and must have no effect. The product of
    // the block and its inverse may miss the identity by rounding, yet the bytes must match
    // exactly: with truncation, 56.999 would turn a 57 into 56.
    const Matrix4x4 m = transform(0.2, 0.3, -0.1, {1, 2, 3});
    ASSERT_TRUE(warpByMatrixPairU8(source, out, m, m, testCalibration(Calibration::ideal)));
    EXPECT_EQ(countDifferences(out, source), 0u);
}

TEST(WarpByMatrixPair, FillsZeroForASingularSecondMatrix) {
    const auto source = randomImage<float>(16, 12, 1, 8);
    // The destination starts with random values, so zeros found afterwards must have been written
    // by the warp.
    auto out = randomImage<float>(10, 10, 1, 9);
    Matrix4x4 b = Matrix4x4::identity();
    // Clearing this element leaves the second row all zero, so the determinant is exactly 0. The
    // call still reports success, since filling with 0 is a defined result.
    b(1, 1) = 0;
    ASSERT_TRUE(warpByMatrixPairFloat(source, out, Matrix4x4::identity(), b,
                                      testCalibration(Calibration::frame)));
    for (size_t i = 0; i < 100; ++i) {
        ASSERT_EQ(out.data[i], 0.0f);
    }
}

TEST(WarpByMatrixPair, RefusesImagesItCannotFillAndWritesNothing) {
    const Calibration c = testCalibration(Calibration::ideal);
    const Matrix4x4 id = Matrix4x4::identity();
    const auto source = randomImage<unsigned char>(16, 12, 3, 1);
    typed_image<unsigned char> none;
    // A destination without data is refused and not allocated on the caller's behalf.
    EXPECT_FALSE(warpByMatrixPairU8(source, none, id, id, c));
    EXPECT_TRUE(none.empty());

    // Same size and seed as the next image, so the two start out equal and any write to the
    // destination shows up as a difference.
    auto destination = randomImage<unsigned char>(16, 12, 3, 2);
    const auto before = randomImage<unsigned char>(16, 12, 3, 2);
    EXPECT_FALSE(warpByMatrixPairU8(typed_image<unsigned char>(), destination, id, id, c));
    EXPECT_EQ(countDifferences(destination, before), 0u);

    // Fewer channels in the destination: reading source channels past its count would be wrong.
    auto gray = randomImage<unsigned char>(16, 12, 1, 3);
    // The same seed again provides the untouched copy for the channel count case.
    const auto grayBefore = randomImage<unsigned char>(16, 12, 1, 3);
    EXPECT_FALSE(warpByMatrixPairU8(source, gray, id, id, c));
    EXPECT_EQ(countDifferences(gray, grayBefore), 0u);
}

TEST(WarpByMatrixPair, WarpsInPlaceAsIfFromACopy) {
    const Calibration c = testCalibration(Calibration::frame);
    const Matrix4x4 a = transform(0.02, 0, 0.1);
    const Matrix4x4 b = block(cameraMatrix(c));
    // Builds K R by hand, listing the rotation elements of a row by row. Together with b = K the
    // warp is a turn of the camera, which moves pixels and so makes reading and writing positions
    // differ.
    Matrix4x4 ka = block(cameraMatrix(c) * Matrix3x3{{a(0, 0), a(0, 1), a(0, 2), a(1, 0), a(1, 1),
                                                      a(1, 2), a(2, 0), a(2, 1), a(2, 2)}});
    const auto source = randomImage<float>(160, 120, 2, 5);
    typed_image<float> separate(160, 120, 2);
    ASSERT_TRUE(warpByMatrixPairFloat(source, separate, ka, b, c));
    // Seed 5 repeats the pixels of source, so both warps start from equal input.
    typed_image<float> inPlace = randomImage<float>(160, 120, 2, 5);
    // One object is source and destination. Were it read directly, rows already written would feed
    // later samples, and the result would depend on how rows are shared among threads.
    ASSERT_TRUE(warpByMatrixPairFloat(inPlace, inPlace, ka, b, c));
    EXPECT_EQ(countDifferences(inPlace, separate), 0u);
}

}  // namespace matrix_warp_test

}  // namespace orb
