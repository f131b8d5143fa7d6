/*
 * Checks the write and read sides of the image blocks together, using real PNG photos in a scratch
 * directory. PhotoScene builds the cameras and their files; prepareTiledImages turns them into an
 * archive, and createTiledImageSource reads it back through a builder's block paths. Flat colours
 * identify which camera or block an image came from after JPEG coding. The tests cover level sizes
 * and missing photos, failures during preparation, and the rules for reading an index and ordering
 * blocks.
 */
#include "tiled/tiled_image_blocks.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/photo.h"
#include "document/model/sensor.h"
#include "formats/zip/testing/zip_test_support.h"
#include "formats/zip/zip_writer.h"
#include "foundation/testing/log_capture.h"
#include "foundation/testing/test_scratch_directory.h"
#include "image/core/image.h"
#include "image/formats/image_io.h"

namespace orb {
namespace tiled_image_blocks_test {

// A chunk whose cameras have photos of `width` x `height` pixels, each a flat colour of its own
// (red 40 times the camera number), written as PNG files; the last camera has no photo.
struct PhotoScene {
    // Declared first because the frame and sensor initialisers below call into the chunk, and
    // members are initialised in order of declaration.
    std::shared_ptr<Chunk> chunk = Chunk::create();
    std::shared_ptr<Frame> frame = chunk->addFrame();
    std::shared_ptr<Sensor> sensor = chunk->addSensor();
    std::vector<EntityKey> keys;

