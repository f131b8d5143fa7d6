#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/color_transform.h"
#include "document/model/frame.h"
#include "document/model/marker.h"
#include "document/model/sensor.h"
#include "foundation/angles.h"
#include "project/archive/project_xml_elements.h"
#include "project/archive/testing/project_xml_elements_test_support.h"

namespace orb {
namespace project_xml_common_test {

using testing::parseFixture;
using testing::reparse;

TEST(ProjectXmlCommon, MetaRoundTripInKeyOrderKeepsEmptyValuesAndSkipsNamelessEntries) {
    MetaData meta;
    meta.setValue("b", "two & <three>");
    meta.setValue("B", "upper");
    meta.setValue("a/\"quoted\"", "1");
    XMLDocument doc("root");
    ProjectXmlElements::writeMeta(*doc.root, MetaData{});
    EXPECT_EQ(doc.root->childCount(), 0u);
    ProjectXmlElements::writeMeta(*doc.root, meta);
    const XMLDocument back = reparse(doc);
    const auto element = back.root->findChild("meta");
    ASSERT_TRUE(element);
    const auto properties = element->children("property");
    ASSERT_EQ(properties.size(), 3u);
    EXPECT_EQ(properties[0]->attribute("name"), "B");  // byte order
    EXPECT_EQ(properties[0]->attributes()[0].name, "name");
    EXPECT_EQ(properties[0]->attributes()[1].name, "value");
    MetaData read;
    ProjectXmlElements::readMeta(*element, read);
    EXPECT_EQ(read, meta);

    // An empty value is a value; a property without a name, or without a value attribute,
    // gives nothing.
    MetaData partial;
    ProjectXmlElements::readProperties(
        *parseFixture("<meta><property name='x' value=''/><property name='' value='y'/>"
                      "<property value='z'/><property name='v'/><item name='i' value='j'/>"
                      "<property name='k' value='1'/><property name='k' value='2'/></meta>")
             .root,
        partial);
    EXPECT_EQ(partial.size(), 2u);
    EXPECT_TRUE(partial.contains("x"));
    EXPECT_EQ(partial.value("x", "absent"), "");
    EXPECT_EQ(partial.value("k"), "2");
    MetaData emptyValue;
    emptyValue.setValue("x", "");
    XMLDocument written("root");
    ProjectXmlElements::writeMeta(*written.root, emptyValue);
    MetaData emptyBack;
    ProjectXmlElements::readMeta(*reparse(written).root->findChild("meta"), emptyBack);
    EXPECT_EQ(emptyBack, emptyValue);

    // Settings take only values that say something.
    std::map<std::string, std::string> settings;
    ProjectXmlElements::readSettings(
        *parseFixture("<settings><property name='x' value=''/><property name='k' value='1'/>"
                      "</settings>")
             .root,
        settings);
    EXPECT_EQ(settings, (std::map<std::string, std::string>{{"k", "1"}}));
}

TEST(ProjectXmlCommon, PropertiesUseTheirTextForms) {
    XMLDocument doc("root");
    ProjectXmlElements::writeProperty(*doc.root, "a", 0.1);
    ProjectXmlElements::addBoolProperty(*doc.root, "b", true);
    ProjectXmlElements::addDoubleProperty(*doc.root, "c", 1e20);
    const auto properties = doc.root->children("property");
    ASSERT_EQ(properties.size(), 3u);
    EXPECT_EQ(properties[0]->attribute("value"), "0.10000000000000001");
    EXPECT_EQ(properties[1]->attribute("value"), "true");
    EXPECT_EQ(properties[2]->attribute("value"), "1e+20");
    std::map<std::string, std::string> settings;
    ProjectXmlElements::readSettings(*doc.root, settings);
    EXPECT_EQ(settings.size(), 3u);
    EXPECT_EQ(settings["b"], "true");
}

TEST(ProjectXmlCommon, MatrixTransformNeedsSixteenNumbers) {
    Matrix4x4 m;
    for (int i = 0; i < 16; ++i) {
        m[i] = std::sqrt(double(i + 2)) * (i % 3 == 0 ? -1 : 1);
    }
    XMLDocument doc("camera");
    ProjectXmlElements::writeMatrixTransform(*doc.root, m);
    Matrix4x4 read;
    ASSERT_TRUE(ProjectXmlElements::readMatrix(*reparse(doc).root->findChild("transform"), read));
    EXPECT_EQ(read, m);  // the scientific form with 16 digits after the point is exact
    EXPECT_FALSE(ProjectXmlElements::readMatrixTransform(
        *parseFixture("<transform>1 2 3 4 5 6 7 8 9 10 11 12 13 14 15</transform>").root, read));
    EXPECT_FALSE(ProjectXmlElements::readMatrix(
        *parseFixture("<transform>1 2 3 x 5 6 7 8 9 10 11 12 13 14 15 16</transform>").root, read));
}

TEST(ProjectXmlCommon, ChunkTransformRoundTripForEveryCombinationOfParts) {
    for (int mask = 0; mask < 8; ++mask) {
        SCOPED_TRACE(mask);
        ChunkTransform t;
        t.rotation_ = ypr2mat({30, -10, 5});
        t.translation_ = {4.0e6, -1.5, 1.0 / 3};
        t.scale_ = 0.7;
        t.hasRotation = mask & 1;
        t.hasTranslation = mask & 2;
        t.hasScale = mask & 4;
        XMLDocument doc("chunk");
        ProjectXmlElements::writeTransform(*doc.root, t);
        const auto element = reparse(doc).root->findChild("transform");
        ASSERT_TRUE(element);
        EXPECT_EQ(element->childCount(), size_t(bool(mask & 1) + bool(mask & 2) + bool(mask & 4)));
        if (mask == 0) {
            continue;  // an empty element reads as the oldest form and fails: writers skip it
        }
        ChunkTransform read;
        ASSERT_TRUE(ProjectXmlElements::readTransform(*element, read));
        EXPECT_EQ(read.hasRotation, t.hasRotation);
        EXPECT_EQ(read.hasTranslation, t.hasTranslation);
        EXPECT_EQ(read.hasScale, t.hasScale);
        EXPECT_EQ(read.rotation(), t.rotation());
        EXPECT_EQ(read.translation(), t.translation());
        EXPECT_EQ(read.scale(), t.scale());
    }
}

TEST(ProjectXmlCommon, ChunkTransformOlderForms) {
    // 2 * rotation about z by 90 degrees, translation (1, 2, 3).
    const std::string matrix = "0 -2 0 1 2 0 0 2 0 0 2 3 0 0 0 1";
    ChunkTransform t;
    ASSERT_TRUE(ProjectXmlElements::readTransform(
        *parseFixture("<transform>" + matrix + " trailing words</transform>").root, t));
    EXPECT_TRUE(t.isComplete());
    EXPECT_NEAR(t.scale_, 2, 1e-12);
    EXPECT_EQ(t.translation_, (vector3<double>{1, 2, 3}));
    EXPECT_NEAR(t.rotation_(1, 0), 1, 1e-12);

    ChunkTransform both;
    ASSERT_TRUE(ProjectXmlElements::readTransform(
        *parseFixture("<transform><matrix>" + matrix + "</matrix><scale>5</scale></transform>")
             .root,
        both));
    EXPECT_TRUE(both.isComplete());
    EXPECT_EQ(both.scale_, 5);
    EXPECT_EQ(both.translation_, (vector3<double>{1, 2, 3}));

    struct Case {
        const char* xml;
        bool ok;
    };
    const Case cases[] = {
        {"<transform>1 2 3 4 5 6 7 8 9 10 11 12 13 14 15</transform>", false},
        {"<transform><matrix>1 2 3</matrix></transform>", false},
        {"<transform><rotation>1 0 0 0 1 0 0 0</rotation></transform>", false},
        {"<transform><translation>1 2</translation></transform>", false},
        {"<transform><scale>x</scale></transform>", false},
        {"<transform><translation>1 2 3</translation><unknown/></transform>", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xml);
        ChunkTransform read;
        EXPECT_EQ(ProjectXmlElements::readTransform(*parseFixture(c.xml).root, read), c.ok);
    }
}

TEST(ProjectXmlCommon, RegionRoundTripNormalisesColumns) {
    Region region;
    region.center = {1.5, -2.25, 1e5};
    region.size = {10, 20, 0.5};
    const Matrix3x3 r = ypr2mat({12, 34, 56});
    for (int i = 0; i < 9; ++i) {
        region.rot[i] = r[i];
    }
    XMLDocument doc("chunk");
    ProjectXmlElements::writeRegion(*doc.root, region);
    Region read;
    ProjectXmlElements::readRegion(*reparse(doc).root->findChild("region"), read);
    EXPECT_EQ(read.center, region.center);
    EXPECT_EQ(read.size, region.size);
    for (int i = 0; i < 9; ++i) {
        EXPECT_NEAR(read.rot[i], region.rot[i], 1e-15);
    }

    // Scaled columns come back with unit length; a zero column stays zero.
    Region scaled;
    scaled.rot = Matrix3x3{};
    scaled.rot(0, 0) = 3;
    scaled.rot(1, 1) = -0.5;
    XMLDocument doc2("chunk");
    ProjectXmlElements::writeRegion(*doc2.root, scaled);
    EXPECT_EQ(doc2.root->findChild("region")->findChild("R")->text.substr(0, 23),
              "1.0000000000000000e+00 ");
    ProjectXmlElements::readRegion(*reparse(doc2).root->findChild("region"), read);
    EXPECT_EQ(read.rot(0, 0), 1);
    EXPECT_EQ(read.rot(1, 1), -1);
    EXPECT_EQ(read.rot(2, 2), 0);
}

TEST(ProjectXmlCommon, RegionDefaults) {
    Region read;
    read.center = {9, 9, 9};
    ProjectXmlElements::readRegion(
        *parseFixture("<region><size>1 2 3</size><center>1 2</center><x/></region>").root, read);
    EXPECT_EQ(read.rot, Matrix3x3::identity());
    EXPECT_EQ(read.center, (vector3<double>{0, 0, 0}));
    EXPECT_EQ(read.size, (vector3<double>{1, 2, 3}));
}

TEST(ProjectXmlCommon, CoordinateSystemElement) {
    XMLDocument doc("chunk");
    ProjectXmlElements::writeCrs(*doc.root, CoordinateSystem{});
    EXPECT_EQ(doc.root->childCount(), 0u);
    CoordinateSystem wgs84;
    ASSERT_TRUE(wgs84.init("EPSG::4326"));
    ProjectXmlElements::writeCrs(*doc.root, wgs84);
    const auto element = reparse(doc).root->findChild("reference");
    ASSERT_TRUE(element);
    CoordinateSystem read;
    ASSERT_TRUE(ProjectXmlElements::readCrs(*element, read));
    EXPECT_EQ(read.wkt(), wgs84.wkt());
    EXPECT_FALSE(ProjectXmlElements::readCrs(*parseFixture("<reference/>").root, read));
    EXPECT_FALSE(ProjectXmlElements::readCrs(
        *parseFixture("<reference>no such system</reference>").root, read));
    EXPECT_EQ(read.wkt(), wgs84.wkt());
}

std::vector<std::string> propertyNames(const XMLDocument::Node& settings) {
    std::vector<std::string> names;
    for (const auto& p : settings.children("property")) {
        names.push_back(p->attribute("name"));
    }
    return names;
}

TEST(ProjectXmlSettings, AccuracyFormsFollowWhichValuesDiffer) {
    struct Case {
        vector3<double> cameras;
        vector3<double> ypr;
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {{10, 10, 10},
         {2, 2, 2},
         {"accuracy_tiepoints", "accuracy_cameras", "accuracy_cameras_ypr", "accuracy_markers",
          "accuracy_scalebars", "accuracy_projections"}},
        {{5, 5, 10},
         {10, 2, 2},
         {"accuracy_tiepoints", "accuracy_cameras_xy", "accuracy_cameras_z", "accuracy_cameras_yaw",
          "accuracy_cameras_pr", "accuracy_markers", "accuracy_scalebars", "accuracy_projections"}},
        {{3, 5, 10},
         {1, 2, 3},
         {"accuracy_tiepoints", "accuracy_cameras_x", "accuracy_cameras_y", "accuracy_cameras_z",
          "accuracy_cameras_yaw", "accuracy_cameras_pitch", "accuracy_cameras_roll",
          "accuracy_markers", "accuracy_scalebars", "accuracy_projections"}},
    };
    for (const Case& c : cases) {
        const auto chunk = Chunk::create();
        Accuracies a;
        a.cameras = c.cameras;
        a.camerasYpr = c.ypr;
        chunk->setAccuracies(a);
        XMLDocument doc("chunk");
        ProjectXmlElements::writeSettings(*doc.root, *chunk);
        EXPECT_EQ(propertyNames(*doc.root->findChild("settings")), c.names);
        const auto target = Chunk::create();
        ProjectXmlElements::applySettings(*reparse(doc).root->findChild("settings"), *target);
        EXPECT_EQ(target->frameBase()->accuracies(), a);
    }
}

TEST(ProjectXmlSettings, RoundTripKeepsEverySetting) {
    const auto source = Chunk::create();
    source->setMasterChannel(2);
    source->setImageBrightness(1.75);
    Accuracies a;
    a.tiepoints = 0.75;
    a.cameras = {1, 2, 3};
    a.camerasYpr = {4, 5, 5};
    a.markers = {0.01, 0.01, 0.02};
    a.scalebars = 0.002;
    a.projections = 0.3;
    source->setAccuracies(a);
    CirCalibration cir;
    cir.enabled = false;
    for (int i = 0; i < 9; ++i) {
        cir.coeffs[i] = 0.1 * i - 0.35;
    }
    source->setCirCalibration(makeCirCalibration(cir));
    ColorTransform ct;
    ct.formula = "(B3 - B1) / (B3 + B1)";
    ct.levelMin = -1;
    ct.levelMax = 0.5;
    ct.interpolation = false;
    ct.enabled = true;
    ct.palette = {{-1.0f, 255, 128, 0}, {0.1f, 0, 0, 0}, {1.0f / 3, 1, 2, 255}};
    source->setRasterTransform(makeColorTransform(ct));

    XMLDocument doc("chunk");
    ProjectXmlElements::writeSettings(*doc.root, *source);
    const auto settings = reparse(doc).root->findChild("settings");
    ASSERT_TRUE(settings);
    const auto entries =
        settings->findChild("color_transform")->findChild("color_ramp")->children("entry");
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0]->attribute("color"), "#ff8000");
    EXPECT_EQ(propertyNames(*settings)[0], "master_channel");
    EXPECT_EQ(settings->children("property")[0]->attribute("value"), "2");

