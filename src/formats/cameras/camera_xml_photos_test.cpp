#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/marker.h"
#include "document/model/sensor.h"
#include "formats/cameras/camera_xml.h"
#include "formats/cameras/testing/exchange_chunk.h"
#include "formats/cameras/testing/opencv_decompositions.h"
#include "numeric/projection_matrix.h"
#include "numeric/rotation.h"

namespace orb {
namespace camera_xml_photos_test {

using ::testing::HasSubstr;

std::shared_ptr<Chunk> readBody(const std::string& body, std::string* message = nullptr) {
    auto chunk = Chunk::create();
    CameraXmlReader reader;
    std::istringstream in("<document version=\"0.8.5\"><chunk>" + body + "</chunk></document>");
    const bool read = reader.readRoot(in, chunk.get());
    if (message != nullptr) {
        *message = reader.message();
    }
    return read ? chunk : nullptr;
}

TEST(CameraXmlPhotos, VersionZeroEightFiveTravelsAsPhotoRecords) {
    const auto chunk = testing::makeExchangeChunk();
    CameraXmlWriter writer;
    ASSERT_TRUE(writer.setVersion("0.8.5"));
    const std::string text = writer.documentText(*chunk);
    EXPECT_THAT(text, HasSubstr("<photo_set>"));
    EXPECT_THAT(text, ::testing::Not(HasSubstr("<sensors")));
    EXPECT_THAT(text, ::testing::Not(HasSubstr("<cameras")));
    auto back = Chunk::create();
    CameraXmlReader reader;
    std::istringstream in(text);
    ASSERT_TRUE(reader.readRoot(in, back.get())) << reader.message();
    ASSERT_EQ(back->cameraCount(), chunk->cameraCount());
    for (std::size_t i = 0; i < chunk->cameraCount(); ++i) {
        const auto a = chunk->cameraAt(i);
        const auto b = back->cameraAt(i);
        EXPECT_EQ(b->label(), a->label());
        EXPECT_EQ(b->enabled(), a->enabled());
        EXPECT_EQ(b->width(0), a->width(0));
        ASSERT_EQ(b->hasTransform(0), a->hasTransform(0));
        for (int k = 0; k < 16 && a->hasTransform(0); ++k) {
            EXPECT_NEAR(b->storedTransform()[k], a->storedTransform()[k], 1e-12);
        }
        if (a->sensorType(0) == Calibration::frame && a->sensor()->planeCount() == 1) {
            // The earliest calibrations have no size: the photo record's gives it back.
            Calibration expected = a->sensor()->userCalibration(0);
            const Calibration read = b->sensor()->userCalibration(0);
            EXPECT_FALSE(calibrationDiffers(read, expected)) << a->label();
        }
    }
    // Marker projections name the photo records; references travel in ground control.
    ASSERT_EQ(back->markerCount(), 3U);
    EXPECT_EQ(back->markerAt(0)->reference().location, chunk->markerAt(0)->reference().location);
    const auto marker = back->frameAt(0)->markerByKey(back->markerAt(0)->key);
    EXPECT_EQ(marker->projectionMap().size(), 4U);
}

TEST(CameraXmlPhotos, ReadsIntrinsicMatricesFlagsAndTransforms) {
    const std::string optimized =
        "<transform class=\"optimized\">1 0 0 7 0 1 0 8 0 0 1 9 0 0 0 1</transform>";
    const std::string refined =
        "<transform class=\"refined\">1 0 0 1 0 1 0 2 0 0 1 3 0 0 0 1</transform>";
    for (const bool optimizedFirst : {false, true}) {
        const auto chunk = readBody(
            "<photo_set><photo id=\"0\" enabled=\"yes\"><meta name=\"width\" value=\"640\"/>"
            "<meta name=\"height\" value=\"480\"/><flags active=\"false\"/>"
            "<A>1000 2 320 0 990 240 0 0 1</A><K>-0.1 0.01 0.001 0.002</K>" +
            (optimizedFirst ? optimized + refined : refined + optimized) + "</photo></photo_set>");
        ASSERT_TRUE(chunk);
        const auto camera = chunk->cameraAt(0);
        EXPECT_FALSE(camera->enabled());
        EXPECT_EQ(camera->center(0), (vector3<double>{7, 8, 9}));  // the optimized one wins
        const Calibration c = camera->sensor()->userCalibration(0);
        EXPECT_EQ(c.f, 990);
        EXPECT_EQ(c.b1, 10);
        EXPECT_EQ(c.b2, 2);
        EXPECT_EQ(c.cx, 0);
        EXPECT_EQ(c.cy, 0);
        EXPECT_EQ(c.k1, -0.1);
        EXPECT_EQ(c.p2, 0.002);
    }
}

TEST(CameraXmlPhotos, StructureRecordsGivePoses) {
    const std::string photos =
        "<photo_set><photo id=\"3\"/><photo id=\"5\"><meta name=\"width\" value=\"640\"/>"
        "<meta name=\"height\" value=\"480\"/></photo><photo id=\"6\"/></photo_set>";
    // A projection matrix of known intrinsics, rotation and centre.
    Matrix3x3 k = Matrix3x3::identity();
    k(0, 0) = 1010;
    k(1, 1) = 1000;
    k(0, 1) = 1.5;
    k(0, 2) = 330;
    k(1, 2) = 235;
    const Matrix3x3 r = rotationZ(0.3) * rotationX(-0.2);
    double p[12];
    composeProjection(p, k, r, {4, 5, 6});
    std::ostringstream pText;
    pText.precision(17);
    for (const double v : p) {
        pText << v << ' ';
    }
    const auto chunk =
        readBody(photos + "<structure><camera photo_id=\"3\" photo=\"5\"><P>" + pText.str() +
                 "</P></camera><camera photo_id=\"3\"><R>1 0 0 0 1 0 0 0 1</R><t>1 2 3</t></camera>"
                 "<camera photo=\"6\"><K>0.1 0 0 0</K></camera><point x=\"1\"/></structure>");
    ASSERT_TRUE(chunk);
    EXPECT_EQ(chunk->cameraAt(0)->center(0), (vector3<double>{-1, -2, -3}));
    const auto fromP = chunk->cameraAt(1);
    const vector3<double> c = fromP->center(0);
    EXPECT_NEAR(c.x, 4, 1e-9);
    EXPECT_NEAR(c.y, 5, 1e-9);
    EXPECT_NEAR(c.z, 6, 1e-9);
    const Matrix4x4 m = fromP->storedTransform();
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            EXPECT_NEAR(m(i, j), r(j, i), 1e-12);
        }
    }
    const Calibration calibration = fromP->sensor()->adjustedCalibration(0);
    EXPECT_NEAR(calibration.f, 1000, 1e-9);
    EXPECT_NEAR(calibration.b1, 10, 1e-9);
    EXPECT_NEAR(calibration.b2, 1.5, 1e-9);
    EXPECT_NEAR(calibration.cx, 10, 1e-9);
    EXPECT_NEAR(calibration.cy, -5, 1e-9);
    // A record without a pose leaves its camera unaligned.
    EXPECT_FALSE(chunk->cameraAt(2)->hasTransform(0));
}

