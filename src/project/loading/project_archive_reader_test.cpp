#include "project/loading/project_archive_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crs/coordinate_system.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/camera_group.h"
#include "document/model/color_transform.h"
#include "document/model/frame.h"
#include "document/model/marker.h"
#include "document/model/photo.h"
#include "document/model/scalebar.h"
#include "document/model/sensor.h"
#include "project/loading/testing/orz_test_archive.h"

namespace orb {
namespace project_archive_reader_test {

using orz_test::buildOrz;
using orz_test::loadOrz;
using orz_test::loadOrzBytes;

TEST(ProjectArchiveReader, ParsesVersionsWithMissingPartsAsZero) {
    struct Case {
        const char* text;
        int major, minor, patch;
    };
    const Case kCases[] = {
        {"1.2.0", 1, 2, 0}, {"0.8.5", 0, 8, 5}, {"1.2", 1, 2, 0},     {"2", 2, 0, 0},
        {"", 0, 0, 0},      {"1.x.3", 1, 0, 3}, {"-1.2.3", -1, 2, 3}, {"10.20.30.40", 10, 20, 30},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.text);
        int major = 99, minor = 99, patch = 99;
        ProjectArchiveReader::parseVersion(c.text, major, minor, patch);
        EXPECT_EQ(major, c.major);
        EXPECT_EQ(minor, c.minor);
        EXPECT_EQ(patch, c.patch);
    }
}

// Failures before doc.xml is parsed leave the document untouched; a bad root or version comes
// after the document was cleared.
TEST(ProjectArchiveReader, RefusesDamagedArchivesAndDocumentsWithTheirMessages) {
    // doc.xml stored, one byte of its text changed: the CRC check fails when it is read.
    std::string damagedDoc =
        buildOrz("<document version=\"1.2.0\"><chunks/></document>", {}, false);
    const std::size_t at = damagedDoc.find("chunks");
    ASSERT_NE(at, std::string::npos);
    damagedDoc[at] = 'C';
    struct Case {
        const char* name;
        std::string bytes;
        const char* message;
        bool touched;
    };
    const Case kCases[] = {
        {"not a zip", "plainly not a zip archive", "Invalid project file", false},
        {"no doc.xml", buildOrz(nullptr, {{"other.txt", "x"}}), "Missing doc.xml file", false},
        {"empty doc.xml", buildOrz(""), "Missing doc.xml file", false},
        {"damaged doc.xml", damagedDoc, "Can't read doc.xml file", false},
        {"not xml", buildOrz("<document><chunks></document"), "Invalid doc.xml file format", false},
        {"other root", buildOrz("<project version=\"1.2.0\"/>"), "Invalid project file", true},
        {"newer patch", buildOrz("<document version=\"1.2.1\"/>"), "Unsupported project version",
         true},
        {"newer major", buildOrz("<document version=\"2.0.0\"/>"), "Unsupported project version",
         true},
        {"newer minor", buildOrz("<document version=\"1.3\"/>"), "Unsupported project version",
         true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        OrzTestDocument doc;
        doc.addChunkWithKey(4);
        EXPECT_EQ(loadOrzBytes(c.bytes, doc), c.message);
        if (c.touched) {
            EXPECT_TRUE(doc.chunks.empty());
        } else {
            ASSERT_EQ(doc.chunks.size(), 1u);
            EXPECT_EQ(doc.chunks[0]->key(), 4);
        }
    }
}

TEST(ProjectArchiveReader, ReadsEveryAcceptedVersionAndNoVersion) {
    for (const char* version : {"", "0.8.5", "0.9.0", "0.9.1", "1.0.0", "1.1.0", "1.2.0", "1.2"}) {
        SCOPED_TRACE(version);
        const std::string xml = std::string("<document") +
                                (*version ? std::string(" version=\"") + version + "\"" : "") +
                                "><chunks><chunk id=\"2\" label=\"A\"/></chunks></document>";
        OrzTestDocument doc;
        EXPECT_EQ(loadOrz(xml.c_str(), doc), "");
        ASSERT_EQ(doc.chunks.size(), 1u);
        EXPECT_EQ(doc.chunks[0]->label(), "A");
    }
}

// A document of the current form (versions 1.1.0 and 1.2.0), every section filled, read back
// field by field.
constexpr const char* kCurrentDocument = R"xml(<?xml version="1.0" encoding="UTF-8"?>
<document version="1.2.0">
  <chunks next_id="7" active_id="5">
    <chunk id="3" label="First" enabled="false">
      <sensors next_id="4">
        <sensor id="1" label="Cam (35 mm)" type="fisheye">
          <resolution width="4000" height="3000"/>
          <property name="pixel_width" value="0.004"/>
          <property name="pixel_height" value="0.005"/>
          <property name="focal_length" value="35"/>
          <property name="fixed" value="true"/>
          <bands><band label="Red"/><band label="Green"/></bands>
          <calibration type="fisheye" class="adjusted">
            <resolution width="4000" height="3000"/>
            <f>3000.5</f><cx>10</cx><cy>-5</cy><k1>0.01</k1><p1>0.001</p1>
          </calibration>
          <covariance><params>f cx cy k1</params><coeffs>1 2 3 4</coeffs></covariance>
          <antenna>
            <location x="1" y="2" z="3"/>
            <reference x="0.5" sx="0.1"/>
          </antenna>
        </sensor>
      </sensors>
      <cameras next_id="10">
        <group id="4" label="Station A" type="station">
          <camera id="2" sensor_id="1" label="IMG_2" enabled="false">
            <transform>1 0 0 5 0 1 0 6 0 0 1 7 0 0 0 1</transform>
            <orientation>6</orientation>
            <reference x="10" y="20" z="30" yaw="1" sxy="2" sz="3" enabled="false"/>
            <meta><property name="note" value="n2"/></meta>
          </camera>
        </group>
        <camera id="1" sensor_id="1" label="IMG_1"/>
      </cameras>
      <markers next_id="5">
        <marker id="3" label="target 3">
          <reference x="1" y="2" z="3" accuracy="0.01" sz="0.02" enabled="true"/>
        </marker>
        <marker id="4" label="target 4"/>
      </markers>
      <scalebars next_id="9">
        <scalebar id="8" label="bar">
          <endpoint marker_id="3"/>
          <endpoint marker_id="4"/>
          <reference d="1.5" accuracy="0.001"/>
          <meta><property name="k" value="v"/></meta>
        </scalebar>
      </scalebars>
      <frames next_id="9">
        <frame id="0">
          <cameras>
            <camera camera_id="1">
              <photo path="photos\IMG_1.JPG" layer="-1">
                <meta><property name="make" value="Maker"/><property name="iso" value="0"/></meta>
              </photo>
              <photo path="/abs/IMG_1_nir.tif" plane="1" layer="2"/>
            </camera>
            <camera camera_id="2"><photo path="IMG_2.JPG"/></camera>
          </cameras>
          <markers>
            <marker marker_id="3">
              <location camera_id="1" x="100.5" y="200.25" pinned="true"/>
              <location camera_id="2" plane="1" x="7" y="8"/>
            </marker>
          </markers>
        </frame>
      </frames>
      <transform>
        <rotation>1 0 0 0 1 0 0 0 1</rotation>
        <translation>1 2 3</translation>
        <scale>2</scale>
      </transform>
      <region>
        <center>1 2 3</center>
        <size>4 5 6</size>
        <R>1 2 3 4 5 6 7 8 9</R>
      </region>
      <settings>
        <property name="accuracy_cameras_x" value="1"/>
        <property name="accuracy_cameras" value="5"/>
        <property name="accuracy_markers_xy" value="0.5"/>
        <property name="accuracy_tiepoints" value="1"/>
        <property name="accuracy_tiepoints" value="2"/>
        <property name="master_channel" value="2"/>
        <property name="image_brightness" value=""/>
        <cir_calibration enabled="false"/>
        <color_transform>
          <formula level_max="3">b1/b2</formula>
          <color_ramp interpolate="false">
            <entry value="0.5" color="#ff8000"/>
            <entry value="0.6" color="ff8000"/>
            <entry value="0.7" color="#ff80001"/>
          </color_ramp>
        </color_transform>
      </settings>
      <meta><property name="depth/other" value="x"/></meta>
    </chunk>
    <chunk id="5" label="Second" active="false"/>
    <chunk label="Third"/>
  </chunks>
  <meta><property name="Info/Author" value="me"/></meta>
</document>
)xml";

TEST(ProjectArchiveReader, ReadsTheCurrentFormFieldByField) {
    OrzTestDocument doc;
    ASSERT_EQ(loadOrz(kCurrentDocument, doc), "");
    ASSERT_EQ(doc.chunks.size(), 3u);
    EXPECT_EQ(doc.chunks[0]->key(), 3);
    EXPECT_EQ(doc.chunks[1]->key(), 5);
    EXPECT_EQ(doc.chunks[2]->key(), 7);  // next_id 7 was set before the chunks were added
    EXPECT_EQ(doc.chunks[2]->label(), "Third");
    EXPECT_EQ(doc.nextKey, 8);
    EXPECT_EQ(doc.activeKey, 5);
    EXPECT_EQ(doc.meta()->value("Info/Author"), "me");

    const auto chunk = doc.chunks[0];
    EXPECT_EQ(chunk->label(), "First");
    EXPECT_FALSE(chunk->enabled());
    EXPECT_TRUE(doc.chunks[1]->enabled());

    // Sensor.
    ASSERT_EQ(chunk->sensorCount(), 1u);
    const auto sensor = chunk->sensorByKey(1);
    ASSERT_TRUE(sensor);
    EXPECT_EQ(sensor->label(), "Cam (35 mm)");
    EXPECT_EQ(sensor->planeCount(), 1);
    EXPECT_EQ(sensor->type(0), Calibration::fisheye);
    EXPECT_EQ(sensor->width(0), 4000u);
    EXPECT_EQ(sensor->height(0), 3000u);
    EXPECT_EQ(sensor->pixelSize(0), std::make_pair(0.004, 0.005));
    EXPECT_EQ(sensor->focalLength(0), 35);
    EXPECT_TRUE(sensor->isFixed(0));
    EXPECT_EQ(sensor->bandNames(0), (std::vector<std::string>{"Red", "Green"}));
    EXPECT_FALSE(sensor->hasUserCalibration(0));
    ASSERT_TRUE(sensor->hasCalibration(0));
    const Calibration adjusted = sensor->adjustedCalibration(0);
    EXPECT_EQ(adjusted.type, Calibration::fisheye);
    EXPECT_EQ(adjusted.f, 3000.5);
    EXPECT_EQ(adjusted.cx, 10);
    EXPECT_EQ(adjusted.cy, -5);
    EXPECT_EQ(adjusted.k1, 0.01);
    EXPECT_EQ(adjusted.p1, 0.001);
    ASSERT_TRUE(sensor->hasCovariance(0));
    EXPECT_EQ(sensor->covariance(0).parameters, (std::vector<std::uint32_t>{0, 1, 2, 5}));
    EXPECT_EQ(sensor->covariance(0).matrix, (std::vector<double>{1, 2, 3, 4}));
    const Antenna antenna = sensor->antenna();
    EXPECT_TRUE(antenna.hasLocation);
    EXPECT_EQ(antenna.location, vector3<double>(1, 2, 3));
    EXPECT_EQ(antenna.location_ref, vector3<double>(0.5, 0, 0));
    EXPECT_EQ(antenna.location_acc, vector3<double>(0.1, 0.05, 0.05));
    EXPECT_EQ(antenna.rotation_acc, vector3<double>(2, 2, 2));
    EXPECT_FALSE(antenna.hasRotation);

    // Groups and cameras, in the order of the file: the group's camera IMG_2 first.
    ASSERT_EQ(chunk->cameraGroupCount(), 1u);
    const auto group = chunk->cameraGroupByKey(4);
    ASSERT_TRUE(group);
    EXPECT_EQ(group->label(), "Station A");
    EXPECT_EQ(group->type(), CameraGroup::Station);
    ASSERT_EQ(chunk->cameraCount(), 2u);
    EXPECT_EQ(chunk->cameraAt(0)->key, 2);
    EXPECT_EQ(chunk->cameraAt(1)->key, 1);
    EXPECT_GE(chunk->nextCameraKey(), 10);
    const auto camera2 = chunk->cameraByKey(2);
    EXPECT_EQ(camera2->label(), "IMG_2");
    EXPECT_FALSE(camera2->enabled());
    EXPECT_EQ(camera2->sensor(), sensor);
    EXPECT_EQ(camera2->group(), group);
    EXPECT_EQ(camera2->orientation(), 6);
    EXPECT_TRUE(camera2->hasTransform());
    EXPECT_EQ(camera2->storedTransform()(0, 3), 5);
    EXPECT_EQ(camera2->storedTransform()(2, 3), 7);
    EXPECT_EQ(camera2->meta()->value("note"), "n2");
    const CameraReference ref = camera2->reference();
    EXPECT_TRUE(ref.hasLocation);
    EXPECT_EQ(ref.location, vector3<double>(10, 20, 30));
    EXPECT_TRUE(ref.hasRotation);
    EXPECT_EQ(ref.rotation, vector3<double>(1, 0, 0));
    EXPECT_TRUE(ref.hasAccuracy);
    EXPECT_EQ(ref.accuracy, vector3<double>(2, 2, 3));
    EXPECT_FALSE(ref.hasAccuracyYpr);
    EXPECT_FALSE(ref.enabled);
    EXPECT_TRUE(chunk->cameraByKey(1)->enabled());
    EXPECT_FALSE(chunk->cameraByKey(1)->hasTransform());

    // Markers and scale bars.
    ASSERT_EQ(chunk->markerCount(), 2u);
    const auto marker3 = chunk->markerByKey(3);
    EXPECT_EQ(marker3->label(), "target 3");
    const MarkerReference mref = marker3->reference();
    EXPECT_TRUE(mref.hasLocation);
    EXPECT_EQ(mref.location, vector3<double>(1, 2, 3));
    EXPECT_TRUE(mref.hasAccuracy);
    EXPECT_EQ(mref.accuracy, vector3<double>(0.01, 0.01, 0.02));
    ASSERT_EQ(chunk->scalebarCount(), 1u);
    const auto bar = chunk->scalebarByKey(8);
    EXPECT_EQ(bar->label(), "bar");
    EXPECT_EQ(bar->point0Marker(), marker3);
    EXPECT_EQ(bar->point1Marker(), chunk->markerByKey(4));
    EXPECT_EQ(bar->reference().distance, 1.5);
    EXPECT_TRUE(bar->reference().hasDistance);
    EXPECT_EQ(bar->reference().accuracy, 0.001);
    EXPECT_EQ(bar->meta()->value("k"), "v");

    // Frames, photos and projections.
    ASSERT_EQ(chunk->frameCount(), 1u);
    EXPECT_EQ(chunk->nextFrameKey(), 9);
    const auto frame = chunk->frameAt(0);
    const auto fc1 = frame->cameraByKey(1);
    ASSERT_TRUE(fc1->photo(0));
    EXPECT_EQ(fc1->photo(0)->path(), "/data/p/photos/IMG_1.JPG");
    EXPECT_EQ(fc1->photo(0)->layer, 0);
    EXPECT_EQ(fc1->photo(0)->meta()->value("Exif/Make"), "Maker");
    EXPECT_FALSE(fc1->photo(0)->meta()->contains("Exif/ISOSpeedRatings"));
    EXPECT_FALSE(fc1->photo(0)->meta()->contains("iso"));
    ASSERT_TRUE(fc1->photo(1));
    EXPECT_EQ(fc1->photo(1)->path(), "/abs/IMG_1_nir.tif");
    EXPECT_EQ(fc1->photo(1)->layer, 2);
    EXPECT_FALSE(fc1->notificationsBlocked());
    const auto fm = frame->markerByKey(3);
    ASSERT_TRUE(fm->hasProjectionByKey(1, 0));
    EXPECT_EQ(fm->projectionByKey(1, 0).coord, vector2<float>(100.5f, 200.25f));
    EXPECT_TRUE(fm->projectionByKey(1, 0).pinned);
    ASSERT_TRUE(fm->hasProjectionByKey(2, 1));
    EXPECT_FALSE(fm->projectionByKey(2, 1).pinned);

    // Transform, region, settings, metadata.
    const ChunkTransform t = chunk->frameBase()->transform();
    EXPECT_TRUE(t.isComplete());
    EXPECT_EQ(t.translation_, vector3<double>(1, 2, 3));
    EXPECT_EQ(t.scale_, 2);
    EXPECT_EQ(chunk->frameBase()->crs().isValid(), true);  // complete transform: "LOCAL"
    const Region region = chunk->frameBase()->region();
    EXPECT_EQ(region.center, vector3<double>(1, 2, 3));
    EXPECT_EQ(region.size, vector3<double>(4, 5, 6));
    EXPECT_EQ(region.rot(0, 0), 1);
    EXPECT_EQ(region.rot(0, 1), 4);
    EXPECT_EQ(region.rot(0, 2), 7);
    EXPECT_EQ(region.rot(1, 0), 2);
    const Accuracies acc = chunk->frameBase()->accuracies();
    EXPECT_EQ(acc.cameras, vector3<double>(1, 5, 5));
    EXPECT_EQ(acc.markers, vector3<double>(0.5, 0.5, 0.005));
    EXPECT_EQ(acc.tiepoints, 2);
    EXPECT_EQ(chunk->frameBase()->masterChannel(), 2);
    EXPECT_EQ(chunk->frameBase()->imageBrightness(), 1);  // an empty value is ignored
    const auto cir = chunk->frameBase()->cirCalibration();
    ASSERT_TRUE(cir);
    EXPECT_FALSE(cir->enabled);
    EXPECT_EQ(cir->coeffs, Matrix3x3::identity());
    const auto ct = chunk->frameBase()->rasterTransform();
    ASSERT_TRUE(ct);
    EXPECT_EQ(ct->formula, "b1/b2");
    EXPECT_EQ(ct->levelMin, 0);
    EXPECT_EQ(ct->levelMax, 3);
    EXPECT_FALSE(ct->interpolation);
    ASSERT_EQ(ct->palette.size(), 1u);
    EXPECT_EQ(ct->palette[0].value, 0.5f);
    EXPECT_EQ(ct->palette[0].red, 255);
    EXPECT_EQ(ct->palette[0].green, 128);
    EXPECT_EQ(ct->palette[0].blue, 0);
    EXPECT_EQ(chunk->meta()->value("depth/other"), "x");  // not one of the moved keys
}

// Older files (up to 1.0.0): chunks directly under the root, labelled by their position and
// inserted after the load in list order with notifications blocked; the last "active" wins.
constexpr const char* kOlderDocument = R"xml(<document version="1.0.0">
  <chunk active="true">
    <cameras>
      <camera id="0" label="a">
        <resolution width="640" height="480"/>
        <calibration type="frame" class="user">
          <resolution width="640" height="480"/><f>500</f>
        </calibration>
        <frames>
          <frame><image path="a.jpg"><meta><property name="orientation" value="8"/><property name="model" value="M"/></meta></image></frame>
          <frame><image path="a2.jpg"/></frame>
        </frames>
      </camera>
      <camera id="1" label="b">
        <resolution width="640" height="480"/>
        <frames><frame><image path="b.jpg"><meta><property name="model" value="M"/></meta></image></frame></frames>
      </camera>
    </cameras>
    <markers>
      <marker id="0" label="m">
        <location camera_id="1" frame="1" x="3" y="4"/>
      </marker>
    </markers>
    <ground_control>
      <record camera_id="1" x="10" yaw="30"/>
      <record marker_id="0" x="1" y="2" z="3" enabled="0"/>
      <record marker_id="9" x="1"/>
      <param name="accuracy_cameras" value="5"/>
      <settings><param name="accuracy_tiepoints" value="0.5"/></settings>
    </ground_control>
    <region><size>0 0 0</size></region>
    <meta>
      <property name="depth/depth_downscale" value="4"/>
      <property name="depth/depth_filter_mode" value="1"/>
    </meta>
  </chunk>
  <chunk label="Named" active="yes"/>
  <chunk enabled="off"/>
</document>
)xml";