    const auto target = Chunk::create();
    ProjectXmlElements::applySettings(*settings, *target);
    const auto& base = target->frameBase();
    EXPECT_EQ(base->masterChannel(), 2);
    EXPECT_EQ(base->imageBrightness(), 1.75);
    EXPECT_EQ(base->accuracies(), a);
    ASSERT_TRUE(base->cirCalibration());
    EXPECT_EQ(base->cirCalibration()->coeffs, cir.coeffs);
    EXPECT_FALSE(base->cirCalibration()->enabled);
    const auto read = base->rasterTransform();
    ASSERT_TRUE(read);
    EXPECT_EQ(read->formula, ct.formula);
    EXPECT_EQ(read->levelMin, ct.levelMin);
    EXPECT_EQ(read->levelMax, ct.levelMax);
    EXPECT_EQ(read->interpolation, ct.interpolation);
    EXPECT_EQ(read->enabled, ct.enabled);
    EXPECT_EQ(read->palette, ct.palette);
}

TEST(ProjectXmlSettings, DefaultsAreNotWrittenAndAbsentKeysKeepTheChunkValues) {
    const auto chunk = Chunk::create();
    XMLDocument doc("chunk");
    ProjectXmlElements::writeSettings(*doc.root, *chunk);
    const auto settings = doc.root->findChild("settings");
    ASSERT_TRUE(settings);
    EXPECT_EQ(propertyNames(*settings).front(), "accuracy_tiepoints");
    EXPECT_FALSE(settings->hasChild("cir_calibration"));
    EXPECT_FALSE(settings->hasChild("color_transform"));

    const auto target = Chunk::create();
    ProjectXmlElements::applySettings(
        *parseFixture("<settings><property name='accuracy_cameras_z' value='20'/>"
                      "<property name='accuracy_cameras' value='10'/>"
                      "<property name='accuracy_markers_y' value=''/>"
                      "<property name='unknown' value='1'/></settings>")
             .root,
        *target);
    Accuracies expected;
    expected.cameras = {10, 10, 20};  // fixed order, whatever the file's order
    EXPECT_EQ(target->frameBase()->accuracies(), expected);
    EXPECT_EQ(target->frameBase()->masterChannel(), -1);
    EXPECT_EQ(target->frameBase()->imageBrightness(), 1);
}

