#include "image/processing/undistort.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstdlib>
#include <utility>
#include <vector>

#include "foundation/cpu_features.h"
#include "image/processing/camera_projection.h"
#include "image/processing/internal/lanes.h"
#include "image/processing/testing/warp_test_support.h"
#include "numeric/rotation.h"

namespace orb {
namespace undistort_test {

using warp_test::countDifferences;
using warp_test::randomImage;
using warp_test::testCalibration;

// A smooth pattern over the ideal (distortion-free) pixel grid of a calibration.
double idealPattern(double u, double v) {
    return 120 + 60 * std::sin(0.045 * u + 0.3) * std::cos(0.05 * v - 0.2) + 0.2 * u;
}

// The photo a camera with lens model `c` takes of idealPattern: each sensor pixel shows the
// pattern at the ideal pixel of its own ray, K d. Pixels without a ray are NaN.
typed_image<float> distortedPhoto(const Calibration& c) {
    const Matrix3x3 k = cameraMatrix(c);
    typed_image<float> photo(c.width, c.height, 1);
    for (size_t i = 0; i < c.height; ++i) {
        for (size_t j = 0; j < c.width; ++j) {
            vector3<double> d;
            float value = std::nanf("");
            if (unprojectVisiblePixel(c, {j + 0.5, i + 0.5}, d)) {
                const vector3<double> h = k * (d / d.z);
                value = static_cast<float>(idealPattern(h.x, h.y));
            }
            photo.at(j, i, 0) = value;
        }
    }
    return photo;
}

// Checks that `out` shows idealPattern at the ideal position M^-1 (j + 0.5, i + 0.5) of each
// pixel whose sensor position lies well inside the photo; returns the number of pixels checked.
size_t expectIdealPattern(const typed_image<float>& out, const Matrix3x3& map, const Calibration& c,
                          double tolerance) {
    Matrix3x3 inverseMap;
    EXPECT_TRUE(invert(map, inverseMap));
    size_t checked = 0;
    for (size_t i = 0; i < out.height; ++i) {
        for (size_t j = 0; j < out.width; ++j) {
            const vector3<double> h = inverseMap * vector3<double>(j + 0.5, i + 0.5, 1);
            const vector2<double> ideal(h.x / h.z, h.y / h.z);
            const vector2<double> sensor = sensorPositionOfIdealPixel(c, ideal);
            if (!(sensor.x > 2 && sensor.y > 2 && sensor.x < c.width - 2 &&
                  sensor.y < c.height - 2)) {
                continue;
            }
            ++checked;
            EXPECT_NEAR(out.at(j, i, 0), idealPattern(ideal.x, ideal.y), tolerance)
                << "pixel " << j << ", " << i;
            if (std::abs(out.at(j, i, 0) - idealPattern(ideal.x, ideal.y)) > tolerance) {
                return checked;  // one report is enough
            }
        }
    }
    return checked;
}

TEST(UndistortImage, InvertsTheLensOfFrameAndFisheyeCalibrations) {
    for (const auto type :
         {Calibration::frame, Calibration::fisheye, Calibration::equisolid_fisheye}) {
        const Calibration c = testCalibration(type);
        const typed_image<float> photo = distortedPhoto(c);
        const Matrix3x3 identity = Matrix3x3::identity();
        const typed_image<float> out = undistortImageFloat(photo, identity, c, c.width, c.height);
        const size_t checked = expectIdealPattern(out, identity, c, 0.1);
        EXPECT_GT(checked, c.width * c.height / 2) << "type " << type;
    }
}

TEST(UndistortImage, MapsIntoTheCameraMatrixTheCallerAsksFor) {
    // The output camera K' has the principal point in the centre, square pixels, no skew and a
    // shorter focal length, in a larger image: M = K' K^-1.
    const Calibration c = testCalibration(Calibration::fisheye);
    const Matrix3x3 k = cameraMatrix(c);
    Matrix3x3 wanted = Matrix3x3::identity();
    wanted(0, 0) = wanted(1, 1) = 110;
    wanted(0, 2) = 100;
    wanted(1, 2) = 75;
    Matrix3x3 kInverse;
    ASSERT_TRUE(invert(k, kInverse));
    const Matrix3x3 map = wanted * kInverse;
    const typed_image<float> photo = distortedPhoto(c);
    const typed_image<float> out = undistortImageFloat(photo, map, c, 200, 150);
    ASSERT_EQ(out.width, 200u);
    ASSERT_EQ(out.height, 150u);
    EXPECT_GT(expectIdealPattern(out, map, c, 0.1), 5000u);
}

TEST(UndistortImage, CopiesTheSourceExactlyWithoutLensTerms) {
    // Identity map: pinhole and angular types sample every pixel on its centre, whatever the
    // coefficients say; a frame camera with a zero Brown block does the same up to rounding.
    for (const auto type :
         {Calibration::ideal, Calibration::spherical, Calibration::transverse_spherical,
          Calibration::cylindrical, Calibration::transverse_cylindrical, Calibration::frame}) {
        Calibration c = testCalibration(type);
        if (type == Calibration::frame) {
            c.k1 = c.k2 = c.p1 = c.p2 = c.s1 = 0;
        } else {
            c.k1 = 0.3;
        }
        const auto source = randomImage<unsigned char>(160, 120, 3, 17);
        const auto out = undistortImageU8(source, Matrix3x3::identity(), c, 160, 120);
        EXPECT_EQ(countDifferences(out, source), 0u) << "type " << type;
    }
}

TEST(UndistortImage, GivesThePlainPerPixelResultForEveryLens) {
    // The row loop inlines the ideal-to-sensor step for the frame lens and the types without a
    // lens; every type, both flags and a projective map must give what sensorPositionOfIdealPixel
    // and the plain sampler give pixel by pixel.
    std::vector<Calibration> lenses;
    for (const auto type : {Calibration::ideal, Calibration::frame, Calibration::fisheye,
                            Calibration::equisolid_fisheye, Calibration::spherical,
                            Calibration::transverse_cylindrical}) {
        lenses.push_back(testCalibration(type));
    }
    Calibration limited = testCalibration(Calibration::frame);
    limited.k1 = 0.6;  // with the short focal length, the radius limit freezes the distortion
    limited.k2 = -0.9;
    limited.f = 60;
    limited.updateRadiusLimit();
    lenses.push_back(limited);
    Calibration flags = testCalibration(Calibration::frame);
    flags.hasDistortion = false;
    flags.hasResidualCorrection = true;
    flags.residualBase = 40;
    flags.a3 = 1e-4;
    lenses.push_back(flags);
    Calibration flat = testCalibration(Calibration::frame);
    flat.f = 0;
    lenses.push_back(flat);

    Matrix3x3 map = Matrix3x3::identity();
    map(0, 0) = 1.1;
    map(0, 1) = 0.05;
    map(0, 2) = -7;
    map(1, 2) = 4;
    map(2, 0) = 3e-4;
    map(2, 1) = -2e-4;
    const auto u8 = randomImage<unsigned char>(160, 120, 3, 31);
    const auto f32 = randomImage<float>(160, 120, 1, 32);
    // Double samples show any change of the positions' last bits.
    const auto f64 = randomImage<double>(160, 120, 2, 33);
    for (const Calibration& c : lenses) {
        const Calibration lens = idealToSensorLens(c);
        const Matrix3x3 inverseMap = internal::inverseOrZero(map);
        typed_image<unsigned char> plainU8(150, 110, 3);
        typed_image<float> plainF32(150, 110, 1);
        typed_image<double> plainF64(150, 110, 2);
        for (size_t i = 0; i < 110; ++i) {
            for (size_t j = 0; j < 150; ++j) {
                const vector3<double> h = inverseMap * vector3<double>(j + 0.5, i + 0.5, 1);
                const vector2<double> sensor =
                    sensorPositionOfIdealPixel(lens, {h.x / h.z, h.y / h.z});
                internal::sampleBilinear(u8, sensor, plainU8.row(i) + 3 * j);
                internal::sampleBilinear(f32, sensor, plainF32.row(i) + j);
                internal::sampleBilinear(f64, sensor, plainF64.row(i) + 2 * j);
            }
        }
        EXPECT_TRUE(warp_test::sameBits(undistortImageU8(u8, map, c, 150, 110), plainU8))
            << "type " << c.type;
        EXPECT_TRUE(warp_test::sameBits(undistortImageFloat(f32, map, c, 150, 110), plainF32))
            << "type " << c.type;
        EXPECT_TRUE(warp_test::sameBits(undistortImageDouble(f64, map, c, 150, 110), plainF64))
            << "type " << c.type;
        // Every form of the row loop this processor has: plain, up to AVX, and AVX-512.
        for (const int features : {0, cpuFeatures(), internal::vectorFeatures()}) {
            typed_image<double> formF64(150, 110, 2);
            internal::sampleIdealThroughMap(f64, inverseMap, lens, formF64, features);
            EXPECT_TRUE(warp_test::sameBits(formF64, plainF64))
                << "type " << c.type << ", features " << features;
        }
    }
}

TEST(UndistortImage, LeavesOutTheDivisionOfAnAffineMapWithoutChangingABit) {
    // A map whose last row is (0, 0, 1), signed zeros included, makes every third coordinate
    // exactly 1; the vector row loop then skips dividing by it, and with a zero (1, 0) element it
    // works out the ideal y once per row. Same bits as the per-pixel path, with radius limits.
    Calibration limited = testCalibration(Calibration::frame);
    limited.k1 = 0.6;
    limited.k2 = -0.9;
    limited.f = 60;
    limited.updateRadiusLimit();
    Matrix3x3 scaled = Matrix3x3::identity();
    scaled(0, 0) = 1.1;
    scaled(0, 1) = 0.05;
    scaled(0, 2) = -7;
    scaled(1, 1) = 0.95;
    scaled(1, 2) = 4;
    Matrix3x3 signedZeros = scaled;
    signedZeros(2, 0) = -0.0;
    signedZeros(2, 1) = -0.0;
    // With a (1, 0) element the ideal y changes along a row; without it, it is worked out once.
    Matrix3x3 sheared = scaled;
    sheared(1, 0) = 0.03;
    const auto u8 = randomImage<unsigned char>(160, 120, 3, 51);
    const auto f64 = randomImage<double>(160, 120, 2, 52);
    for (const Calibration& c : {testCalibration(Calibration::frame), limited}) {
        for (const Matrix3x3& map : {Matrix3x3::identity(), scaled, signedZeros, sheared}) {
            const Calibration lens = idealToSensorLens(c);
            const Matrix3x3 inverseMap = internal::inverseOrZero(map);
            typed_image<unsigned char> plainU8(150, 110, 3);
            typed_image<double> plainF64(150, 110, 2);
            for (size_t i = 0; i < 110; ++i) {
                for (size_t j = 0; j < 150; ++j) {
                    const vector3<double> h = inverseMap * vector3<double>(j + 0.5, i + 0.5, 1);
                    const vector2<double> sensor =
                        sensorPositionOfIdealPixel(lens, {h.x / h.z, h.y / h.z});
                    internal::sampleBilinear(u8, sensor, plainU8.row(i) + 3 * j);
                    internal::sampleBilinear(f64, sensor, plainF64.row(i) + 2 * j);
                }
            }
            EXPECT_TRUE(warp_test::sameBits(undistortImageU8(u8, map, c, 150, 110), plainU8));
            EXPECT_TRUE(warp_test::sameBits(undistortImageDouble(f64, map, c, 150, 110), plainF64));
            for (const int features : {cpuFeatures(), internal::vectorFeatures()}) {
                typed_image<double> formF64(150, 110, 2);
                internal::sampleIdealThroughMap(f64, inverseMap, lens, formF64, features);
                EXPECT_TRUE(warp_test::sameBits(formF64, plainF64)) << "features " << features;
            }
        }
    }
}

TEST(UndistortImage, StoredPositionsGiveTheDirectResultBitForBit) {
    std::vector<Calibration> lenses;
    for (const auto type :
         {Calibration::ideal, Calibration::frame, Calibration::fisheye, Calibration::spherical}) {
        lenses.push_back(testCalibration(type));
    }
    Calibration limited = testCalibration(Calibration::frame);
    limited.k1 = 0.6;
    limited.k2 = -0.9;
    limited.f = 60;
    limited.updateRadiusLimit();
    lenses.push_back(limited);
    Matrix3x3 map = Matrix3x3::identity();
    map(0, 0) = 1.1;
    map(0, 1) = 0.05;
    map(0, 2) = -7;
    map(1, 2) = 4;
    map(2, 0) = 3e-4;
    Matrix3x3 singular = Matrix3x3::identity();
    singular(1, 1) = 0;
    const auto u8 = randomImage<unsigned char>(160, 120, 3, 41);
    const auto u8four = randomImage<unsigned char>(160, 120, 4, 42);
    const auto u16 = randomImage<unsigned short>(160, 120, 2, 43);
    const auto f32 = randomImage<float>(160, 120, 1, 44);
    // Odd sizes, and one wider than a run of positions.
    const size_t sizes[][2] = {{151, 109}, {1, 1}, {300, 7}};
    for (const Calibration& c : lenses) {
        for (const Matrix3x3& m : {map, singular}) {
            for (const auto& size : sizes) {
                const UndistortionMap stored(m, c, size[0], size[1]);
                ASSERT_EQ(stored.width(), size[0]);
                ASSERT_EQ(stored.height(), size[1]);
                EXPECT_TRUE(warp_test::sameBits(undistortImageU8(u8, stored),
                                                undistortImageU8(u8, m, c, size[0], size[1])))
                    << "type " << c.type << " width " << size[0];
                EXPECT_TRUE(warp_test::sameBits(undistortImageU8(u8four, stored),
                                                undistortImageU8(u8four, m, c, size[0], size[1])))
                    << "type " << c.type << " width " << size[0];
                EXPECT_TRUE(warp_test::sameBits(undistortImageU16(u16, stored),
                                                undistortImageU16(u16, m, c, size[0], size[1])))
                    << "type " << c.type << " width " << size[0];
                EXPECT_TRUE(warp_test::sameBits(undistortImageFloat(f32, stored),
                                                undistortImageFloat(f32, m, c, size[0], size[1])))
                    << "type " << c.type << " width " << size[0];
            }
        }
    }
    EXPECT_EQ(
        undistortImageU8(typed_image<unsigned char>(), UndistortionMap(map, lenses[1], 5, 5)).data,
        nullptr);
}

TEST(UndistortImage, StoredPositionsServePhotosOfAnotherSizeAsTheDirectFormDoes) {
    // The stored form is prepared for the calibration's 160 x 120; smaller and larger photos of
    // the same camera (as a reduced or padded copy would be) must still match the direct form.
    const Calibration c = testCalibration(Calibration::frame);
    Matrix3x3 map = Matrix3x3::identity();
    map(0, 0) = 0.9;
    map(1, 2) = 3;
    const UndistortionMap stored(map, c, 140, 100);
    const std::pair<size_t, size_t> sizes[] = {{150, 100}, {160, 121}, {200, 150}, {1, 1}};
    for (const auto& [w, h] : sizes) {
        const auto u8 = randomImage<unsigned char>(w, h, 3, unsigned(w));
        const auto f32 = randomImage<float>(w, h, 1, unsigned(h));
        EXPECT_TRUE(warp_test::sameBits(undistortImageU8(u8, stored),
                                        undistortImageU8(u8, map, c, 140, 100)))
            << w << " x " << h;
        EXPECT_TRUE(warp_test::sameBits(undistortImageFloat(f32, stored),
                                        undistortImageFloat(f32, map, c, 140, 100)))
            << w << " x " << h;
    }
}

TEST(UndistortImage, GivesTheSameResultForAnyThreadCount) {
    const int saved = omp_get_max_threads();
    const Calibration c = testCalibration(Calibration::fisheye);
    const auto source = randomImage<unsigned char>(160, 120, 3, 31);
    Matrix3x3 map = Matrix3x3::identity();
    map(0, 0) = map(1, 1) = 0.8;
    omp_set_num_threads(1);
    const auto single = undistortImageU8(source, map, c, 61, 43);
    for (const int threads : {3, 8, 64}) {
        omp_set_num_threads(threads);
        EXPECT_EQ(countDifferences(undistortImageU8(source, map, c, 61, 43), single), 0u)
            << threads << " threads";
    }
    omp_set_num_threads(saved);
}

TEST(UndistortImage, GivesABlackImageOfTheRequestedSizeForASingularMap) {
    const Calibration c = testCalibration(Calibration::frame);
    const auto source = randomImage<unsigned short>(160, 120, 2, 1);
    Matrix3x3 singular = Matrix3x3::identity();
    singular(2, 2) = 0;
    singular(2, 0) = 0;
    singular(1, 1) = 0;
    const auto out = undistortImageU16(source, singular, c, 33, 21);
    ASSERT_EQ(out.width, 33u);
    ASSERT_EQ(out.height, 21u);
    for (size_t i = 0; i < 21; ++i) {
        for (size_t k = 0; k < 66; ++k) {
            ASSERT_EQ(out.row(i)[k], 0);
        }
    }
}

TEST(UndistortImage, AppliesTheBrownTermsWhateverTheFlag) {
    Calibration on = testCalibration(Calibration::frame);
    Calibration off = on;
    off.hasDistortion = false;
    const auto source = randomImage<unsigned int>(160, 120, 1, 4);
    EXPECT_EQ(countDifferences(undistortImageU32(source, Matrix3x3::identity(), on, 160, 120),
                               undistortImageU32(source, Matrix3x3::identity(), off, 160, 120)),
              0u);
}

TEST(UndistortImage, DispatchesOnTheDataTypeAndRefusesOthers) {
    const Calibration c = testCalibration(Calibration::ideal);
    auto typed = randomImage<double>(160, 120, 2, 9);
    typed.I = 0;
    typed.A = 1;
    const Image out = undistortImage(Image(typed), Matrix3x3::identity(), c, 160, 120);
    EXPECT_EQ(out.dataType, ImageDataType::F64);
    EXPECT_EQ(out.A, 1);
    EXPECT_EQ(countDifferences(typed_image<double>(out), typed), 0u);

    Image s32(randomImage<unsigned int>(8, 8, 1, 1));
    s32.dataType = ImageDataType::S32;
    EXPECT_TRUE(undistortImage(s32, Matrix3x3::identity(), c, 8, 8).empty());
    EXPECT_TRUE(undistortImage(Image(), Matrix3x3::identity(), c, 8, 8).empty());
    EXPECT_TRUE(undistortImageFloat(typed_image<float>(), Matrix3x3::identity(), c, 8, 8).empty());
}

TEST(UndistortImageReducedU8, SamplesAReducedSourceIntoTheRequestedSize) {
    Calibration c = testCalibration(Calibration::frame);
    c.width = 100;
    c.height = 80;
    c.f = 90;
    // A smooth 8-bit photo, so that sampling it at half resolution changes little.
    typed_image<unsigned char> photo(100, 80, 1);
    for (size_t i = 0; i < 80; ++i) {
        for (size_t j = 0; j < 100; ++j) {
            photo.at(j, i, 0) = static_cast<unsigned char>(idealPattern(j * 0.6, i * 0.6));
        }
    }
    const Matrix3x3 identity = Matrix3x3::identity();
    const auto full = undistortImageU8(photo, identity, c, 100, 80);
    const auto reduced = undistortImageReducedU8(photo, identity, c, 100, 80, 2);
    ASSERT_EQ(reduced.width, 100u);
    ASSERT_EQ(reduced.height, 80u);
    size_t compared = 0;
    for (size_t i = 4; i < 76; ++i) {
        for (size_t j = 4; j < 96; ++j) {
            if (full.at(j, i, 0) == 0) {
                continue;  // outside the photo
            }
            ++compared;
            ASSERT_NEAR(full.at(j, i, 0), reduced.at(j, i, 0), 6) << j << ", " << i;
        }
    }
    EXPECT_GT(compared, 5000u);
    EXPECT_EQ(countDifferences(undistortImageReducedU8(photo, identity, c, 100, 80, 1), full), 0u);
    EXPECT_TRUE(undistortImageReducedU8(photo, identity, c, 100, 80, 0).empty());
    EXPECT_TRUE(undistortImageReducedU8(photo, identity, c, 100, 80, 200).empty());
}

TEST(UndistortImageFromReducedU8, MatchesTheFullSizeGeometry) {
    // A reduced photo made by sampling the full-size pattern at reduced pixel centres: with the
    // full-size map and calibration it must land where the full-size undistortion does.
    Calibration c = testCalibration(Calibration::frame);
    const Matrix3x3 identity = Matrix3x3::identity();
    typed_image<float> fullPhoto = distortedPhoto(c);
    typed_image<unsigned char> full8(160, 120, 1), reduced8(40, 30, 1);
    for (size_t i = 0; i < 120; ++i) {
        for (size_t j = 0; j < 160; ++j) {
            full8.at(j, i, 0) = static_cast<unsigned char>(fullPhoto.at(j, i, 0));
        }
    }
    // Reduced pixel (j, i) covers full pixels [4j, 4j + 4): its centre is full position 4j + 2.
    const Matrix3x3 k = cameraMatrix(c);
    for (size_t i = 0; i < 30; ++i) {
        for (size_t j = 0; j < 40; ++j) {
            vector3<double> d;
            ASSERT_TRUE(unprojectVisiblePixel(c, {4.0 * j + 2, 4.0 * i + 2}, d));
            const vector3<double> h = k * d;
            reduced8.at(j, i, 0) = static_cast<unsigned char>(idealPattern(h.x, h.y));
        }
    }
    const auto fromFull = undistortImageU8(full8, identity, c, 160, 120);
    const auto fromReduced = undistortImageFromReducedU8(reduced8, identity, c, 160, 120, 4);
    size_t compared = 0;
    for (size_t i = 10; i < 110; ++i) {
        for (size_t j = 10; j < 150; ++j) {
            if (fromFull.at(j, i, 0) == 0 || fromReduced.at(j, i, 0) == 0) {
                continue;
            }
            ++compared;
            ASSERT_NEAR(fromFull.at(j, i, 0), fromReduced.at(j, i, 0), 5) << j << ", " << i;
        }
    }
    EXPECT_GT(compared, 10000u);
}

}  // namespace undistort_test

}  // namespace orb
