#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/camera_group.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/photo.h"
#include "document/model/sensor.h"
#include "project/archive/project_xml_elements.h"
#include "project/archive/testing/project_xml_elements_test_support.h"

namespace orb {
namespace project_xml_cameras_test {

using testing::parseFixture;
using testing::reparse;

Matrix4x4 rigid(double angle, double tx, double ty, double tz) {
    Matrix4x4 m = Matrix4x4::identity();
    m(0, 0) = std::cos(angle);
    m(0, 1) = -std::sin(angle);
    m(1, 0) = std::sin(angle);
    m(1, 1) = std::cos(angle);
    m(0, 3) = tx;
    m(1, 3) = ty;
    m(2, 3) = tz;
    return m;
}

void expectSameCamera(const CameraBase& a, const CameraBase& b) {
    SCOPED_TRACE("camera " + std::to_string(a.key));
    EXPECT_EQ(a.key, b.key);
    EXPECT_EQ(a.label(), b.label());
    EXPECT_EQ(a.enabled(), b.enabled());
    ASSERT_EQ(bool(a.sensor()), bool(b.sensor()));
    if (a.sensor()) {
        EXPECT_EQ(a.sensor()->key, b.sensor()->key);
    }
    ASSERT_EQ(bool(a.group()), bool(b.group()));
    if (a.group()) {
        EXPECT_EQ(a.group()->key, b.group()->key);
    }
    ASSERT_EQ(a.hasTransform(0), b.hasTransform(0));
    if (a.hasTransform(0)) {
        for (int i = 0; i < 16; ++i) {
            EXPECT_NEAR(a.storedTransform()[i], b.storedTransform()[i], 1e-12) << i;
        }
    }
    EXPECT_EQ(a.orientation(), b.orientation());
    EXPECT_EQ(a.reference(), b.reference());
    ASSERT_TRUE(a.meta());
    ASSERT_TRUE(b.meta());
    EXPECT_EQ(*a.meta(), *b.meta());
}

CameraReference reference(bool location, bool rotation, bool accuracy, bool accuracyYpr,
                          bool enabled) {
    CameraReference r;
    if (location) {
        r.location = {1, 2, 3};
        r.hasLocation = true;
    }
    if (rotation) {
        r.rotation = {10.5, -20.25, 30};
        r.hasRotation = true;
    }
    if (accuracy) {
        r.accuracy = {0.5, 0.5, 1};
        r.hasAccuracy = true;
    }
    if (accuracyYpr) {
        r.accuracy_ypr = {1, 2, 3};
        r.hasAccuracyYpr = true;
    }
    r.enabled = enabled;
    return r;
}

std::shared_ptr<Chunk> makeChunk() {
    auto chunk = Chunk::create();
    const auto sensor = chunk->addSensorWithKey(3);
    const auto station = chunk->addCameraGroupWithKey(4);
    station->setLabel("station");
    station->setType(CameraGroup::Station);
    const auto folder = chunk->addCameraGroupWithKey(1);
    folder->setLabel("empty folder");
    struct CameraCase {
        EntityKey key;
        bool sensor;
        std::shared_ptr<CameraGroup> group;
        bool enabled;
        int orientation;
        bool aligned;
        CameraReference reference;
    };
    const CameraCase cases[] = {
        {0, true, station, true, 0, true, reference(true, false, true, false, true)},
        {7, true, nullptr, false, 6, false, reference(false, true, false, true, false)},
        {2, false, station, true, 1, true, reference(true, true, true, true, true)},
        {5, true, nullptr, true, 8, false, CameraReference{}},
        // Accuracies and a cleared enabled flag without location or rotation survive too.
        {9, true, nullptr, true, 0, false, reference(false, false, true, true, false)},
        {11, false, nullptr, true, 0, false, reference(false, false, false, false, false)},
    };
    for (const CameraCase& c : cases) {
        const auto camera = chunk->addCameraWithKey(c.key);
        camera->setLabel("IMG_" + std::to_string(c.key) + ".JPG");
        if (c.sensor) {
            camera->setSensor(sensor);
        }
        camera->setGroup(c.group);
        camera->setEnabled(c.enabled);
        camera->setOrientation(c.orientation);
        if (c.aligned) {
            camera->setTransform(rigid(0.1 * c.key + 0.3, c.key, -2.5, 1e-3));
        }
        camera->setReference(c.reference);
        if (c.key % 2 == 0) {
            camera->meta()->setValue("Exif/Make", "Maker <" + std::to_string(c.key) + ">");
            camera->meta()->setValue("File/ImageWidth", "6000");
        }
    }
    chunk->setNextCameraKey(20);
    chunk->setNextCameraGroupKey(8);
    return chunk;
}

TEST(ProjectXmlCameras, RoundTripKeepsEveryCameraAndGroup) {
    const auto source = makeChunk();
    XMLDocument doc("chunk");
    ProjectXmlElements::writeSensors(*doc.root, *source);
    ProjectXmlElements::writeCameras(*doc.root, *source);
    const XMLDocument back = reparse(doc);
    const auto target = Chunk::create();
    ASSERT_TRUE(ProjectXmlElements::readSensors(*back.root->findChild("sensors"), *target));
    ASSERT_TRUE(ProjectXmlElements::readCameras(*back.root->findChild("cameras"), *target));
    EXPECT_EQ(target->nextCameraKey(), 20u);
    EXPECT_EQ(target->nextCameraGroupKey(), 8u);
    ASSERT_EQ(target->cameraGroupCount(), 2u);
    for (const auto& group : source->cameraGroups()) {
        const auto read = target->cameraGroupByKey(group->key);
        ASSERT_TRUE(read);
        EXPECT_EQ(read->label(), group->label());
        EXPECT_EQ(read->type(), group->type());
    }
    ASSERT_EQ(target->cameraCount(), source->cameraCount());
    for (const auto& camera : source->cameras()) {
        const auto read = target->cameraByKey(camera->key);
        ASSERT_TRUE(read) << camera->key;
        expectSameCamera(*camera, *read);
    }
}

TEST(ProjectXmlCameras, GroupsEncloseTheirCamerasInChunkOrder) {
    const auto chunk = makeChunk();
    XMLDocument doc("chunk");
    ProjectXmlElements::writeCameras(*doc.root, *chunk);
    const auto cameras = doc.root->findChild("cameras");
    ASSERT_TRUE(cameras);
    EXPECT_EQ(cameras->attribute("next_id"), "20");
    EXPECT_EQ(cameras->attribute("next_group_id"), "8");
    std::vector<std::string> layout;
    for (size_t i = 0; i < cameras->childCount(); ++i) {
        const auto child = cameras->child(i);
        std::string entry = child->name + child->attribute("id");
        for (const auto& inner : child->children("camera")) {
            entry += "/" + inner->attribute("id");
        }
        layout.push_back(entry);
    }
    EXPECT_EQ(layout, (std::vector<std::string>{"group4/0/2", "group1", "camera7", "camera5",
                                                "camera9", "camera11"}));
    const auto groups = cameras->children("group");
    EXPECT_EQ(groups[0]->attribute("type"), "station");
    EXPECT_EQ(groups[1]->attribute("type"), "folder");
    const auto camera7 = cameras->children("camera")[0];
    EXPECT_EQ(camera7->attribute("enabled"), "false");
    EXPECT_EQ(camera7->findChild("orientation")->text, "6");
    EXPECT_FALSE(cameras->children("camera")[1]->hasChild("reference"));  // camera 5: default
    EXPECT_TRUE(cameras->children("camera")[2]->hasChild("reference"));   // camera 9: accuracies
    const auto camera0 = groups[0]->children("camera")[0];
    EXPECT_FALSE(camera0->hasChild("orientation"));
    const auto ref = camera0->findChild("reference");
    ASSERT_TRUE(ref);
    EXPECT_EQ(ref->attribute("sxy"), "0.5");
    EXPECT_EQ(ref->attribute("sz"), "1");
    EXPECT_FALSE(ref->hasAttribute("yaw"));
    EXPECT_EQ(ref->attribute("enabled"), "true");
    // A camera without a sensor names none.
    EXPECT_FALSE(groups[0]->children("camera")[1]->hasAttribute("sensor_id"));
}

TEST(ProjectXmlCameras, GroupOfAnotherTypeReadsAsFolder) {
    const auto chunk = Chunk::create();
    chunk->addCameraGroupWithKey(0)->setType(7);
    XMLDocument doc("chunk");
    ProjectXmlElements::writeCameras(*doc.root, *chunk);
    EXPECT_FALSE(doc.root->findChild("cameras")->findChild("group")->hasAttribute("type"));
    const auto target = Chunk::create();
    ASSERT_TRUE(ProjectXmlElements::readCameras(*reparse(doc).root->findChild("cameras"), *target));
    EXPECT_EQ(target->cameraGroupAt(0)->type(), CameraGroup::Folder);
}

TEST(ProjectXmlCameras, ReadsHandWrittenElementsWithDefaults) {
    const XMLDocument doc = parseFixture(
        "<cameras next_id='4' next_group_id='1'>"
        "  <camera id='0' sensor_id='42' label='no sensor'>"
        "    <transform>1 0 0 0 0 1 0 0 0 0 1</transform>"
        "    <orientation>six</orientation>"
        "    <reference yaw='5' accuracy='0.25' spr='3' enabled='no'/>"
        "  </camera>"
        "  <camera id='1' enabled=''/><camera id='2' enabled='0'/><camera id='3' enabled='yes'/>"
        "  <group id='5'><camera id='6'/><note/></group>"
        "</cameras>");
    const auto chunk = Chunk::create();
    ASSERT_TRUE(ProjectXmlElements::readCameras(*doc.root, *chunk));
    const auto c0 = chunk->cameraByKey(0);
    ASSERT_TRUE(c0);
    EXPECT_FALSE(c0->sensor());
    EXPECT_TRUE(c0->enabled());
    EXPECT_FALSE(c0->hasTransform(0));  // fifteen numbers
    EXPECT_EQ(c0->orientation(), 0);
    const CameraReference r = c0->reference();
    EXPECT_FALSE(r.hasLocation);
    EXPECT_TRUE(r.hasRotation);
    EXPECT_EQ(r.rotation, (vector3<double>{5, 0, 0}));
    EXPECT_TRUE(r.hasAccuracy);
    EXPECT_EQ(r.accuracy, (vector3<double>{0.25, 0.25, 0.25}));
    EXPECT_TRUE(r.hasAccuracyYpr);
    EXPECT_EQ(r.accuracy_ypr, (vector3<double>{0, 3, 3}));
    EXPECT_FALSE(r.enabled);
    EXPECT_FALSE(chunk->cameraByKey(1)->enabled());
    EXPECT_FALSE(chunk->cameraByKey(2)->enabled());
    EXPECT_TRUE(chunk->cameraByKey(3)->enabled());
    ASSERT_TRUE(chunk->cameraByKey(6));
    ASSERT_TRUE(chunk->cameraByKey(6)->group());
    EXPECT_EQ(chunk->cameraByKey(6)->group()->key, 5u);
    EXPECT_EQ(chunk->nextCameraKey(), 7u);       // raised past key 6
    EXPECT_EQ(chunk->nextCameraGroupKey(), 6u);  // raised past group 5
}

TEST(ProjectXmlCameras, MalformedListsFail) {
    struct Case {
        const char* xml;
        bool ok;
        size_t cameras;
        size_t groups;
    };
    const Case cases[] = {
        {"<cameras><camera id='0'/></cameras>", false, 0, 0},
        {"<cameras next_id='3'><camera id='0'/><camera/><camera id='1'/></cameras>", false, 1, 0},
        {"<cameras next_id='3'><group label='x'><camera id='0'/></group></cameras>", false, 0, 0},
        {"<cameras next_id='3'><group id='0'><camera id='0'/><camera/></group></cameras>", false, 1,
         1},
        {"<cameras next_id='3'><camera id='1'/><camera id='1'/></cameras>", false, 1, 0},
        {"<cameras next_id='3'><group id='1'/><group id='1'/></cameras>", false, 0, 1},
        {"<cameras next_id='3'><camera id='x'/></cameras>", true, 1, 0},  // key 0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xml);
        const auto chunk = Chunk::create();
        EXPECT_EQ(ProjectXmlElements::readCameras(*parseFixture(c.xml).root, *chunk), c.ok);
        EXPECT_EQ(chunk->cameraCount(), c.cameras);
        EXPECT_EQ(chunk->cameraGroupCount(), c.groups);
    }
}

// Frame-level photos: a chunk with one frame whose archive sits in the scratch folder.
class ProjectXmlFrameCameras : public ::testing::Test {
  protected:
    void SetUp() override {
        std::filesystem::create_directories(scratch / "proj.files/0/0");
        std::filesystem::create_directories(scratch / "photos");
        framePath = scratch / "proj.files/0/0/frame.zip";
        // The photos exist, as they do in a project, so paths resolve to their canonical form.
        for (const char* name : {"a.jpg", "b.jpg", "band0.tif", "band1.tif", "band2.tif"}) {
            (void)scratch.write(std::string("photos/") + name, "image");
        }
    }
    void TearDown() override { ProjectXmlElements::absolutePaths = false; }