TEST(ProjectXmlSettings, ColourRampAndCirCalibrationDefaults) {
    const auto chunk = Chunk::create();
    ProjectXmlElements::applySettings(
        *parseFixture("<settings><cir_calibration><coeffs>1 2 3</coeffs></cir_calibration>"
                      "<color_transform enabled='false'><color_ramp interpolate='0'>"
                      "<entry value='0.5' color='#0080ff'/><entry value='1' color='#08f'/>"
                      "<entry value='2' color='#zz0000'/><other/>"
                      "<entry value='x' color='#FFFFFF'/></color_ramp></color_transform>"
                      "</settings>")
             .root,
        *chunk);
    const auto cir = chunk->frameBase()->cirCalibration();
    ASSERT_TRUE(cir);
    EXPECT_EQ(cir->coeffs, Matrix3x3::identity());  // too few numbers keep the identity
    EXPECT_TRUE(cir->enabled);
    const auto ct = chunk->frameBase()->rasterTransform();
    ASSERT_TRUE(ct);
    EXPECT_FALSE(ct->enabled);
    EXPECT_FALSE(ct->interpolation);
    EXPECT_EQ(ct->formula, "");
    EXPECT_EQ(ct->levelMin, 0);
    EXPECT_EQ(ct->levelMax, 1);
    ASSERT_EQ(ct->palette.size(), 2u);
    EXPECT_EQ(ct->palette[0], (PaletteStop{0.5f, 0, 128, 255}));
    EXPECT_EQ(ct->palette[1], (PaletteStop{0.0f, 255, 255, 255}));

    const auto other = Chunk::create();
    ProjectXmlElements::applySettings(*parseFixture("<settings><color_transform/></settings>").root,
                                      *other);
    ColorTransform fresh;
    fresh.reset();
    EXPECT_EQ(other->frameBase()->rasterTransform()->palette, fresh.palette);
}

