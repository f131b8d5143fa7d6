/*
 * Checks the camera quantities read from metadata by filling small maps with EXIF-style text and
 * comparing the results with worked numbers. Most tests are tables of named cases run through one
 * loop, with the case name attached to a failure. Pixel size and calibration are tested separately
 * and then against each other on resized photos, because both depend on the same scaled
 * focal-plane resolutions. The stereo models are checked against formulas restated in the test, so
 * a changed constant has to be changed in both places.
 */
#include "document/photos/camera_metadata.h"

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <numbers>
#include <string>
#include <utility>

namespace orb {
namespace camera_metadata_test {

// Keys left out of the list stay absent from the map, which matters here: a missing unit, recorded
// size or camera model selects a different path from one that is present.
MetaData makeMeta(std::initializer_list<std::pair<const char*, const char*>> entries) {
    MetaData meta;
    for (const auto& [key, value] : entries) {
        meta.setValue(key, value);
    }
    return meta;
}

// With no image size the diagonal is 0, so even the 50 mm fallback gives 50 * 0 / 43.27 = 0
// pixels. The pixel size is (0, 0) because resolutions are inverted only when both are positive,
// so nothing is divided by zero.
TEST(CameraMetadata, EmptyMapGivesZeros) {
    const MetaData meta;
    EXPECT_EQ(metaImageWidth(meta), 0);
    EXPECT_EQ(metaImageHeight(meta), 0);
    EXPECT_EQ(exifFocalLength(meta), 0.0);
    EXPECT_EQ(exifPixelSize(meta).x, 0.0);
    EXPECT_EQ(exifPixelSize(meta).y, 0.0);
    const Calibration c = calibrationFromMetadata(meta);
    EXPECT_EQ(c.f, 0.0);
    EXPECT_EQ(c.cx, 0.0);
    EXPECT_EQ(c.width, 0u);
    EXPECT_EQ(c.type, Calibration::frame);
    EXPECT_FALSE(hasFocalLengthMetadata(meta));
}

// Exact comparison works because this function returns the parsed double without narrowing it to
// float, as the calibration does; 4.15 would not survive that. Text without a number, such as
// "mm", gives the same 0 as a missing key.
TEST(CameraMetadata, FocalLengthReadsQuotients) {
    EXPECT_EQ(exifFocalLength(makeMeta({{"Exif/FocalLength", "7/2"}})), 3.5);
    EXPECT_EQ(exifFocalLength(makeMeta({{"Exif/FocalLength", "4.15"}})), 4.15);
    EXPECT_EQ(exifFocalLength(makeMeta({{"Exif/FocalLength", "mm"}})), 0.0);
}

// The cases without an image size also show that positive resolutions are enough by themselves;
// the size is needed only for resizing and for the 35 mm equivalent.
TEST(CameraMetadata, PixelSizeFromResolutionsOrEquivalentFocalLength) {
    struct Case {
        const char* name;
        MetaData meta;
        double x;
        double y;
    };
    // The first two cases lie on either side of the 5 % limit. For 250 and 251 the sizes 0.004 and
    // 0.003984 differ by 0.4 % and are averaged; for 250 and 270 they differ by 7.7 % and stay
    // separate. In the third, one zero resolution rules out both, so the size comes from 4.5 / (24
    // * 5000 / 43.27) = 0.00162 mm, where 5000 is the diagonal of 4000 x 3000.
    const Case cases[] = {
        {"nearly square",
         makeMeta({{"Exif/FocalPlaneXResolution", "250"}, {"Exif/FocalPlaneYResolution", "251"}}),
         0.00399203187250996, 0.00399203187250996},
        {"not square",
         makeMeta({{"Exif/FocalPlaneXResolution", "250"}, {"Exif/FocalPlaneYResolution", "270"}}),
         0.004, 0.003703703703703704},
        {"35 mm equivalent",
         makeMeta({{"File/ImageWidth", "4000"},
                   {"File/ImageHeight", "3000"},
                   {"Exif/FocalPlaneXResolution", "0"},
                   {"Exif/FocalPlaneYResolution", "200"},
                   {"Exif/FocalLength", "4.5"},
                   {"Exif/FocalLengthIn35mmFilm", "24"}}),
         0.0016224980739587955, 0.0016224980739587955},
        {"rational focal length",
         makeMeta({{"File/ImageWidth", "4000"},
                   {"File/ImageHeight", "3000"},
                   {"Exif/FocalLength", "9/2"},
                   {"Exif/FocalLengthIn35mmFilm", "24"}}),
         0.0016224980739587955, 0.0016224980739587955},
        {"focal length alone", makeMeta({{"File/ImageWidth", "4000"}, {"Exif/FocalLength", "4.5"}}),
         0, 0},
        // Recorded at 4000 x 3000 with 200 pixels per mm, then resized to a quarter: each raster
        // pixel covers four recorded ones.
        {"resized photo",
         makeMeta({{"File/ImageWidth", "1000"},
                   {"File/ImageHeight", "750"},
                   {"Exif/PixelXDimension", "4000"},
                   {"Exif/PixelYDimension", "3000"},
                   {"Exif/FocalPlaneXResolution", "200"},
                   {"Exif/FocalPlaneYResolution", "200"}}),
         0.02, 0.02},
        {"per micrometre in older data",
         makeMeta({{"Exif/FocalPlaneXResolution", "0.25"},
                   {"Exif/FocalPlaneYResolution", "0.25"},
                   {"Exif/FocalPlaneResolutionUnit", "5"}}),
         0.004, 0.004},
    };
    for (const Case& c : cases) {
        const vector2<double> p = exifPixelSize(c.meta);
        // At these magnitudes 1e-17 is only a few rounding steps of a double, so reordering the
        // arithmetic in exifPixelSize can be enough to fail here.
        EXPECT_NEAR(p.x, c.x, 1e-17) << c.name;
        EXPECT_NEAR(p.y, c.y, 1e-17) << c.name;
    }
}

// None of these maps names a camera model, so the stereo formulas stay out and the focal length
// comes from the focal plane, the 35 mm equivalent or the 50 mm default, in that order.
TEST(CameraMetadata, CalibrationOfOrdinaryCameras) {
    struct Case {
        const char* name;
        MetaData meta;
        double f;
    };
    // On 4000 x 3000 the default gives 50 * 5000 / 43.27 = 5778 pixels and a 28 mm equivalent
    // gives 3236. The four cases with a physical unit state the same 100 pixels per millimetre in
    // different units, for example 2540 / 25.4 per inch, so with 10 mm each must give 1000.
    const Case cases[] = {
        {"no focal information",
         makeMeta({{"File/ImageWidth", "4000"}, {"File/ImageHeight", "3000"}}), 5778.127044012803},
        {"35 mm equivalent",
         makeMeta({{"File/ImageWidth", "4000"},
                   {"File/ImageHeight", "3000"},
                   {"Exif/FocalLengthIn35mmFilm", "28"}}),
         3235.7511446471694},
        {"focal plane",
         makeMeta({{"File/ImageWidth", "4000"},
                   {"File/ImageHeight", "3000"},
                   {"Exif/FocalLength", "8.0"},
                   {"Exif/FocalPlaneXResolution", "200"},
                   {"Exif/FocalPlaneYResolution", "200"}}),
         1600},
        // A focal length written as a quotient is its value (7/2 mm is 3.5 mm, not 7 mm).
        {"rational focal length",
         makeMeta({{"Exif/FocalLength", "7/2"},
                   {"Exif/FocalPlaneXResolution", "200"},
                   {"Exif/FocalPlaneYResolution", "200"}}),
         700},
        {"integral quotient",
         makeMeta({{"Exif/FocalLength", "35/1"},
                   {"Exif/FocalPlaneXResolution", "100"},
                   {"Exif/FocalPlaneYResolution", "100"}}),
         3500},
        {"resolutions per inch",
         makeMeta({{"Exif/FocalLength", "10"},
                   {"Exif/FocalPlaneXResolution", "2540"},
                   {"Exif/FocalPlaneYResolution", "2540"},
                   {"Exif/FocalPlaneResolutionUnit", "2"}}),
         1000},
        {"resolutions per centimetre",
         makeMeta({{"Exif/FocalLength", "10"},
                   {"Exif/FocalPlaneXResolution", "1000"},
                   {"Exif/FocalPlaneYResolution", "1000"},
                   {"Exif/FocalPlaneResolutionUnit", "3"}}),
         1000},
        {"resolutions per millimetre",
         makeMeta({{"Exif/FocalLength", "10"},
                   {"Exif/FocalPlaneXResolution", "100"},
                   {"Exif/FocalPlaneYResolution", "100"},
                   {"Exif/FocalPlaneResolutionUnit", "4"}}),
         1000},
        {"resolutions per micrometre",
         makeMeta({{"Exif/FocalLength", "10"},
                   {"Exif/FocalPlaneXResolution", "0.1"},
                   {"Exif/FocalPlaneYResolution", "0.1"},
                   {"Exif/FocalPlaneResolutionUnit", "5"}}),
         1000},
        // No absolute unit: the resolutions give no size; the 50 mm default on 4000 x 3000.
        {"resolutions without a unit",
         makeMeta({{"File/ImageWidth", "4000"},
                   {"File/ImageHeight", "3000"},
                   {"Exif/FocalLength", "10"},
                   {"Exif/FocalPlaneXResolution", "100"},
                   {"Exif/FocalPlaneYResolution", "100"},
                   {"Exif/FocalPlaneResolutionUnit", "1"}}),
         5778.127044012803},
    };
    for (const Case& c : cases) {
        const Calibration cal = calibrationFromMetadata(c.meta);
        // The tolerance is relative because focal length and resolutions pass through float, which
        // keeps about seven significant digits.
        EXPECT_NEAR(cal.f, c.f, 1e-6 * c.f) << c.name;
        EXPECT_EQ(cal.cx, 0.0) << c.name;
        EXPECT_EQ(cal.cy, 0.0) << c.name;
        EXPECT_EQ(cal.k1, 0.0) << c.name;
        EXPECT_EQ(cal.type, Calibration::frame) << c.name;
        // calibrationFromMetadata sets only width, height, f and cx, so this and the next check
        // pin the values a new Calibration starts with.
        EXPECT_TRUE(cal.hasDistortion) << c.name;
        EXPECT_EQ(cal.radiusLimit, kNoRadiusLimit) << c.name;
        // Several cases have a focal length but no image size; their width must stay 0 and not be
        // made up.
        EXPECT_EQ(cal.width, c.meta.contains("File/ImageWidth")
                                 ? stringToUInt64(c.meta.value("File/ImageWidth"))
                                 : 0u)
            << c.name;
    }
}

// The focal-plane resolution describes the grid the camera recorded (4000 x 3000 here, 200 per
// mm, f = 10 mm: 2000 pixels). A raster resized from it scales the focal length in pixels; a crop
// or a turned raster keeps the pixel size. The aspect ratios must agree to within the rounding of
// both sides (|w H - h W| <= W + H = 7000).
TEST(CameraMetadata, ResolutionFollowsAResizedRaster) {
    struct Case {
        const char* name;
        const char* width;
        const char* height;
        double f;
    };
    // The recorded size itself returns early with factor 1. Enlarging works like shrinking: 8000 /
    // 4000 doubles 200 to 400 pixels per millimetre, and 10 mm then spans 4000 pixels. The turned
    // raster misses the limit by far, |3000*3000 - 4000*4000| = 7000000 against 7000.
    const Case cases[] = {
        {"as recorded", "4000", "3000", 2000},
        {"resized to a quarter", "1000", "750", 500},
        // |1000*3000 - 751*4000| = 4000; each axis by its own ratio: (500 + 500.667) / 2.
        {"resized, height rounded up", "1000", "751", 500.33333333},
        {"cropped to 1000 x 752", "1000", "752", 2000},  // 8000: a crop, not a resize
        {"cropped to 16:9", "4000", "2250", 2000},
        {"turned by 90 degrees", "3000", "4000", 2000},
        {"enlarged twice", "8000", "6000", 4000},
    };
    for (const Case& c : cases) {
        const MetaData meta = makeMeta({{"File/ImageWidth", c.width},
                                        {"File/ImageHeight", c.height},
                                        {"Exif/PixelXDimension", "4000"},
                                        {"Exif/PixelYDimension", "3000"},
                                        {"Exif/FocalLength", "10"},
                                        {"Exif/FocalPlaneXResolution", "200"},
                                        {"Exif/FocalPlaneYResolution", "200"}});
        const Calibration cal = calibrationFromMetadata(meta);
        EXPECT_NEAR(cal.f, c.f, 1e-3) << c.name;
        // Cross-checks both functions: 10 mm divided by the pixel size must give the focal length
        // in pixels. The tolerance is wider because the pixel size averages 1/rx and 1/ry while
        // the calibration averages rx and ry, which differ slightly for 1000 x 751.
        EXPECT_NEAR(10 / exifPixelSize(meta).x, c.f, 2) << c.name;
    }
    // Without a recorded size nothing is scaled.
    const MetaData unrecorded = makeMeta({{"File/ImageWidth", "1000"},
                                          {"File/ImageHeight", "750"},
                                          {"Exif/FocalLength", "10"},
                                          {"Exif/FocalPlaneXResolution", "200"},
                                          {"Exif/FocalPlaneYResolution", "200"}});
    EXPECT_NEAR(calibrationFromMetadata(unrecorded).f, 2000, 1e-3);
}

// The stereo models, against the formulas written out independently here.
TEST(CameraMetadata, CalibrationOfStereoCameras) {
    const double f = 6.3f;  // the model reads its inputs as floats
    const double rx = 600;
    const double ry = 600;
    const double convergence = 1.5;  // degrees
    const double pi = std::numbers::pi;
    // 1 is the left image and 2 the right. For 0 the key is left out below, and cx must then stay
    // 0 while the focal length is still computed.
    for (int n : {0, 1, 2}) {
        MetaData meta = makeMeta({{"File/ImageWidth", "3648"},
                                  {"File/ImageHeight", "2736"},
                                  {"Exif/FocalLength", "6.3"},
                                  {"Exif/FocalPlaneXResolution", "600"},
                                  {"Exif/FocalPlaneYResolution", "600"},
                                  {"MPF/ConvergenceAngle", "1.5"}});
        if (n != 0) {
            meta.setValue("MPF/IndividualNum", std::to_string(n));
        }

        meta.setValue("Exif/Model", "FinePix REAL 3D W1");
        const double fw1 = (rx + ry) * 0.5 * (f * 1.59 - 2.9);
        // The divisor is the zoom range, 18.9 - 6.3. At the wide end the zoom part is almost 0, so
        // the lens term is about 2 and the angle about atan(0.0385).
        const double a = std::atan(0.077 / ((f - 6.3) * 4.5 / 12.599999999999998 + 2));
        const double s = f * 12.01 - 58.747;
        // Here fw1 is about 4270 and s about 16.9, so the left offset is 16.9 and the right one
        // 4270 * (0.03848 - 0.02618) + 16.9, about 69.4 pixels.
        const double cxw1 = n == 1 ? s : n == 2 ? fw1 * (a - convergence * pi / 180) + s : 0;
        Calibration cal = calibrationFromMetadata(meta);
        EXPECT_NEAR(cal.f, fw1, 1e-4) << "W1 " << n;
        EXPECT_NEAR(cal.cx, cxw1, 1e-4) << "W1 " << n;

        meta.setValue("Exif/Model", "FinePix REAL 3D W3");
        const double fw3 = (rx + ry) * 0.5 * (1.3559 * f - 1.25067);
        const double e = std::tan(std::atan(0.075 / ((f - 6.3) * 4.5 / 12.599999999999998 + 2)) -
                                  pi * convergence / 180);
        // Unlike the W1, the two W3 offsets mirror each other, about -24.7 and 24.7 pixels here,
        // so a swapped sign shows up as a failure for both images.
        const double cxw3 = n == 1 ? -0.5 * e * fw3 : n == 2 ? 0.5 * e * fw3 : 0;
        cal = calibrationFromMetadata(meta);
        EXPECT_NEAR(cal.f, fw3, 1e-4) << "W3 " << n;
        EXPECT_NEAR(cal.cx, cxw3, 1e-4) << "W3 " << n;
        EXPECT_EQ(cal.cy, 0.0);
    }
}

// Values of "0" and even an empty text count as present, so a true result does not promise a
// usable focal length.
TEST(CameraMetadata, FocalLengthMetadataIsAPresenceTest) {
    MetaData meta = makeMeta({{"Exif/FocalLength", "0"}, {"Exif/FocalPlaneXResolution", "0"}});
    EXPECT_FALSE(hasFocalLengthMetadata(meta));
    meta.setValue("Exif/FocalLengthIn35mmFilm", "");
    EXPECT_TRUE(hasFocalLengthMetadata(meta));
    // Removed before the third focal-plane key is added, so that the last true can come only from
    // the three keys together.
    meta.remove("Exif/FocalLengthIn35mmFilm");
    meta.setValue("Exif/FocalPlaneYResolution", "0");
    EXPECT_TRUE(hasFocalLengthMetadata(meta));
}

// The fraction is dropped, not rounded: "3000.7" gives 3000 and not 3001.
TEST(CameraMetadata, ImageSizesReadAsIntegers) {
    const MetaData meta = makeMeta({{"File/ImageWidth", "4000"}, {"File/ImageHeight", "3000.7"}});
    EXPECT_EQ(metaImageWidth(meta), 4000);
    EXPECT_EQ(metaImageHeight(meta), 3000);
}

}  // namespace camera_metadata_test

}  // namespace orb
