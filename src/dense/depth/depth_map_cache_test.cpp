/*
 * Checks the photo cache, the loader and the size estimate with small images whose byte counts can
 * be worked out by hand. The cache tests mostly insert 100-byte images and compare the size, the
 * byte count and the order of use after each step. The loader tests write a real photo file into a
 * scratch directory and attach it to a camera in a small chunk, so decoding and its failures run
 * through the document model. The last test starts several threads on one camera to show that they
 * share a single decode.
 */
#include "dense/depth/depth_map_cache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/photo.h"
#include "document/model/sensor.h"
#include "foundation/exceptions.h"
#include "foundation/testing/test_scratch_directory.h"
#include "image/formats/image_io.h"

namespace orb {
namespace depth_map_cache_test {

// An 8-bit gray image of width x height x channels whose bytes are `value`: bytes = w h c.
Image byteImage(size_t width, size_t height, int channels, unsigned char value = 7) {
    typed_image<unsigned char> t(width, height, channels);
    // The fill value lets a test tell from one byte which image it got back.
    std::fill(t.data, t.data + width * height * size_t(channels), value);
    return Image(t);
}

TEST(DepthMapBuilderCache, LimitZeroFallsBackToHalfTheMemoryOr32GiB) {
    EXPECT_EQ(DepthMapBuilderCache::effectiveLimit(1000, true, 8000), 1000u);
    EXPECT_EQ(DepthMapBuilderCache::effectiveLimit(0, true, 8000), 4000u);
    EXPECT_EQ(DepthMapBuilderCache::effectiveLimit(0, false, 8000), 34359738368ull);
    EXPECT_EQ(DepthMapBuilderCache::effectiveLimit(0, true, 0), 34359738368ull);
    // The real memory query runs here, so the result depends on the machine and only a non-zero
    // limit can be expected.
    DepthMapBuilderCache automatic(0);
    EXPECT_GT(automatic.limitBytes(), 0u);
}

TEST(DepthMapBuilderCache, ImageBytesBySampleSize) {
    // 5 * 3 * 3 = 45 samples take 45 bytes as 8-bit and 180 as float; the 2 x 2 image of 16-bit
    // samples takes 8.
    EXPECT_EQ(imageBytes(byteImage(5, 3, 3)), 45u);
    EXPECT_EQ(imageBytes(Image(typed_image<float>(5, 3, 3))), 180u);
    EXPECT_EQ(imageBytes(Image(typed_image<unsigned short>(2, 2, 1))), 8u);
    EXPECT_EQ(imageBytes(Image()), 0u);
}

TEST(DepthMapBuilderCache, ByteLimitJustInsideAndJustOutside) {
    struct Case {
        uint64_t limit;
        size_t kept;  // of three 100-byte images inserted in turn
        uint64_t bytes;
    };
    // At 300 all three fit exactly, since eviction needs the sum to exceed the limit. At 299 the
    // third insert evicts the first. At 99 no image fits, even in an empty cache.
    for (const Case& c :
         {Case{300, 3, 300}, Case{299, 2, 200}, Case{100, 1, 100}, Case{99, 0, 0}}) {
        DepthMapBuilderCache cache(c.limit);
        for (int key = 1; key <= 3; ++key) {
            cache.insert(key, byteImage(10, 10, 1));
        }
        EXPECT_EQ(cache.size(), c.kept) << c.limit;
        EXPECT_EQ(cache.currentBytes(), c.bytes) << c.limit;
        EXPECT_LE(cache.currentBytes(), c.limit);
        if (c.kept > 0) {
            EXPECT_FALSE(cache.find(3).empty()) << "the newest entry stays";
        }
    }
}

TEST(DepthMapBuilderCache, ImageLargerThanTheLimitIsNotKeptAndEmptiesTheCache) {
    DepthMapBuilderCache cache(150);
    cache.insert(1, byteImage(10, 10, 1));
    // 151 bytes exceed the limit of 150 by one. The insert first evicts image 1 while trying to
    // make room and then gives up, so both are gone.
    cache.insert(2, byteImage(151, 1, 1));
    EXPECT_EQ(cache.size(), 0u);
    EXPECT_EQ(cache.currentBytes(), 0u);
    EXPECT_TRUE(cache.find(2).empty());
}

TEST(DepthMapBuilderCache, FindMovesItsKeyToTheMostRecentEnd) {
    DepthMapBuilderCache cache(300);
    for (int key = 1; key <= 3; ++key) {
        cache.insert(key, byteImage(10, 10, 1, static_cast<unsigned char>(key)));
    }
    // The cache is exactly full at 300 bytes, so this lookup decides which key the next insert
    // pushes out: 2 instead of 1.
    const Image one = cache.find(1);
    ASSERT_FALSE(one.empty());
    EXPECT_EQ(static_cast<unsigned char*>(one.data)[0], 1);
    EXPECT_EQ(cache.useOrder(), (std::list<int>{2, 3, 1}));
    cache.insert(4, byteImage(10, 10, 1));  // evicts 2, the least recently used
    EXPECT_EQ(cache.useOrder(), (std::list<int>{3, 1, 4}));
    EXPECT_TRUE(cache.find(2).empty());
    cache.evictOldest();
    EXPECT_EQ(cache.useOrder(), (std::list<int>{1, 4}));
    EXPECT_EQ(cache.currentBytes(), 200u);
}

TEST(DepthMapBuilderCache, InsertingAKeyAgainKeepsTheByteCount) {
    DepthMapBuilderCache cache(300);
    cache.insert(1, byteImage(10, 10, 1, 1));
    // The same key with a different fill value: reading 1 back below proves that the second image
    // was ignored.
    cache.insert(1, byteImage(10, 10, 1, 9));
    EXPECT_EQ(cache.currentBytes(), 100u);
    EXPECT_EQ(cache.useOrder(), (std::list<int>{1}));
    EXPECT_EQ(static_cast<unsigned char*>(cache.find(1).data)[0], 1) << "the old entry stays";
    // The count stays true through evictions: two more fit exactly, a fourth evicts one.
    cache.insert(2, byteImage(10, 10, 1));
    cache.insert(3, byteImage(10, 10, 1));
    EXPECT_EQ(cache.size(), 3u);
    cache.insert(4, byteImage(10, 10, 1));
    EXPECT_EQ(cache.size(), 3u);
    EXPECT_EQ(cache.currentBytes(), 300u);
    // Five evictions for three entries, so the last two run on an empty cache and must leave the
    // count at 0.
    for (int i = 0; i < 5; ++i) {
        cache.evictOldest();
    }
    EXPECT_EQ(cache.currentBytes(), 0u);
}

// A chunk with one camera whose master-plane photo is a file written here.
struct PhotoScene {
    ScratchDirectory folder;
    // Members are initialised in declaration order, so the chunk has to come before the frame and
    // the sensor made from it.
    std::shared_ptr<Chunk> chunk = Chunk::create();
    std::shared_ptr<Frame> frame = chunk->addFrame();
    std::shared_ptr<Sensor> sensor = chunk->addSensor();
    std::shared_ptr<CameraBase> base;
    std::shared_ptr<Camera> camera;

