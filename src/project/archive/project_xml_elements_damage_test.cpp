// Damaged documents: every attribute the writers produce is removed, or replaced by text that is
// no number, one at a time, and the whole document is read again. Readers must never crash, must
// fail exactly when a key attribute is missing, and must otherwise read on.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>
#include <vector>

#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/camera_group.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/marker.h"
#include "document/model/photo.h"
#include "document/model/scalebar.h"
#include "document/model/sensor.h"
#include "project/archive/project_xml_elements.h"
#include "project/archive/testing/project_xml_elements_test_support.h"

namespace orb {
namespace project_xml_elements_damage_test {

// A chunk with one of every entity, written as a chunk element with an embedded frame element.
std::string writeSample() {
    const auto chunk = Chunk::create();
    const auto frame = chunk->addFrameWithKey(0);
    frame->setPath("/data/proj.files/0/0/frame.zip");
    const auto sensor = chunk->addSensor();
    sensor->setPlaneCount(2);
    sensor->setPlaneRotation(Matrix3x3::identity(), 1);
    Calibration c;
    c.f = 900;
    c.k1 = 0.01;
    sensor->setCalibration(c, 0);
    Antenna antenna;
    antenna.fixed = false;
    antenna.hasLocation = true;
    sensor->setAntenna(antenna);
    const auto group = chunk->addCameraGroup();
    group->setType(CameraGroup::Station);
    const auto a = chunk->addCamera();
    const auto b = chunk->addCamera();
    a->setSensor(sensor);
    a->setGroup(group);
    CameraReference reference;
    reference.hasLocation = true;
    reference.hasAccuracy = true;
    reference.accuracy = {1, 2, 3};
    a->setReference(reference);
    auto photo = Photo::create();
    photo->setPath("/data/photos/a.jpg");
    frame->cameraByKey(a->key)->setPhoto(photo, 1);
    const auto m0 = chunk->addMarker();
    const auto m1 = chunk->addMarker();
    MarkerReference mr;
    mr.hasLocation = true;
    m0->setReference(mr);
    frame->markerByKey(m0->key)->setProjection(*frame->cameraByKey(b->key), {{1, 2}, true}, 0);
    chunk->addMarkerScalebar(m0, m1);
    chunk->addCameraScalebar(a, b);

    XMLDocument doc("chunk");
    ProjectXmlElements::writeSensors(*doc.root, *chunk);
    ProjectXmlElements::writeCameras(*doc.root, *chunk);
    ProjectXmlElements::writeMarkers(*doc.root, *chunk);
    ProjectXmlElements::writeScalebars(*doc.root, *chunk);
    ProjectXmlElements::writeSettings(*doc.root, *chunk);
    const auto frameElement = doc.root->addChild("frame");
    ProjectXmlElements::writeFrameCameras(*frameElement, *frame, frame->path());
    ProjectXmlElements::writeMarkerProjections(*frameElement, *frame);
    return doc.toString();
}

// Reads the text the way the chunk and frame readers do; true when every reader succeeded.
bool readAll(const std::string& text) {
    XMLDocument doc("unset");
    EXPECT_TRUE(doc.fromString(text));
    const auto chunk = Chunk::create();
    const auto frame = chunk->addFrameWithKey(0);
    frame->setPath("/data/proj.files/0/0/frame.zip");
    bool ok = true;
    for (size_t i = 0; i < doc.root->childCount() && ok; ++i) {
        const auto child = doc.root->child(i);
        if (child->name == "sensors") {
            ok = ProjectXmlElements::readSensors(*child, *chunk);
        } else if (child->name == "cameras") {
            ok = ProjectXmlElements::readCameras(*child, *chunk);
        } else if (child->name == "markers") {
            ok = ProjectXmlElements::readMarkers(*child, *chunk);
        } else if (child->name == "scalebars") {
            ok = ProjectXmlElements::readScalebars(*child, *chunk);
        } else if (child->name == "settings") {
            ProjectXmlElements::applySettings(*child, *chunk);
        }
    }
    if (!ok) {
        return false;
    }
    const auto frameElement = doc.root->findChild("frame");
    EXPECT_TRUE(frameElement);
    if (const auto cameras = frameElement->findChild("cameras")) {
        ok = ProjectXmlElements::readFrameCameras(*cameras, *frame);
    }
    if (const auto markers = frameElement->findChild("markers"); ok && markers) {
        ok = ProjectXmlElements::readMarkerProjections(*markers, *frame);
    }
    return ok;
}

TEST(ProjectXmlDamage, EveryAttributeRemovedOrGarbled) {
    const std::string text = writeSample();
    ASSERT_TRUE(readAll(text));
    const std::set<std::string> keys = {"id", "next_id", "camera_id", "marker_id"};
    const std::regex attribute(R"__( ([a-z_]+)="[^"]*")__");
    size_t variants = 0;
    // From the root element on: the declaration line is not the writers' text.
    const auto root = text.begin() + static_cast<std::ptrdiff_t>(text.find("<chunk"));
    for (auto it = std::sregex_iterator(root, text.end(), attribute); it != std::sregex_iterator();
         ++it) {
        const std::string name = (*it)[1];
        const auto position =
            static_cast<size_t>(it->position()) + static_cast<size_t>(root - text.begin());
        const auto length = static_cast<size_t>(it->length());
        SCOPED_TRACE(text.substr(position, length) + " at " + std::to_string(position));
        // Removed: only key attributes are required.
        std::string removed = text;
        removed.erase(position, length);
        EXPECT_EQ(readAll(removed), keys.count(name) == 0);
        // Garbled: a number field reads as 0, so only keys may now collide or name nothing.
        std::string garbled = text;
        garbled.replace(position, length, " " + name + "=\"no number\"");
        const bool ok = readAll(garbled);
        if (keys.count(name) == 0) {
            EXPECT_TRUE(ok);
        }
        ++variants;
    }
    EXPECT_GT(variants, 50u);
}

TEST(ProjectXmlDamage, EveryElementTextGarbled) {
    const std::string text = writeSample();
    const std::regex content(R"(>([^<>]+)</)");
    size_t variants = 0;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), content);
         it != std::sregex_iterator(); ++it) {
        const auto position = static_cast<size_t>(it->position(1));
        const auto length = static_cast<size_t>(it->length(1));
        SCOPED_TRACE(text.substr(position, length));
        for (const char* replacement : {"", "no number", "1 2", "-1e999 nan inf"}) {
            std::string garbled = text;
            garbled.replace(position, length, replacement);
            EXPECT_TRUE(readAll(garbled));  // texts are never required
        }
        ++variants;
    }
    EXPECT_GT(variants, 5u);
}

}  // namespace project_xml_elements_damage_test

}  // namespace orb
