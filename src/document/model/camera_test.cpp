/*
 * Checks how a camera stores one photo per sensor plane and reads images from them. Each test
 * builds a chunk with a frame, adds a camera to the chunk and fetches the frame's own camera by
 * the same key, since photos are set on that one. Signals are counted by a recorder created only
 * after the setup, so that just the steps under test are seen. Pixels come from in-memory
 * gradients whose start value tells the photos apart.
 */
#include "document/model/camera.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/photo.h"
#include "document/model/sensor.h"
#include "document/model/testing/signal_recorder.h"

namespace orb {
namespace camera_test {

// A photo held in memory: a small gradient, three 8-bit channels.
std::shared_ptr<Photo> gradientPhoto(unsigned char base) {
    typed_image<unsigned char> img(4, 2, 3);
    for (std::size_t i = 0; i < 4 * 2 * 3; ++i) {
        // Samples count up from base across all 24 values, so base 10 gives 10, 11, 12 for the
        // first pixel.
        img.data[i] = static_cast<unsigned char>(base + i);
    }
    img.R = 0;
    img.G = 1;
    img.B = 2;
    auto photo = Photo::create();
    // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns one.
    EXPECT_TRUE(photo->setImage(img));
    return photo;
}

TEST(Camera, PhotosPerPlaneAnnounceAndMarkTheFrame) {
    auto chunk = Chunk::create();
    auto frame = chunk->addFrame();
    auto base = chunk->addCamera();
    auto camera = frame->cameraByKey(base->key);
    // Cleared after the setup, so the flag found set below can only come from setPhoto().
    frame->setModifiedFlag(false, 0);
    testing::SignalRecorder rec;
    camera->setPhoto(nullptr, 3);  // nothing to remove: still marks and announces
    EXPECT_TRUE(frame->modifiedFlag());
    ASSERT_EQ(rec.camera.size(), 1u);
    EXPECT_EQ(rec.camera[0].second, 16u);
    auto photo = gradientPhoto(0);
    camera->setPhoto(photo, 1);
    EXPECT_EQ(camera->photo(1), photo);
    EXPECT_EQ(camera->photo(0), nullptr);
    // A negative plane gives null, just like a plane without a photo.
    EXPECT_EQ(camera->photo(-1), nullptr);
    camera->blockNotifications(true);
    camera->removePhoto(1);
    // Still the two announcements of the setPhoto() calls: blocking silences the removal but does
    // not prevent it.
    EXPECT_EQ(rec.camera.size(), 2u);
    EXPECT_EQ(camera->photo(1), nullptr);
}

TEST(Camera, MasterChannelChoosesThePlane) {
    auto chunk = Chunk::create();
    auto frame = chunk->addFrame();
    auto sensor = chunk->addSensor();
    sensor->setPlaneCount(2);
    sensor->setBandNames({"R", "G", "B"}, 0);
    sensor->setBandNames({"NIR"}, 1);
    auto base = chunk->addCamera();
    base->setSensor(sensor);
    sensor->setSize(4, 2, 0);
    sensor->setSize(4, 2, 1);
    auto camera = frame->cameraByKey(base->key);
    const struct {
        int channel;
        // Channels are numbered across planes: 0 to 2 are the three bands of plane 0, and 3 is the
        // single band of plane 1. With no master channel (-1) the first plane is taken, and 5,
        // past the last band, ends at the last plane.
        int plane;
    } cases[] = {{-1, 0}, {0, 0}, {2, 0}, {3, 1}, {5, 1}};
    for (const auto& c : cases) {
        chunk->setMasterChannel(c.channel);
        EXPECT_EQ(camera->masterPlane(), c.plane) << c.channel;
    }
    // The loop left the master channel at 5, so reads go to plane 1, which has no photo yet and
    // gives an empty image.
    EXPECT_EQ(camera->image(ChannelLayout(ChannelLayout::kRGB), true, true).data, nullptr);
    camera->setPhoto(gradientPhoto(10), 1);
    const auto img = camera->image(ChannelLayout(ChannelLayout::kRGB), false, false);
    ASSERT_NE(img.data, nullptr);
    EXPECT_EQ(img.data[0], 10);
    const auto floats = camera->floatImage(ChannelLayout(ChannelLayout::kRGB));
    ASSERT_NE(floats.data, nullptr);
    // The second sample of a gradient from 10 is 11.
    EXPECT_FLOAT_EQ(floats.data[1], 11.0f / 255);  // 8-bit values read as fractions of 255
}

// Every read for processing refuses a photo whose size is not its sensor plane's, by one pixel
// of width or height as much as by half, naming the photo; the read for display takes any size,
// and a camera without a sensor has no size to compare.
TEST(Camera, ReadsRefuseAPhotoOfAnotherSizeThanTheSensors) {
    auto chunk = Chunk::create();
    auto frame = chunk->addFrame();
    auto sensor = chunk->addSensor();
    sensor->setSize(4, 2, 0);
    auto base = chunk->addCamera();
    base->setSensor(sensor);
    auto camera = frame->cameraByKey(base->key);
    const ChannelLayout rgb(ChannelLayout::kRGB);
    struct Read {
        const char* name;
        std::function<std::size_t(const Camera&)> width;  // of the image read
    };
    const Read reads[] = {
        {"planeImage", [&](const Camera& c) { return c.planeImage(0, rgb).width; }},
        {"planeImageTransformed",
         [&](const Camera& c) { return c.planeImageTransformed(0, rgb, true, true).width; }},
        {"image", [&](const Camera& c) { return c.image(rgb, false, false).width; }},
        {"floatImage", [&](const Camera& c) { return c.floatImage(rgb).width; }},
    };
    struct Case {
        std::size_t width, height;
        bool refused;
    };
    // Against the 4x2 sensor only the first case fits; 2x1 and 8x4 keep its proportions and are
    // refused all the same.
    const Case cases[] = {{4, 2, false}, {5, 2, true}, {3, 2, true}, {4, 3, true},
                          {4, 1, true},  {2, 1, true}, {8, 4, true}};
    for (const Case& c : cases) {
        typed_image<unsigned char> pixels(c.width, c.height, 3);
        pixels.setChannelLayout(rgb);
        auto photo = Photo::create();
        photo->setPath("/photos/IMG_1.png");  // named; its pixels held in memory
        ASSERT_TRUE(photo->setImage(pixels));
        camera->setPhoto(photo, 0);
        const std::string size = std::to_string(c.width) + "x" + std::to_string(c.height);
        for (const Read& read : reads) {
            // Names the read and the size in a failure, as the same checks run for 28
            // combinations.
            SCOPED_TRACE(std::string(read.name) + " " + size);
            try {
                EXPECT_EQ(read.width(*camera), c.width);
                // Reached only when the read did not throw; with the check in the handler, both a
                // missing and an unexpected refusal fail the test.
                EXPECT_FALSE(c.refused);
            } catch (const std::runtime_error& e) {
                EXPECT_TRUE(c.refused);
                EXPECT_STREQ(e.what(), "Image size mismatch: /photos/IMG_1.png");
            }
        }
        EXPECT_EQ(camera->imageOfAnySize(rgb, true, true).width, c.width) << size;
    }
    // Without a sensor there is no size to compare.
    base->setSensor(nullptr);
    // The camera still holds the 8x4 photo of the last case, which was refused while the sensor
    // was set.
    EXPECT_EQ(camera->planeImage(0, rgb).width, 8u);
}

TEST(Camera, CopyFromCopiesEveryPhoto) {
    auto chunk = Chunk::create();
    auto frame = chunk->addFrame();
    auto a = frame->cameraByKey(chunk->addCamera()->key);
    auto b = frame->cameraByKey(chunk->addCamera()->key);
    for (int p = 0; p < 3; ++p) {
        // Bases 0, 1 and 2 give each plane different pixels, so a copy into the wrong plane would
        // show.
        a->setPhoto(gradientPhoto(static_cast<unsigned char>(p)), p);
    }
    testing::SignalRecorder rec;
    b->copyFrom(*a);
    // One announcement for each plane copied.
    EXPECT_EQ(rec.camera.size(), 3u);
    for (int p = 0; p < 3; ++p) {
        ASSERT_NE(b->photo(p), nullptr);
        // The copy has its own Photo objects, with equal data, rather than sharing those of the
        // source camera.
        EXPECT_NE(b->photo(p), a->photo(p));
        EXPECT_EQ(b->photo(p)->data(), a->photo(p)->data());
    }
}

}  // namespace camera_test

}  // namespace orb