    static std::shared_ptr<Chunk> chunkWithFrame(const std::string& framePath) {
        auto chunk = Chunk::create();
        auto frame = chunk->addFrameWithKey(0);
        frame->setPath(framePath);
        const auto single = chunk->addSensorWithKey(0);
        const auto triple = chunk->addSensorWithKey(1);
        triple->setPlaneCount(3);
        chunk->addCameraWithKey(0)->setSensor(single);
        chunk->addCameraWithKey(1)->setSensor(triple);
        chunk->addCameraWithKey(2);  // no sensor
        return chunk;
    }

    ScratchDirectory scratch;
    std::string framePath;
};

TEST_F(ProjectXmlFrameCameras, PhotosRoundTripWithRelativePaths) {
    const auto source = chunkWithFrame(framePath);
    const auto frame = source->framesNoLoad()[0];
    auto photo = Photo::create();
    photo->setPath(scratch / "photos/a.jpg");
    photo->meta()->setValue("File/ImageWidth", "6000");
    frame->cameraByKey(0)->setPhoto(photo, 0);
    for (int plane = 0; plane < 3; ++plane) {
        auto p = Photo::create();
        p->setPath(scratch / ("photos/band" + std::to_string(plane) + ".tif"));
        p->layer = plane;
        frame->cameraByKey(1)->setPhoto(p, plane);
    }
    auto orphan = Photo::create();
    orphan->setPath(scratch / "photos/orphan.jpg");
    frame->cameraByKey(2)->setPhoto(orphan, 0);  // no sensor, no plane: not written

    XMLDocument doc("frame");
    ProjectXmlElements::writeFrameCameras(*doc.root, *frame, framePath);
    const XMLDocument back = reparse(doc);
    const auto cameras = back.root->findChild("cameras");
    ASSERT_TRUE(cameras);
    const auto elements = cameras->children("camera");
    ASSERT_EQ(elements.size(), 3u);
    const auto first = elements[0]->findChild("photo");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->attribute("path"), "../../../photos/a.jpg");
    EXPECT_FALSE(first->hasAttribute("plane"));
    EXPECT_FALSE(first->hasAttribute("layer"));
    const auto bands = elements[1]->children("photo");
    ASSERT_EQ(bands.size(), 3u);
    EXPECT_EQ(bands[2]->attribute("plane"), "2");
    EXPECT_EQ(bands[2]->attribute("layer"), "2");
    EXPECT_FALSE(bands[0]->hasAttribute("layer"));
    EXPECT_EQ(elements[2]->childCount(), 0u);