TEST(CameraXmlPhotos, ProjectionMatricesDecomposeAsOpenCvDoes) {
    if (!testing::opencvAvailable()) {
        GTEST_SKIP() << "OpenCV is missing (apt-get install libopencv-dev)";
    }
    // A matrix with a negative overall factor, as a foreign writer may leave it.
    const std::array<double, 12> p{-2010.5, 3.25, -640.75, 1500.5, -12.5, -1990.25,
                                   -470.5,  800,  0.05,    -0.02,  -1.5,  9.75};
    std::array<double, 9> k{}, rotation{};
    std::array<double, 3> centre{};
    testing::opencvDecomposeProjection(p, k, rotation, centre);
    std::ostringstream text;
    text.precision(17);
    for (const double v : p) {
        text << v << ' ';
    }
    const auto chunk = readBody(
        "<photo_set><photo id=\"0\"><meta name=\"width\" value=\"1280\"/><meta name=\"height\" "
        "value=\"960\"/></photo></photo_set><structure><camera photo=\"0\"><P>" +
        text.str() + "</P></camera></structure>");
    ASSERT_TRUE(chunk);
    const auto camera = chunk->cameraAt(0);
    const Matrix4x4 m = camera->storedTransform();
    // OpenCV leaves the signs of its factors free (K = M R^T for any signs of K's columns):
    // bring it to a positive diagonal of K, the camera convention, before comparing.
    for (int d = 0; d < 3; ++d) {
        if (k[static_cast<std::size_t>(4 * d)] < 0) {
            for (int e = 0; e < 3; ++e) {
                k[static_cast<std::size_t>(3 * e + d)] *= -1;         // column d of K
                rotation[static_cast<std::size_t>(3 * d + e)] *= -1;  // row d of R
            }
        }
    }
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(m(i, 3), centre[static_cast<std::size_t>(i)], 1e-9);
        for (int j = 0; j < 3; ++j) {
            EXPECT_NEAR(m(i, j), rotation[static_cast<std::size_t>(3 * j + i)], 1e-9);
        }
    }
    const Calibration c = camera->sensor()->adjustedCalibration(0);
    EXPECT_NEAR(c.f, k[4], 1e-6);
    EXPECT_NEAR(c.b1, k[0] - k[4], 1e-6);
    EXPECT_NEAR(c.b2, k[1], 1e-6);
    EXPECT_NEAR(c.cx, k[2] - 640, 1e-6);
    EXPECT_NEAR(c.cy, k[5] - 480, 1e-6);
}

TEST(CameraXmlPhotos, DamagedRecordsFailTheRead) {
    struct Case {
        const char* what;
        std::string body;
        const char* message;
    };
    const Case cases[] = {
        {"photo without id", "<photo_set><photo/></photo_set>", "no id"},
        {"structure naming no photo",
         "<photo_set><photo id=\"0\"/></photo_set><structure><camera photo_id=\"9\"><R>1 0 0 0 1 "
         "0 0 0 1</R><t>0 0 0</t></camera></structure>",
         "photo id 9"},
        {"structure without id", "<structure><camera/></structure>", "names no photo"},
        {"short projection matrix",
         "<photo_set><photo id=\"0\"/></photo_set><structure><camera photo=\"0\"><P>1 2 3</P>"
         "</camera></structure>",
         "twelve numbers"},
        {"projection matrix with a NaN",
         "<photo_set><photo id=\"0\"/></photo_set><structure><camera photo=\"0\"><P>1 0 0 0 0 1 "
         "0 0 0 0 nan 0</P></camera></structure>",
         "twelve numbers"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string message;
        EXPECT_FALSE(readBody(c.body, &message));
        EXPECT_THAT(message, HasSubstr(c.message));
    }
}

}  // namespace camera_xml_photos_test
}  // namespace orb