TEST(ProjectXmlSettings, CameraShiftSetsEveryAntennaReference) {
    const auto chunk = Chunk::create();
    chunk->addSensor();
    chunk->addSensor();
    ProjectXmlElements::applySettings(
        *parseFixture("<settings><camera_shift x='1' y='0' z='0'/></settings>").root, *chunk);
    for (const auto& sensor : chunk->sensors()) {
        const Antenna a = sensor->antenna();
        EXPECT_EQ(a.location_ref, (vector3<double>{-1, 0, 0}));
        EXPECT_NEAR(a.rotation_ref.x, 0, 1e-12);
        EXPECT_NEAR(a.rotation_ref.y, 0, 1e-12);
        EXPECT_NEAR(a.rotation_ref.z, 0, 1e-12);
        EXPECT_TRUE(a.fixed);
    }
}

// The reference undoes the shift: without a rotation it is the shift reversed on every axis; with
// a yaw of 90 degrees (ypr2mat: Rz(-yaw)) it is -(Rz(-90)^T (x, y, z)) = (y, -x, -z).
TEST(ProjectXmlSettings, CameraShiftReferenceUndoesTheShiftOnEveryAxis) {
    struct Case {
        const char* shift;
        vector3<double> location;
    };
    const Case kCases[] = {
        {"x='1' y='2' z='3'", {-1, -2, -3}},
        {"x='1' y='2' z='3' yaw='90'", {2, -1, -3}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.shift);
        const auto chunk = Chunk::create();
        chunk->addSensor();
        ProjectXmlElements::applySettings(
            *parseFixture(std::string("<settings><camera_shift ") + c.shift + "/></settings>").root,
            *chunk);
        const vector3<double> r = chunk->sensors().at(0)->antenna().location_ref;
        EXPECT_NEAR(r.x, c.location.x, 1e-12);
        EXPECT_NEAR(r.y, c.location.y, 1e-12);
        EXPECT_NEAR(r.z, c.location.z, 1e-12);
    }
}