TEST(ProjectArchiveReader, ReadsOlderChunksAndInsertsThemAtTheEnd) {
    OrzTestDocument doc;
    ASSERT_EQ(loadOrz(kOlderDocument, doc), "");
    ASSERT_EQ(doc.chunks.size(), 3u);
    EXPECT_EQ(doc.chunks[0]->label(), "Chunk 1");
    EXPECT_EQ(doc.chunks[1]->label(), "Named");
    EXPECT_EQ(doc.chunks[2]->label(), "Chunk 3");
    EXPECT_FALSE(doc.chunks[2]->enabled());
    EXPECT_EQ(doc.log, (std::vector<std::string>{"clear", "insert 0 blocked", "insert 1 blocked",
                                                 "insert 2 blocked", "active 1 blocked"}));
    EXPECT_FALSE(doc.notificationsBlocked);

    const auto chunk = doc.chunks[0];
    ASSERT_EQ(chunk->frameCount(), 2u);
    const auto a0 = chunk->frameAt(0)->cameraByKey(0);
    ASSERT_TRUE(a0->photo(0));
    EXPECT_EQ(a0->photo(0)->path(), "/data/p/a.jpg");
    EXPECT_EQ(a0->photo(0)->imageWidth(), 640);
    EXPECT_EQ(chunk->frameAt(1)->cameraByKey(0)->photo(0)->path(), "/data/p/a2.jpg");
    EXPECT_EQ(chunk->cameraByKey(0)->orientation(), 8);
    // Both cameras share one sensor made for them, labelled by the photo model.
    ASSERT_EQ(chunk->sensorCount(), 1u);
    EXPECT_EQ(chunk->cameraByKey(0)->sensor(), chunk->cameraByKey(1)->sensor());
    EXPECT_EQ(chunk->sensorAt(0)->label(), "M");
    EXPECT_EQ(chunk->sensorAt(0)->width(0), 640u);
    ASSERT_TRUE(chunk->sensorAt(0)->hasUserCalibration(0));
    EXPECT_EQ(chunk->sensorAt(0)->userCalibration(0).f, 500);

    // The marker projection on frame 1.
    EXPECT_TRUE(chunk->frameAt(1)->markerByKey(0)->hasProjectionByKey(1, 0));
    EXPECT_FALSE(chunk->frameAt(0)->markerByKey(0)->hasProjectionByKey(1, 0));

    // Ground control.
    const CameraReference cref = chunk->cameraByKey(1)->reference();
    EXPECT_TRUE(cref.hasLocation);
    EXPECT_EQ(cref.location, vector3<double>(10, 0, 0));
    EXPECT_TRUE(cref.hasRotation);
    EXPECT_EQ(cref.rotation, vector3<double>(30, 0, 0));
    EXPECT_FALSE(cref.hasAccuracy);
    EXPECT_TRUE(cref.enabled);
    const MarkerReference mref = chunk->markerByKey(0)->reference();
    EXPECT_EQ(mref.location, vector3<double>(1, 2, 3));
    EXPECT_FALSE(mref.enabled);
    EXPECT_EQ(chunk->frameBase()->accuracies().cameras, vector3<double>(5, 5, 5));
    EXPECT_EQ(chunk->frameBase()->accuracies().tiepoints, 0.5);
    EXPECT_TRUE(chunk->frameBase()->crs().isValid());
    // The depth parameters leave the chunk even though no frame has depth maps.
    EXPECT_FALSE(chunk->meta()->contains("depth/depth_downscale"));
    EXPECT_FALSE(chunk->meta()->contains("depth/depth_filter_mode"));
}

