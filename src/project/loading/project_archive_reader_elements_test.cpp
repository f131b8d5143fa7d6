#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>

#include "crs/coordinate_system.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/frame.h"
#include "document/model/photo.h"
#include "document/model/sensor.h"
#include "foundation/angles.h"
#include "project/loading/project_archive_reader.h"
#include "project/loading/testing/orz_test_archive.h"

namespace orb {
namespace project_archive_reader_elements_test {

using orz_test::loadOrz;

ProjectArchiveReader::Node parse(const std::string& xml) {
    XMLDocument doc("");
    EXPECT_TRUE(doc.fromString(xml)) << xml;
    return doc.root;
}

TEST(ProjectArchiveElements, ReadsTransformsInEveryForm) {
    struct Case {
        const char* xml;
        bool ok;
        bool complete;
        double scale;
        vector3<double> translation;
    };
    const Case kCases[] = {
        {"<transform>1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1</transform>", true, true, 1, {0, 0, 0}},
        {"<transform/>", false, false, 1, {0, 0, 0}},
        {"<transform><matrix>2 0 0 1 0 2 0 2 0 0 2 3 0 0 0 1</matrix><scale>5</scale></transform>",
         true,
         true,
         5,
         {1, 2, 3}},
        {"<transform><translation>1 2 3</translation></transform>", true, false, 1, {1, 2, 3}},
        {"<transform><translation>1 2</translation></transform>", false, false, 1, {0, 0, 0}},
    };
    OrzTestDocument doc;
    ProjectArchiveReader reader(doc);
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.xml);
        ChunkTransform t;
        EXPECT_EQ(reader.readTransform(parse(c.xml), t), c.ok);
        if (c.ok) {
            EXPECT_EQ(t.isComplete(), c.complete);
            EXPECT_DOUBLE_EQ(t.scale_, c.scale);
            EXPECT_EQ(t.translation_, c.translation);
        }
    }
}

TEST(ProjectArchiveElements, ReadsBothCalibrationForms) {
    OrzTestDocument doc;
    ProjectArchiveReader reader(doc);
    // Older form: fx and fy apart, the principal point in image pixels, p1 and p2 swapped.
    Calibration legacy;
    legacy.k4 = 99;  // overwritten in full
    reader.readCalibration(parse("<calibration><width>4000</width><height>3000</height>"
                                 "<fx>3010</fx><fy>3000</fy><cx>2010</cx><cy>1490</cy>"
                                 "<p1>0.001</p1><skew>0.5</skew></calibration>"),
                           legacy);
    EXPECT_EQ(legacy.width, 4000u);
    EXPECT_EQ(legacy.f, 3000);
    EXPECT_EQ(legacy.b1, 10);
    EXPECT_EQ(legacy.b2, 0.5);
    EXPECT_EQ(legacy.cx, 10);
    EXPECT_EQ(legacy.cy, -10);
    EXPECT_EQ(legacy.p2, 0.001);
    EXPECT_EQ(legacy.p1, 0);
    EXPECT_EQ(legacy.k4, 0);

    struct Case {
        const char* xml;
        Calibration::Type type;
        double f;
    };
    const Case kDefaults[] = {
        {"<calibration type=\"spherical\"><resolution width=\"6000\" height=\"3000\"/>"
         "</calibration>",
         Calibration::spherical, 6000 / (2 * std::numbers::pi)},
        {"<calibration type=\"transverse_cylindrical\"><resolution width=\"6000\" "
         "height=\"3000\"/></calibration>",
         Calibration::transverse_cylindrical, 3000 / (2 * std::numbers::pi)},
        {"<calibration type=\"frame\"><width>36</width><height>24</height></calibration>",
         Calibration::frame, 50},
        {"<calibration type=\"odd\"><width>36</width><height>24</height><f>7</f></calibration>",
         Calibration::frame, 7},
    };
    for (const Case& c : kDefaults) {
        SCOPED_TRACE(c.xml);
        Calibration cal;
        reader.readCalibration(parse(c.xml), cal);
        EXPECT_EQ(cal.type, c.type);
        EXPECT_NEAR(cal.f, c.f, 1e-9);
    }
}

TEST(ProjectArchiveElements, ReadsCovariancesOnlyWithKnownParameters) {
    OrzTestDocument doc;
    ProjectArchiveReader reader(doc);
    CalibrationCovariance cov;
    ASSERT_TRUE(reader.readCovariance(
        parse("<covariance><params>f cx cy k1</params><coeffs>" + std::string(16 * 2, ' ') +
              "1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16</coeffs></covariance>"),
        cov));
    EXPECT_EQ(cov.parameters, (std::vector<std::uint32_t>{0, 1, 2, 5}));
    EXPECT_EQ(cov.matrix.size(), 16u);
    const CalibrationCovariance before = cov;
    EXPECT_FALSE(reader.readCovariance(
        parse("<covariance><params>f k5</params><coeffs>1 2 3 4</coeffs></covariance>"), cov));
    EXPECT_FALSE(reader.readCovariance(parse("<covariance><params>f</params></covariance>"), cov));
    EXPECT_EQ(cov.parameters, before.parameters);
    EXPECT_EQ(cov.matrix, before.matrix);
}