    PhotoScene(const ScratchDirectory& dir, int withPhotos, std::size_t width, std::size_t height) {
        // Same size as the photos written below, since preparation rejects a photo whose size
        // differs from its sensor's.
        sensor->setSize(width, height, 0);
        // Runs withPhotos + 1 times: the extra camera gets a key and a sensor, then leaves the
        // loop before a photo is made, so keys[withPhotos] is the one without.
        for (int i = 0; i <= withPhotos; ++i) {
            auto base = chunk->addCamera();
            base->setSensor(sensor);
            keys.push_back(base->key);
            if (i == withPhotos) {
                break;  // no photo
            }
            typed_image<unsigned char> image(width, height, 3);
            (void)image.setChannelLayout(ChannelLayout(ChannelLayout::kRGB));
            for (std::size_t y = 0; y < height; ++y) {
                for (std::size_t x = 0; x < width; ++x) {
                    // Fits a byte for up to six photos (40 * 6 = 240); a seventh would give 280
                    // and wrap to 24.
                    image.at(x, y, 0) = static_cast<unsigned char>(40 * (i + 1));
                    image.at(x, y, 1) = 100;
                    image.at(x, y, 2) = 30;
                }
            }
            const std::string path = dir / ("photo" + std::to_string(i) + ".png");
            // EXPECT rather than ASSERT, because a fatal assertion returns from the function and
            // can't be used in a constructor.
            EXPECT_TRUE(writeImageFile(path, ImageFormat::PNG, Image(image), TagMap()));
            auto photo = Photo::create();
            photo->setPath(path);
            frame->cameraByKey(base->key)->setPhoto(photo, 0);
        }
    }
    // Includes the camera without a photo, so preparing this set also exercises the skipping of
    // such cameras.
    KeySet keySet() const { return KeySet(keys.begin(), keys.end()); }
};

TEST(TiledImageBlocks, PyramidsWrittenAndServedByLevel) {
    ScratchDirectory dir;
    PhotoScene scene(dir, 2, 33, 21);
    testing::LogCapture log;
    const std::string path = dir / "images.zip";
    prepareTiledImages(scene.frame, scene.keySet(), 3, path, ProgressCallback());
    // rfind with position 0 matches at the start of the text alone, so this is a prefix test that
    // leaves the elapsed time open.
    EXPECT_EQ(log.out().rfind("preprocessing images... done in ", 0), 0u) << log.out();

    TiledModelBuilder builder;
    builder.addBlockPath(path);
    // Halving rounds odd sizes up: 33 to 17 to 9, and 21 to 11 to 6.
    const std::pair<std::size_t, std::size_t> sizes[3] = {{33, 21}, {17, 11}, {9, 6}};
    for (int level = 0; level < 3; ++level) {
        const auto source = createTiledImageSource(builder, level);
        EXPECT_EQ(source->cameraKeys(), (KeySet{scene.keys[0], scene.keys[1]}));
        EXPECT_FALSE(source->hasImage(scene.keys[2]));  // no photo: no entry
        EXPECT_EQ(source->dataType(scene.keys[0]), ImageDataType::U8);
        for (int c = 0; c < 2; ++c) {
            const auto image = source->image(scene.keys[static_cast<std::size_t>(c)]);
            // Fatal on purpose: the pixel read below needs an image larger than 4 x 3, which the
            // smallest level, 9 x 6, still is.
            ASSERT_EQ(image.width, sizes[level].first) << level;
            ASSERT_EQ(image.height, sizes[level].second) << level;
            // Averaging a flat colour leaves it unchanged, so the tolerance of 4 has to cover just
            // the JPEG loss.
            EXPECT_NEAR(image.at(4, 3, 0), 40 * (c + 1), 4) << level;
        }
        EXPECT_TRUE(source->image(scene.keys[2]).empty());
    }
    // Entries are stored, named by level and key, and hold JPEG bytes despite their suffix.
    if (zip_test::haveTool("unzip")) {
        int status = 0;
        // An outside tool unpacks the level 2 entry, and its first three bytes are compared with
        // the JPEG start marker.
        const std::string head =
            zip_test::run("unzip -p " + zip_test::shellQuote(path) + " 2/c" +
                              std::to_string(scene.keys[1]) + ".tif | head -c 3 | od -An -tx1",
                          status);
        EXPECT_NE(head.find("ff d8 ff"), std::string::npos) << head;
    }
}

TEST(TiledImageBlocks, AFailingCameraFailsThePreparationAfterTheLoop) {
    ScratchDirectory dir;
    PhotoScene scene(dir, 3, 8, 8);
    // Removed after the scene has written it, so the second of four cameras has a photo whose file
    // is gone.
    std::filesystem::remove(dir / "photo1.png");
    testing::LogCapture log;
    try {
        prepareTiledImages(scene.frame, scene.keySet(), 1, dir / "images.zip", ProgressCallback());
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Can't load image: " + dir / "photo1.png" + " (No such file or directory)");
    }
    // Nothing opens as a block: the archive has no index.
    TiledModelBuilder::ImageBlock block;
    EXPECT_FALSE(block.open(dir / "images.zip", 0));
    // An archive that cannot be created.
    (void)dir.write("file", "x");
    // "file" is a regular file, so no archive can be created beneath it; with no keys, a camera
    // can't be the cause of the exception.
    EXPECT_THROW(
        prepareTiledImages(scene.frame, {}, 1, dir / "file/images.zip", ProgressCallback()),
        std::runtime_error);
}

TEST(TiledImageBlocks, IndexRulesAndTheFirstBlockWins) {
    ScratchDirectory dir;
    PhotoScene first(dir, 1, 8, 8);
    testing::LogCapture log;
    prepareTiledImages(first.frame, first.keySet(), 1, dir / "a.zip", ProgressCallback());
    // A second block for the same key, with another colour, written by hand.
    typed_image<unsigned char> other(8, 8, 3);
    (void)other.setChannelLayout(ChannelLayout(ChannelLayout::kRGB));
    for (std::size_t y = 0; y < 8; ++y) {
        for (std::size_t x = 0; x < 8; ++x) {
            for (int c = 0; c < 3; ++c) {
                // 200 in every channel, against a red of 40 in a.zip, so the red value tells which
                // block served the image.
                other.at(x, y, c) = 200;
            }
        }
    }
    std::ostringstream jpeg;
    ASSERT_TRUE(writeImageU8(jpeg, ImageFormat::JPEG, other, TagMap()));
    const std::string key = std::to_string(first.keys[0]);
    // Two irregular parts are built in: a second level 0 whose path is not in the archive, which
    // must not displace the first, and an image with id 7 without a pyramid, which must be
    // skipped.
    const std::string doc =
        "<tiled_model><images level_count=\"1\"><image id=\"" + key +
        "\"><pyramid><level index=\"0\" path=\"0/c" + key +
        ".tif\"/><level index=\"0\" path=\"nowhere\"/></pyramid></image><image id=\"7\"/>"
        "</images></tiled_model>";
    (void)dir.write("b.zip", zip_test::buildArchive(
                                 {{"0/c" + key + ".tif", jpeg.str(), false}, {"doc.xml", doc}}));
    (void)dir.write("c.zip",
                    zip_test::buildArchive({{"doc.xml", "<tiled_model><images/></tiled_model>"}}));
    // b.zip goes ahead of a.zip to win the shared key. c.zip has an empty index without a level
    // count and must still open, adding no cameras.
    TiledModelBuilder builder;
    builder.addBlockPath(dir / "b.zip");
    builder.addBlockPath(dir / "a.zip");
    builder.addBlockPath(dir / "c.zip");
    const auto source = createTiledImageSource(builder, 0);
    EXPECT_NEAR(source->image(first.keys[0]).at(2, 2, 0), 200, 4);  // b.zip came first
    // One key in all: a.zip and b.zip share it, and id 7 registered nothing.
    EXPECT_EQ(source->cameraKeys(), KeySet{first.keys[0]});
    // Level 1 is past the blocks' level count: nothing registered.
    EXPECT_TRUE(createTiledImageSource(builder, 1)->cameraKeys().empty());
    // A missing block stops the source.
    builder.addBlockPath(dir / "missing.zip");
    // The three good blocks are still in the builder, so the fourth path alone makes the whole
    // source fail.
    EXPECT_THROW((void)createTiledImageSource(builder, 0), std::runtime_error);
}

}  // namespace tiled_image_blocks_test
}  // namespace orb