// The oldest form (0.8.5): a photo list with calibration matrices and a tie point cloud whose
// cameras carry projection matrices.
constexpr const char* kOldestDocument = R"xml(<document version="0.8.5">
  <photo_set>
    <photo id="0" label="ignored">
      <path>img\one.jpg</path>
      <A>1000 0 512 0 1000 384 0 0 1</A>
      <K>0.1 0.2 0.3 0.4</K>
      <contour path="contour0.txt" strip="interior"/>
      <transform class="refined">1 0 0 1 0 1 0 2 0 0 1 3 0 0 0 1</transform>
      <transform class="optimized">1 0 0 4 0 1 0 5 0 0 1 6 0 0 0 1</transform>
      <meta name="width" value="1024"/>
      <meta name="height" value="768"/>
      <meta name="flength" value="35"/>
    </photo>
    <camera id="1" label="kept label"><flags active="false"/></camera>
  </photo_set>
  <structure>
    <points path="points.pts"/>
    <camera photo_id="0">
      <point_indices path="ids0.ids"/>
      <R>1 0 0 0 1 0 0 0 1</R>
      <t>1 2 3</t>
      <K>0.5 0 0 0</K>
    </camera>
  </structure>
</document>
)xml";

TEST(ProjectArchiveReader, ReadsTheOldestPhotoListForm) {
    OrzTestDocument doc;
    ProjectArchiveReader reader(doc);
    std::istringstream in(buildOrz(kOldestDocument));
    ASSERT_NO_THROW(reader.loadStream(in, orz_test::kProjectPath, ProgressCallback()));
    ASSERT_EQ(doc.chunks.size(), 1u);
    const auto chunk = doc.chunks[0];
    ASSERT_EQ(chunk->cameraCount(), 2u);
    const auto c0 = chunk->cameraAt(0);
    EXPECT_EQ(c0->label(), "one.jpg");
    const auto photo = chunk->frameAt(0)->cameraByKey(c0->key)->photo(0);
    ASSERT_TRUE(photo);
    EXPECT_EQ(photo->path(), "/data/p/img/one.jpg");
    EXPECT_EQ(photo->meta()->value("File/ImageWidth"), "1024");
    EXPECT_EQ(photo->meta()->value("Exif/FocalLength"), "35");
    EXPECT_FALSE(photo->meta()->contains("width"));
    const auto sensor = c0->sensor();
    ASSERT_TRUE(sensor);
    EXPECT_EQ(sensor->label(), "35 mm");
    const Calibration user = sensor->userCalibration(0);
    EXPECT_EQ(user.f, 1000);
    EXPECT_EQ(user.b1, 0);
    EXPECT_EQ(user.cx, 0);
    EXPECT_EQ(user.cy, 0);
    EXPECT_EQ(user.k1, 0.1);
    EXPECT_EQ(user.p2, 0.4);
    // The tie point camera replaced the optimized transform with R and t, and set the adjusted
    // calibration of the sensor.
    EXPECT_EQ(c0->storedTransform()(0, 3), -1);
    EXPECT_EQ(c0->storedTransform()(2, 3), -3);
    ASSERT_TRUE(sensor->hasCalibration(0));
    EXPECT_EQ(sensor->adjustedCalibration(0).k1, 0.5);
    // The disabled camera without a path keeps its label.
    const auto c1 = chunk->cameraAt(1);
    EXPECT_EQ(c1->label(), "kept label");
    EXPECT_FALSE(c1->enabled());
    // The contour is queued with its own flag, the tie points with their index member.
    ASSERT_EQ(reader.pendingMasks.size(), 1u);
    EXPECT_EQ(reader.pendingMasks[0].second, "contour0.txt");
    EXPECT_EQ(reader.maskedCameras.at(reader.pendingMasks[0].first), 1);
    ASSERT_EQ(reader.pendingPointClouds.size(), 1u);
    EXPECT_EQ(reader.pendingPointClouds[0].pointsPath, "points.pts");
    EXPECT_EQ(reader.pendingPointClouds[0].chunk, chunk);
    EXPECT_EQ(reader.pendingPointClouds[0].projections.at({std::uint32_t(c0->key), 0}), "ids0.ids");
}