// Every writer into one chunk-like document, the way the chunk and frame documents use them;
// xmllint, an independent parser, must accept the text.
TEST(ProjectXmlCommon, WrittenTextIsWellFormedForXmllint) {
    if (!testing::haveXmllint()) {
        GTEST_SKIP() << "xmllint (Debian package libxml2-utils) is not installed; the check of "
                        "the written XML against an independent parser was not run";
    }
    const auto chunk = Chunk::create();
    const auto frame = chunk->addFrameWithKey(0);
    const auto sensor = chunk->addSensor();
    sensor->setLabel("Canon <EOS> & \"5D\"\x01");
    sensor->setBandNames({"R", "G", "B"}, 0);
    Calibration c;
    c.f = 1000;
    c.k1 = 0.1;
    sensor->setCalibration(c, 0);
    CalibrationCovariance cov;
    cov.parameters = {0, 1};
    cov.matrix = {1, 2, 3, 4};
    sensor->setCovariance(cov, 0);
    const auto group = chunk->addCameraGroup();
    const auto camera = chunk->addCamera();
    camera->setSensor(sensor);
    camera->setGroup(group);
    camera->meta()->setValue("k<>", "v&'\"");
    camera->setTransform(Matrix4x4::identity());
    const auto m0 = chunk->addMarker();
    const auto m1 = chunk->addMarker();
    MarkerReference r;
    r.hasLocation = true;
    m0->setReference(r);
    chunk->addMarkerScalebar(m0, m1);
    frame->markerByKey(m0->key)->setProjection(*frame->cameraByKey(camera->key),
                                               {{1.5f, 2.5f}, true}, 0);
    ChunkTransform t;
    t.hasScale = true;
    Region region;
    region.size = {1, 1, 1};
    chunk->setCirCalibration(makeCirCalibration(CirCalibration{}));
    ColorTransform ct;
    chunk->setRasterTransform(makeColorTransform(ct));

    XMLDocument doc("chunk");
    ProjectXmlElements::writeSensors(*doc.root, *chunk);
    ProjectXmlElements::writeCameras(*doc.root, *chunk);
    ProjectXmlElements::writeMarkers(*doc.root, *chunk);
    ProjectXmlElements::writeScalebars(*doc.root, *chunk);
    ProjectXmlElements::writeTransform(*doc.root, t);
    ProjectXmlElements::writeRegion(*doc.root, region);
    ProjectXmlElements::writeSettings(*doc.root, *chunk);
    ProjectXmlElements::writeMeta(*doc.root, *camera->meta());
    const auto frameElement = doc.root->addChild("frame");
    ProjectXmlElements::writeFrameCameras(*frameElement, *frame, "/data/frame.zip");
    ProjectXmlElements::writeMarkerProjections(*frameElement, *frame);
    std::string output;
    EXPECT_EQ(testing::runXmllint(doc.toString(), output), 0) << output << doc.toString();
}

}  // namespace project_xml_common_test

}  // namespace orb