    // A sensor of sensorWidth x sensorHeight and a photo file (none when `image` is empty).
    PhotoScene(uint64_t sensorWidth, uint64_t sensorHeight, const Image& image,
               ImageFormat format = ImageFormat::PNG) {
        sensor->setSize(sensorWidth, sensorHeight, 0);
        base = chunk->addCamera();
        base->setSensor(sensor);
        // The frame's camera is found through the key of the base just added, so addCamera must
        // come first.
        camera = frame->cameraByKey(base->key);
        // Leaves the camera without a photo, which is how a test reaches the null_photo case.
        if (image.empty()) {
            return;
        }
        const std::string path = folder / (format == ImageFormat::PNG ? "photo.png" : "photo.tif");
        if (!writeImageFile(path, format, image, TagMap())) {
            // An exception is used because googletest's fatal assertions cannot be used in a
            // constructor.
            throw std::runtime_error("cannot write the test photo");
        }
        auto photo = std::make_shared<Photo>();
        photo->setPath(path);
        camera->setPhoto(photo, 0);
    }
};

Image gradientRgb(size_t width, size_t height) {
    typed_image<unsigned char> t(width, height, 3);
    for (size_t y = 0; y < height; ++y) {
        for (size_t x = 0; x < width; ++x) {
            for (int c = 0; c < 3; ++c) {
                // The values stay below 256 for the sizes used here: the largest, 10 x 9, peaks at
                // 90 + 8 + 100 = 198, so no byte wraps.
                t.at(x, y, c) = static_cast<unsigned char>(10 * x + y + 50 * c);
            }
        }
    }
    (void)t.setChannelLayout(ChannelLayout(ChannelLayout::kRGB));  // always true
    return Image(t);
}

TEST(LoadCameraImage, DecodesAndDownscalesTheMasterPlanePhoto) {
    PhotoScene scene(8, 6, gradientRgb(8, 6));
    ASSERT_TRUE(scene.camera);
    const Image full = loadCameraImage(scene.camera, 0);
    ASSERT_EQ(full.dataType, ImageDataType::U8);
    EXPECT_EQ(full.width, 8u);
    EXPECT_EQ(full.channels, 3);
    const Image half = loadCameraImage(scene.camera, 2);
    ASSERT_EQ(half.width, 4u);
    ASSERT_EQ(half.height, 3u);
    // The four samples checked below sum to 102, and 102 / 4 = 25.5 is expected as 25, so the test
    // also pins down that the fraction is dropped.
    const typed_image<unsigned char> t(half);
    // Mean of columns 2-3 and rows 0-1 of channel 0: (20 + 30 + 21 + 31) / 4.
    EXPECT_EQ(t.at(1, 0, 0), 25);
}

TEST(LoadCameraImage, ReportsMissingCameraPhotoFileAndSizeMismatch) {
    EXPECT_THROW(loadCameraImage(nullptr, 1), null_camera);
    PhotoScene noPhoto(8, 6, Image());
    EXPECT_THROW(loadCameraImage(noPhoto.camera, 1), null_photo);

    // The sensor is 9 wide and the photo 8, so the file itself decodes and only the size
    // comparison can fail.
    PhotoScene mismatch(9, 6, gradientRgb(8, 6));
    try {
        (void)loadCameraImage(mismatch.camera, 1);
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Image size mismatch: " + mismatch.camera->photo(0)->path());
    }

    PhotoScene missing(8, 6, gradientRgb(8, 6));
    // The path is kept because the expected message contains it. The file is deleted only after
    // the photo was attached, so the camera has a photo whose file cannot be opened.
    const std::string path = missing.camera->photo(0)->path();
    std::remove(path.c_str());
    try {
        (void)loadCameraImage(missing.camera, 1);
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Can't load image: " + path + " (No such file or directory)");
    }
    // A reduction that leaves nothing (factor beyond the size) is a null image.
    PhotoScene small(8, 6, gradientRgb(8, 6));
    EXPECT_THROW(loadCameraImage(small.camera, 9), null_image);
}

TEST(EstimateImageBytes, RoundsTheReducedSizeUp) {
    PhotoScene bytes(10, 9, gradientRgb(10, 9));
    // (10 + 3) / 4 and (9 + 3) / 4 are both 3; rounding down would give 2 x 2 pixels and 12 bytes.
    EXPECT_EQ(estimateImageBytes(bytes.camera, 4), 27);  // 3 x 3 pixels, 3 bytes each
    // Factor 0 means no reduction: 10 * 9 * 3 = 270.
    EXPECT_EQ(estimateImageBytes(bytes.camera, 0), 270);
    // The file has one float channel, yet the estimate counts three, as the loader returns RGB: 9
    // pixels * 12 bytes = 108.
    PhotoScene floats(10, 9, Image(typed_image<float>(10, 9, 1)), ImageFormat::TIFF);
    EXPECT_EQ(estimateImageBytes(floats.camera, 4), 108);  // 12 bytes per pixel
    EXPECT_THROW((void)estimateImageBytes(nullptr, 1), null_camera);
}

TEST(DepthMapBuilderCache, ImageLoadsOncePerCameraAcrossThreads) {
    PhotoScene scene(8, 6, gradientRgb(8, 6));
    DepthMapBuilderCache cache(1000);
    std::vector<Image> results(8);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < results.size(); ++i) {
        // The index is captured by value because the loop changes it while threads run. Each
        // thread writes its own element of a vector that is already sized, so the results need no
        // lock.
        threads.emplace_back([&, i] { results[i] = cache.image(scene.camera, 2); });
    }
    // All threads must finish before the results are read.
    for (auto& t : threads) {
        t.join();
    }
    for (const Image& r : results) {
        ASSERT_FALSE(r.empty());
        // Equal pixel pointers mean one shared buffer; separate decodes, all still held in
        // `results`, would have different addresses.
        EXPECT_EQ(r.data, results[0].data) << "every worker shares the one decoded photo";
    }
    EXPECT_EQ(cache.size(), 1u);
    // Half of 8 x 6 is 4 x 3 pixels with 3 channels, 36 bytes, well within the limit of 1000.
    EXPECT_EQ(cache.currentBytes(), 4u * 3u * 3u);
    // A photo larger than the limit is handed back but not kept.
    DepthMapBuilderCache tiny(10);
    // The photo takes 8 * 6 * 3 = 144 bytes at factor 1, against a limit of 10.
    EXPECT_FALSE(tiny.image(scene.camera, 1).empty());
    EXPECT_EQ(tiny.size(), 0u);
}

}  // namespace depth_map_cache_test
}  // namespace orb