// Documents that name what they do not hold are refused with a message, never a crash, a hang
// or a huge allocation.
TEST(ProjectArchiveReader, RefusesDocumentsThatReferToWhatTheyDoNotHold) {
    const std::string head =
        "<document version=\"1.2.0\"><chunks><chunk id=\"0\">"
        "<cameras><camera id=\"0\"/></cameras>"
        "<markers><marker id=\"0\"/></markers>";
    const std::string tail = "</chunk></chunks></document>";
    struct Case {
        const char* name;
        std::string body;
        const char* message;
    };
    const Case kCases[] = {
        {"frame camera without id", "<frames><frame><cameras><camera/></cameras></frame></frames>",
         "Missing camera id"},
        {"unknown frame camera",
         "<frames><frame><cameras><camera camera_id=\"7\"/></cameras></frame></frames>",
         "Invalid camera id"},
        {"unknown mask camera",
         "<frames><frame><masks><mask camera_id=\"3\" path=\"m.png\"/></masks></frame></frames>",
         "Invalid mask id"},
        {"unknown thumbnail camera",
         "<frames><frame><thumbnails><thumbnail camera_id=\"3\"/></thumbnails></frame></frames>",
         "Invalid thumbnail id"},
        {"unknown depth map camera",
         "<frames><frame><depth_maps><depth_map camera_id=\"1\" photo_id=\"5\"/></depth_maps>"
         "</frame></frames>",
         "Invalid depth map id"},
        {"frame model without mesh", "<frames><frame><model/></frame></frames>",
         "Empty model path"},
        {"unknown projections camera",
         "<frames><frame><point_cloud><tracks path=\"t.ply\"/>"
         "<projections camera_id=\"4\" path=\"p.ply\"/></point_cloud></frame></frames>",
         "Invalid camera id"},
        {"frame marker without id", "<frames><frame><markers><marker/></markers></frame></frames>",
         "Missing marker id"},
        {"unknown frame marker",
         "<frames><frame><markers><marker marker_id=\"2\"/></markers></frame></frames>",
         "Invalid marker id"},
        {"frame marker location without camera",
         "<frames><frame><markers><marker marker_id=\"0\"><location x=\"1\"/></marker>"
         "</markers></frame></frames>",
         "Missing camera id"},
        {"frame marker location on a missing camera",
         "<frames><frame><markers><marker marker_id=\"0\"><location camera_id=\"9\"/></marker>"
         "</markers></frame></frames>",
         "Invalid camera id"},
        {"marker location on a missing camera",
         "<frames><frame/></frames><markers><marker><location camera_id=\"9\"/></marker>"
         "</markers>",
         "Invalid camera id"},
        {"marker location on a missing frame",
         "<markers><marker><location camera_id=\"0\" frame=\"3\"/></marker></markers>",
         "Invalid frame number"},
        {"marker location on a huge frame",
         "<frames><frame/></frames><markers><marker><location camera_id=\"0\" "
         "frame=\"18446744073709551615\"/></marker></markers>",
         "Invalid frame number"},
        {"marker location on a negative frame",
         "<frames><frame/></frames><markers><marker><location camera_id=\"0\" frame=\"-1\"/>"
         "</marker></markers>",
         "Invalid frame number"},
        {"scale bar with one of each",
         "<scalebars><scalebar><endpoint marker_id=\"0\"/><endpoint camera_id=\"0\"/>"
         "</scalebar></scalebars>",
         "Wrong scalebar endpoints"},
        {"scale bar on an unknown marker",
         "<scalebars><scalebar><endpoint marker_id=\"5\"/></scalebar></scalebars>",
         "Invalid marker id"},
        {"scale bar on an unknown camera",
         "<scalebars><scalebar><endpoint camera_id=\"5\"/></scalebar></scalebars>",
         "Invalid camera id"},
        {"camera without id", "<cameras><camera/></cameras>", "Missing camera id"},
        {"duplicate camera", "<cameras><camera id=\"0\"/></cameras>", "Duplicate camera id"},
        {"duplicate marker", "<markers><marker id=\"0\"/></markers>", "Duplicate marker id"},
        {"group without id", "<cameras><group/></cameras>", "Missing camera group id"},
        {"station without id", "<stations><station/></stations>", "Missing station id"},
        {"sensor without id", "<sensors><sensor/></sensors>", "Missing sensor id"},
        {"duplicate sensor", "<sensors><sensor id=\"1\"/><sensor id=\"1\"/></sensors>",
         "Duplicate sensor id"},
        {"duplicate frame", "<frames><frame id=\"2\"/><frame id=\"2\"/></frames>",
         "Duplicate frame id"},
        {"largest next frame key", "<frames next_id=\"2147483647\"><frame/><frame/></frames>", ""},
        {"negative next keys",
         "<frames next_id=\"-5\"><frame/></frames><markers next_id=\"-9\"><marker/></markers>", ""},
        {"frame id taken", "<frames><frame/><frame id=\"0\"/></frames>", "Duplicate frame id"},
        {"next marker key taken", "<markers next_id=\"0\"><marker/></markers>",
         "Duplicate marker id"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        OrzTestDocument doc;
        const std::string xml = head + c.body + tail;
        EXPECT_EQ(loadOrz(xml.c_str(), doc), c.message);
    }
}

// Older document-level forms: chunks, the merged model and photo lists join in document order,
// and the cameras standing directly under the root follow in a chunk of their own.
TEST(ProjectArchiveReader, AppendsTheDocumentLevelCamerasAfterTheOlderChunks) {
    const char* xml = R"xml(<document version="0.9.0">
      <photo id="7" label="loose"/>
      <chunk/>
      <assembly/>
      <photo_set><photo id="0"><path>p.jpg</path></photo></photo_set>
      <meta><property name="k" value="new"/></meta>
    </document>)xml";
    OrzTestDocument doc;
    doc.meta()->setValue("k", "old");
    ASSERT_EQ(loadOrz(xml, doc), "");
    ASSERT_EQ(doc.chunks.size(), 4u);
    EXPECT_EQ(doc.chunks[0]->label(), "Chunk 1");
    EXPECT_EQ(doc.chunks[1]->label(), "Merged model");
    EXPECT_EQ(doc.chunks[2]->cameraCount(), 1u);
    EXPECT_EQ(doc.chunks[3]->cameraCount(), 1u);
    EXPECT_EQ(doc.chunks[3]->cameraAt(0)->key, 7);
    EXPECT_EQ(doc.chunks[3]->cameraAt(0)->label(), "loose");
    EXPECT_EQ(doc.activeKey, -1);
    // clear() empties the metadata first; the file's value is then set.
    EXPECT_EQ(doc.meta()->value("k"), "new");
}