    const auto target = chunkWithFrame(framePath);
    const auto targetFrame = target->framesNoLoad()[0];
    ASSERT_TRUE(ProjectXmlElements::readFrameCameras(*cameras, *targetFrame));
    const auto read = targetFrame->cameraByKey(0)->photo(0);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->path(), photo->path());
    EXPECT_EQ(read->layer, 0);
    EXPECT_EQ(*read->meta(), *photo->meta());
    for (int plane = 0; plane < 3; ++plane) {
        const auto band = targetFrame->cameraByKey(1)->photo(plane);
        ASSERT_TRUE(band);
        EXPECT_EQ(band->path(), frame->cameraByKey(1)->photo(plane)->path());
        EXPECT_EQ(band->layer, plane);
    }
    EXPECT_FALSE(targetFrame->cameraByKey(2)->photo(0));
}

TEST_F(ProjectXmlFrameCameras, AbsolutePathsOptionWritesThePathAsStored) {
    const auto chunk = chunkWithFrame(framePath);
    const auto frame = chunk->framesNoLoad()[0];
    auto photo = Photo::create();
    photo->setPath(scratch / "photos/a.jpg");
    frame->cameraByKey(0)->setPhoto(photo, 0);
    ProjectXmlElements::absolutePaths = true;
    XMLDocument doc("frame");
    ProjectXmlElements::writeFrameCameras(*doc.root, *frame, framePath);
    EXPECT_EQ(
        doc.root->findChild("cameras")->findChild("camera")->findChild("photo")->attribute("path"),
        scratch / "photos/a.jpg");
}

