// Photos that are pages of one multi-page image, written into a frame document and read back:
// each keeps its own layer, which has nothing to do with its camera's key or plane.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/photo.h"
#include "document/model/sensor.h"
#include "foundation/testing/test_scratch_directory.h"
#include "project/archive/project_xml_elements.h"
#include "project/archive/testing/project_xml_elements_test_support.h"

namespace orb {
namespace project_xml_photo_layers_test {

// Cameras 0, 1 and 2 of one single-plane sensor, photos on layers 0, 2 and 1 (two of them of
// one stack): a layer taken from the camera's key or plane reads back differently.
TEST(ProjectXmlPhotoLayers, PhotosOnLayersOfOneImageReloadOnTheirOwnLayers) {
    ScratchDirectory scratch;
    std::filesystem::create_directories(scratch / "proj.files/0/0");
    const std::string framePath = scratch / "proj.files/0/0/frame.zip";
    (void)scratch.write("plain.jpg", "image");
    (void)scratch.write("stack.tif", "image");
    struct Page {
        const char* file;
        int layer;
    };
    const Page kPages[] = {{"plain.jpg", 0}, {"stack.tif", 2}, {"stack.tif", 1}};
    const auto makeChunk = [&framePath]() {
        auto chunk = Chunk::create();
        chunk->addFrameWithKey(0)->setPath(framePath);
        const auto sensor = chunk->addSensorWithKey(0);
        for (EntityKey key = 0; key < 3; ++key) {
            chunk->addCameraWithKey(key)->setSensor(sensor);
        }
        return chunk;
    };
    const auto source = makeChunk();
    const auto frame = source->framesNoLoad()[0];
    for (EntityKey key = 0; key < 3; ++key) {
        auto photo = Photo::create();
        photo->setPath(scratch / kPages[key].file);
        photo->layer = kPages[key].layer;
        frame->cameraByKey(key)->setPhoto(photo, 0);
    }
    XMLDocument doc("frame");
    ProjectXmlElements::writeFrameCameras(*doc.root, *frame, framePath);

    const auto target = makeChunk();
    const auto targetFrame = target->framesNoLoad()[0];
    const XMLDocument back = testing::reparse(doc);
    ASSERT_TRUE(
        ProjectXmlElements::readFrameCameras(*back.root->findChild("cameras"), *targetFrame));
    for (EntityKey key = 0; key < 3; ++key) {
        SCOPED_TRACE(key);
        const auto photo = targetFrame->cameraByKey(key)->photo(0);
        ASSERT_TRUE(photo);
        EXPECT_EQ(std::filesystem::path(photo->path()).filename(), kPages[key].file);
        EXPECT_EQ(photo->layer, kPages[key].layer);
    }
}

}  // namespace project_xml_photo_layers_test

}  // namespace orb