// A document unloaded by another thread while doc.xml was read: the load stops there, reads no
// member and inserts no older-form chunk.
TEST(ProjectArchiveReader, StopsWhenTheDocumentWasUnloadedDuringTheRead) {
    const char* xml = R"xml(<document><chunks><chunk id="0"><cameras><camera id="0"/></cameras>
      <frames><frame><cameras><camera camera_id="0"><thumbnail path="t.jpg"/></camera></cameras>
      </frame></frames></chunk></chunks><chunk label="older"/></document>)xml";
    OrzTestDocument control;
    ASSERT_EQ(loadOrz(xml, control, {{"t.jpg", "thumbnail bytes"}}), "");
    ASSERT_EQ(control.chunks.size(), 2u);
    ASSERT_TRUE(control.chunks[0]->frameAt(0)->hasThumbnails());
    EXPECT_TRUE(control.chunks[0]->frameAt(0)->thumbnailsNoLoad<ThumbnailsSlot>()->thumbnail(0, 0));

    OrzTestDocument doc;
    doc.unloadWhenChunkAdded = true;
    ASSERT_EQ(loadOrz(xml, doc, {{"t.jpg", "thumbnail bytes"}}), "");
    ASSERT_EQ(doc.chunks.size(), 1u);
    EXPECT_FALSE(doc.chunks[0]->frameAt(0)->hasThumbnails() &&
                 doc.chunks[0]->frameAt(0)->thumbnailsNoLoad<ThumbnailsSlot>()->thumbnail(0, 0));
}

// A frame number the file cannot justify is refused before any frame is made.
TEST(ProjectArchiveReader, FrameAtRefusesNumbersBeyondTheDocument) {
    OrzTestDocument doc;
    ASSERT_EQ(loadOrz("<document><chunks><chunk/></chunks></document>", doc), "");
    ProjectArchiveReader reader(doc);
    const auto chunk = Chunk::create();
    // No doc.xml was read by this reader: every number is beyond it.
    EXPECT_THROW(reader.frameAt(chunk, 0), std::runtime_error);
    EXPECT_EQ(chunk->frameCount(), 0u);
}

}  // namespace project_archive_reader_test

}  // namespace orb