TEST_F(ProjectXmlFrameCameras, ReadsBackslashPathsAndRejectsUnknownCameras) {
    const auto chunk = chunkWithFrame(framePath);
    const auto frame = chunk->framesNoLoad()[0];
    ASSERT_TRUE(ProjectXmlElements::readFrameCameras(
        *parseFixture("<cameras><camera camera_id='0'><photo path='..\\..\\..\\photos\\b.jpg' "
                      "layer='-3'/></camera><other/></cameras>")
             .root,
        *frame));
    const auto photo = frame->cameraByKey(0)->photo(0);
    ASSERT_TRUE(photo);
    EXPECT_EQ(photo->path(), scratch / "photos/b.jpg");
    EXPECT_EQ(photo->layer, 0);
    struct Case {
        const char* xml;
        bool ok;
    };
    const Case cases[] = {
        {"<cameras><camera><photo path='x.jpg'/></camera></cameras>", false},
        {"<cameras><camera camera_id='99'/></cameras>", false},
        {"<cameras><camera camera_id='1'><photo path='x.jpg' plane='1'/></camera></cameras>", true},
        {"<cameras/>", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xml);
        EXPECT_EQ(ProjectXmlElements::readFrameCameras(*parseFixture(c.xml).root, *frame), c.ok);
    }
}

TEST_F(ProjectXmlFrameCameras, FrameWithoutCamerasWritesNothing) {
    const auto chunk = Chunk::create();
    const auto frame = chunk->addFrameWithKey(0);
    XMLDocument doc("frame");
    ProjectXmlElements::writeFrameCameras(*doc.root, *frame, framePath);
    EXPECT_EQ(doc.root->childCount(), 0u);
}

}  // namespace project_xml_cameras_test

}  // namespace orb