TEST(ProjectArchiveElements, TranslatesOldPhotoMetadataKeys) {
    OrzTestDocument doc;
    ProjectArchiveReader reader(doc);
    MetaData meta;
    reader.readPhotoMeta(parse("<meta><property name=\"iso\" value=\"0\"/>"
                               "<param name=\"flength\" value=\"35\"/>"
                               "<meta name=\"exposure\" value=\"0\"/>"
                               "<property name=\"lens\" value=\"L\"/>"
                               "<property name=\"yaw_angle\" value=\"nan\"/>"
                               "<property name=\"orientation\" value=\"6\"/>"
                               "<property name=\"make\" value=\"\"/></meta>"),
                         meta);
    EXPECT_EQ(meta.value("Exif/FocalLength"), "35");
    EXPECT_EQ(meta.value("Exif/Orientation"), "6");
    EXPECT_EQ(meta.value("lens"), "L");
    EXPECT_FALSE(meta.contains("Exif/ISOSpeedRatings"));
    EXPECT_FALSE(meta.contains("Exif/ExposureTime"));
    EXPECT_FALSE(meta.contains("iso"));
    EXPECT_FALSE(meta.contains("Exif/Make"));
    EXPECT_FALSE(meta.contains("MPF/YawAngle"));  // the text "nan" reads as the number 0
    EXPECT_EQ(meta.size(), 3u);
}

// The antenna offsets of "camera_shift" and of the ground control "camera" reach only the sensors
// read before them; they are the inverse of the rigid motion they describe.
TEST(ProjectArchiveElements, AppliesAntennaOffsetsToEarlierSensorsOnly) {
    const char* xml = R"xml(<document version="1.2.0"><chunks>
      <chunk id="0">
        <sensors><sensor id="0"/></sensors>
        <settings><camera_shift x="1" y="2" z="3"/></settings>
        <sensors><sensor id="1"/></sensors>
      </chunk>
      <chunk id="1">
        <sensors><sensor id="0"/></sensors>
        <ground_control><camera x="1" y="2" z="3" yaw="90"/></ground_control>
      </chunk>
    </chunks></document>)xml";
    OrzTestDocument doc;
    ASSERT_EQ(loadOrz(xml, doc), "");
    ASSERT_EQ(doc.chunks.size(), 2u);
    const Antenna shifted = doc.chunks[0]->sensorByKey(0)->antenna();
    EXPECT_EQ(shifted.location_ref, vector3<double>(-1, -2, -3));
    EXPECT_EQ(shifted.rotation_ref, vector3<double>(0, 0, 0));
    EXPECT_TRUE(shifted.fixed);
    EXPECT_EQ(doc.chunks[0]->sensorByKey(1)->antenna(), Antenna());

    // A = diag(1, -1, -1) R^T with R = ypr2mat(90, 0, 0); location -A (1, 2, 3).
    const Matrix3x3 r = ypr2mat({90, 0, 0});
    Matrix3x3 a;
    for (int j = 0; j < 3; ++j) {
        a(0, j) = r(j, 0);
        a(1, j) = -r(j, 1);
        a(2, j) = -r(j, 2);
    }
    const vector3<double> expected = a * vector3<double>(1, 2, 3);
    const Antenna offset = doc.chunks[1]->sensorByKey(0)->antenna();
    EXPECT_NEAR(offset.location_ref.x, -expected.x, 1e-12);
    EXPECT_NEAR(offset.location_ref.y, -expected.y, 1e-12);
    EXPECT_NEAR(offset.location_ref.z, -expected.z, 1e-12);
    const vector3<double> ypr = mat2ypr(a);
    EXPECT_NEAR(offset.rotation_ref.x, ypr.x, 1e-9);
    EXPECT_NEAR(offset.rotation_ref.z, ypr.z, 1e-9);
}

// Depth parameters that older files keep in the chunk move to the frames that have depth maps,
// and leave the chunk in every case.
TEST(ProjectArchiveElements, MovesDepthParametersToTheFramesWithDepthMaps) {
    const char* xml = R"xml(<document version="0.9.1">
      <chunk>
        <cameras><camera id="0"/></cameras>
        <depth_maps><frame/><frame><depth_map camera_id="0" path="d.exr"/></frame></depth_maps>
        <meta>
          <property name="depth/depth_downscale" value="4"/>
          <property name="depth/depth_filter_mode" value="1"/>
        </meta>
      </chunk>
    </document>)xml";
    OrzTestDocument doc;
    ASSERT_EQ(loadOrz(xml, doc, {{"d.exr", "depth"}}), "");
    ASSERT_EQ(doc.chunks.size(), 1u);
    const auto chunk = doc.chunks[0];
    ASSERT_EQ(chunk->frameCount(), 2u);
    EXPECT_FALSE(chunk->frameAt(0)->hasDepthMaps());
    ASSERT_TRUE(chunk->frameAt(1)->hasDepthMaps());
    EXPECT_FALSE(chunk->meta()->contains("depth/depth_downscale"));
    EXPECT_FALSE(chunk->meta()->contains("depth/depth_filter_mode"));
}

// Frames times entities of a chunk beyond what doc.xml can justify are refused before they are
// made.
TEST(ProjectArchiveElements, RefusesChunksWhoseFrameCopiesWouldExplode) {
    std::string xml = "<document><chunks><chunk id=\"0\"><cameras>";
    for (int i = 0; i < 1100; ++i) {
        xml += "<camera id=\"" + std::to_string(i) + "\"/>";
    }
    xml += "</cameras><depth_maps>";
    for (int i = 0; i < 1000; ++i) {
        xml += "<frame/>";
    }
    xml += "</depth_maps></chunk></chunks></document>";
    OrzTestDocument doc;
    EXPECT_EQ(loadOrz(xml.c_str(), doc), "Project too large");
    ASSERT_EQ(doc.chunks.size(), 1u);
    EXPECT_LE(doc.chunks[0]->frameCount() * doc.chunks[0]->cameraCount(),
              ProjectArchiveReader::kMinFrameEntities);
}

}  // namespace project_archive_reader_elements_test

}  // namespace orb
