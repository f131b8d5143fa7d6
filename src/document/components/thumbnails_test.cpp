// Thumbnails: format choice, display images with the chunk's colour settings, private reads of
// items not in memory, and archives checked with unzip, zipinfo and xmllint.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "document/components/image_codecs.h"
#include "document/components/testing/archive_oracles.h"
#include "document/components/thumbnails.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/color_transform.h"
#include "document/model/frame.h"
#include "document/model/sensor.h"
#include "formats/zip/zip_reader.h"
#include "foundation/exceptions.h"
#include "foundation/testing/test_scratch_directory.h"

namespace orb {
namespace thumbnails_test {

// The pixel's length sets the channel count, so {1, 2, 3} makes a three-channel image. The roles
// are not checked against that count here, and one case below passes a role outside the channels
// on purpose.
template <class T>
typed_image<T> filled(size_t w, size_t h, const std::vector<T>& pixel, const ChannelLayout& roles) {
    typed_image<T> image(w, h, static_cast<int>(pixel.size()));
    image.setChannelLayout(roles);
    for (size_t y = 0; y < h; ++y) {
        for (size_t x = 0; x < w; ++x) {
            for (size_t c = 0; c < pixel.size(); ++c) {
                image.at(x, y, static_cast<int>(c)) = pixel[c];
            }
        }
    }
    return image;
}

std::shared_ptr<Thumbnail> thumbnailOf(const Image& image) {
    auto thumbnail = std::make_shared<Thumbnail>();
    thumbnail->setImage(image);
    return thumbnail;
}

std::shared_ptr<Thumbnail> rgbThumbnail(unsigned char r, unsigned char g, unsigned char b) {
    // PNG keeps the values exact (JPEG would not): set the bytes directly.
    auto thumbnail = std::make_shared<Thumbnail>();
    // EXPECT, not ASSERT: a fatal assertion returns without a value and does not compile in a
    // function that returns the thumbnail. After a failed encode the caller still gets a
    // thumbnail, and the test is marked failed.
    EXPECT_TRUE(encodeImage(
        thumbnail->data,
        Image(filled<unsigned char>(4, 4, {r, g, b}, ChannelLayout(ChannelLayout::kRGB))),
        ImageFormat::PNG));
    return thumbnail;
}

TEST(Thumbnails, SetImageChoosesTheFormatFromTypeChannelsAndRoles) {
    ChannelLayout grayAlphaBadRole(ChannelLayout::kGrayAlpha);
    // Two channels have the indices 0 and 1. With alpha at 2 the image no longer counts as
    // gray+alpha, so the case expects TIFF where the otherwise equal one above it expects PNG.
    grayAlphaBadRole.A = 2;  // outside the two channels
    const struct {
        const char* what;
        Image image;
        ImageFormat format;
    } cases[] = {
        {"u8 gray", Image(filled<unsigned char>(8, 8, {9}, ChannelLayout(ChannelLayout::kGray))),
         ImageFormat::JPEG},
        {"u8 rgb",
         Image(filled<unsigned char>(8, 8, {1, 2, 3}, ChannelLayout(ChannelLayout::kRGB))),
         ImageFormat::JPEG},
        {"u8 gray+alpha",
         Image(filled<unsigned char>(8, 8, {1, 2}, ChannelLayout(ChannelLayout::kGrayAlpha))),
         ImageFormat::PNG},
        {"u8 rgba",
         Image(filled<unsigned char>(8, 8, {1, 2, 3, 4}, ChannelLayout(ChannelLayout::kRGBA))),
         ImageFormat::PNG},
        {"u8 two channels, alpha role 2",
         Image(filled<unsigned char>(8, 8, {1, 2}, grayAlphaBadRole)), ImageFormat::TIFF},
        {"u16 gray",
         Image(filled<unsigned short>(8, 8, {1000}, ChannelLayout(ChannelLayout::kGray))),
         ImageFormat::TIFF},
        {"f32 gray", Image(filled<float>(8, 8, {0.5f}, ChannelLayout(ChannelLayout::kGray))),
         ImageFormat::TIFF},
    };
    for (const auto& c : cases) {
        auto thumbnail = thumbnailOf(c.image);
        EXPECT_EQ(detectImageFormatOfData(thumbnail->data), c.format) << c.what;
        // Detecting the format does not show that the image is whole, so the bytes must decode as
        // well.
        EXPECT_FALSE(decodeImage(thumbnail->data).empty()) << c.what;
    }
    // Starts from a thumbnail that already holds JPEG bytes. On a new one the data would be empty
    // anyway, and the check would not show that an image without pixels clears it.
    auto thumbnail = thumbnailOf(cases[0].image);
    thumbnail->setImage(Image());
    EXPECT_TRUE(thumbnail->data.empty());
}

TEST(Thumbnails, ImageToneMapsFloatAndConvertsSixteenBit) {
    auto hdr =
        thumbnailOf(Image(filled<float>(2, 2, {0.18f}, ChannelLayout(ChannelLayout::kGray))));
    // Null calibration and transform with brightness 1.0 leave only the conversion to 8 bits at
    // work, so the expected value depends on the tone mapping alone.
    const typed_image<unsigned char> mapped = hdr->image(ChannelLayout(), nullptr, nullptr, 1.0);
    ASSERT_FALSE(mapped.empty());
    EXPECT_EQ(mapped.at(1, 1, 0), 186);  // the key shows as 186

    // The largest 16-bit value must land on the largest 8-bit one: 65535 becomes 255, neither
    // wrapped nor cut to its low byte.
    auto deep = thumbnailOf(
        Image(filled<unsigned short>(2, 2, {65535}, ChannelLayout(ChannelLayout::kGray))));
    const typed_image<unsigned char> converted =
        deep->image(ChannelLayout(), nullptr, nullptr, 1.0);
    ASSERT_FALSE(converted.empty());
    EXPECT_EQ(converted.at(0, 0, 0), 255);
    EXPECT_TRUE(std::make_shared<Thumbnail>()->image(ChannelLayout(), nullptr, nullptr, 1).empty());
}

TEST(Thumbnails, AThumbnailNotInMemoryIsReadIntoAPrivateCopy) {
    if (!testing::haveArchiveOracles()) {
        GTEST_SKIP() << testing::archiveOraclesMissing();
    }
    ScratchDirectory dir;
    const std::string first = dir / "thumbnails/thumbnails.zip";
    auto thumbnails = std::make_shared<Thumbnails>();
    thumbnails->setThumbnail(2, 0, rgbThumbnail(1, 2, 3));
    thumbnails->setThumbnail(5, 0, rgbThumbnail(4, 5, 6));
    ASSERT_TRUE(thumbnails->saveArchive(first, ProgressCallback()));
    // Images are stored as they are and only the document is deflated. For plane 0 the entry name
    // carries just the camera key: camera 2 gives "c2.png".
    EXPECT_EQ(testing::checkedEntries(first),
              (std::vector<std::pair<std::string, std::string>>{
                  {"c2.png", "stor"}, {"c5.png", "stor"}, {"doc.xml", "defN"}}));
    // The searched text runs to the closing "/>", so it also requires that a plane 0 record has no
    // further attribute after the path.
    EXPECT_NE(
        testing::extractedDocument(first).find("<thumbnail camera_id=\"5\" path=\"c5.png\"/>"),
        std::string::npos);

    // A second component bound to the same archive starts with no image data in memory, unlike the
    // one that was filled by setThumbnail.
    auto read = std::make_shared<Thumbnails>(first);
    ASSERT_TRUE(read->load(ProgressCallback()));
    auto a = read->thumbnail(2, 0);
    auto b = read->thumbnail(2, 0);
    ASSERT_NE(a, nullptr);
    EXPECT_NE(a, b);  // each read is a private copy; the stored item stays unread
    EXPECT_EQ(a->data, thumbnails->thumbnail(2, 0)->data);
    // A key without a record gives null; the exception is kept for a record whose data cannot be
    // read.
    EXPECT_EQ(read->thumbnail(3, 0), nullptr);

    // After a write elsewhere, an item never read is read from the new archive.
    const std::string second = dir / "moved/thumbnails.zip";
    ASSERT_TRUE(read->saveArchive(second, ProgressCallback()));
    EXPECT_EQ(read->archivePath(), second);
    // With the first archive gone, the next read can succeed only from the second. Camera 5 is
    // used because its thumbnail has not been asked for through this component before.
    std::filesystem::remove(first);
    auto c = read->thumbnail(5, 0);
    ASSERT_NE(c, nullptr);
    // The expected bytes come from the component that was filled by setThumbnail. It still has
    // them in memory after its save, so the removed archive is not needed.
    EXPECT_EQ(c->data, thumbnails->thumbnail(5, 0)->data);
    // Two images and "doc.xml": thumbnails that were never read are carried over by the write too.
    EXPECT_EQ(testing::checkedEntries(second).size(), 3u);
}

TEST(Thumbnails, AnUnreadableThumbnailThrowsAndStopsTheWrite) {
    ScratchDirectory dir;
    const std::string path = dir / "thumbnails.zip";
    auto thumbnails = std::make_shared<Thumbnails>();
    thumbnails->setThumbnail(1, 0, rgbThumbnail(1, 1, 1));
    ASSERT_TRUE(thumbnails->saveArchive(path, ProgressCallback()));
    std::uint64_t size = 0;
    std::uint64_t offset = 0;
    {
        // The block ends the reader's lifetime before the file is written again below.
        ZipReader zip;
        ASSERT_TRUE(zip.open(path));
        ASSERT_TRUE(zip.locateEntry("c1.png", size, offset));
    }
    std::string bytes = slurp(path);
    // One byte is replaced and the length stays the same, so the other entries and the archive's
    // directory keep their positions and the document can still be read.
    bytes[offset] = 'X';
    dir.write("thumbnails.zip", bytes);

    auto read = std::make_shared<Thumbnails>(path);
    // Loading succeeds in spite of the damaged image, because it does not read the image data. The
    // damage shows only when the thumbnail is asked for.
    ASSERT_TRUE(read->load(ProgressCallback()));
    // A try block instead of EXPECT_THROW, since the message with the archive path is checked as
    // well as the type.
    try {
        (void)read->thumbnail(1, 0);
        ADD_FAILURE() << "no exception";
    } catch (const disk_io_error& e) {
        EXPECT_EQ(std::string(e.what()), "Can't read project: " + path);
    }
    // The write has to read the thumbnail it does not hold, so the same exception passes through.
    // The checks after it make sure that no target file is left and that the component stays bound
    // to its old archive.
    EXPECT_THROW((void)read->saveArchive(dir / "other.zip", ProgressCallback()), disk_io_error);
    EXPECT_FALSE(std::filesystem::exists(dir / "other.zip"));
    EXPECT_EQ(read->archivePath(), path);
}

// A chunk with one frame, sensor and camera, and a thumbnails component attached to the frame.
// Members are initialised in the order they are declared, so the chunk must stay first: the next
// three are made from it.
struct CameraScene {
    std::shared_ptr<Chunk> chunk = Chunk::create();
    std::shared_ptr<Frame> frame = chunk->addFrame();
    std::shared_ptr<Sensor> sensor = chunk->addSensor();
    std::shared_ptr<CameraBase> camera = chunk->addCamera();
    std::shared_ptr<Thumbnails> thumbnails = std::make_shared<Thumbnails>();

    explicit CameraScene(int planes) {
        sensor->setPlaneCount(planes);
        for (int p = 0; p < planes; ++p) {
            // Three bands on each plane make the master channel run across planes: with two
            // planes, channels 0 to 2 belong to plane 0 and 3 to 5 to plane 1.
            sensor->setBandNames({"r", "g", "b"}, p);
        }
        camera->setSensor(sensor);
        // The component finds its chunk through the frame, so without this step chunk() would be
        // null and image() empty.
        frame->setThumbnails(thumbnails);
    }
    EntityKey key() const { return camera->key; }
};

TEST(Thumbnails, TheMasterChannelPicksThePlaneAndTheBand) {
    CameraScene scene(2);
    scene.thumbnails->setThumbnail(scene.key(), 0, rgbThumbnail(10, 20, 30));
    scene.thumbnails->setThumbnail(scene.key(), 1, rgbThumbnail(40, 50, 60));
    ASSERT_EQ(scene.thumbnails->chunk(), scene.chunk);

    const struct {
        int master;
        unsigned char own;   // first channel with the image's own layout
        unsigned char band;  // the one channel of a gray request
    } cases[] = {{-1, 10, 10}, {0, 10, 10}, {1, 10, 20}, {3, 40, 40}, {5, 40, 60}, {9, 40, 60}};
    // Channel 5 is band 2 of plane 1: its own layout starts with 40, and a gray request gives 60.
    // Channel -1 falls to the first plane, and 9, past the six bands, to the last.
    for (const auto& c : cases) {
        scene.chunk->setMasterChannel(c.master);
        const auto own = scene.thumbnails->image(scene.key(), ChannelLayout());
        ASSERT_FALSE(own.empty()) << c.master;
        EXPECT_EQ(own.at(0, 0, 0), c.own) << c.master;
        // A gray request is checked only for channels that name a real band, so the band values
        // listed for -1 and 9 are not compared.
        if (c.master >= 0 && c.master < 6) {
            const auto gray =
                scene.thumbnails->image(scene.key(), ChannelLayout(ChannelLayout::kGray));
            ASSERT_FALSE(gray.empty()) << c.master;
            EXPECT_EQ(gray.channels, 1);
            EXPECT_EQ(gray.at(0, 0, 0), c.band) << c.master;
        }
    }
    // A key that no camera of the scene has gives an empty image, not an exception.
    EXPECT_TRUE(scene.thumbnails->image(scene.key() + 100, ChannelLayout()).empty());
}

TEST(Thumbnails, TheRasterTransformColoursOnlyOnePlaneCameras) {
    auto transform = std::make_shared<ColorTransform>();
    transform->formula = "b1";
    transform->levelMin = 0;
    transform->levelMax = 255;
    for (int planes : {1, 2}) {
        CameraScene scene(planes);
        auto thumbnail = rgbThumbnail(100, 20, 30);
        scene.thumbnails->setThumbnail(scene.key(), 0, thumbnail);
        scene.chunk->setRasterTransform(transform);
        // A brightness other than 1 tells the two paths apart: the transform must ignore it, while
        // the plain path must show it.
        scene.chunk->setImageBrightness(2.0);
        const auto shown = scene.thumbnails->image(scene.key(), ChannelLayout());
        ASSERT_FALSE(shown.empty()) << planes;
        if (planes == 1) {
            // The expected colours come from the transform itself, applied to the decoded
            // thumbnail. The test thus checks that it is applied unchanged, not which colours it
            // yields.
            const auto colours = transform->applyToSource(decodeImage(thumbnail->data));
            ASSERT_FALSE(colours.empty());
            for (int c = 0; c < 3; ++c) {
                EXPECT_EQ(shown.at(1, 1, c), colours.at(1, 1, c)) << c;  // brightness not applied
            }
        } else {
            EXPECT_EQ(shown.at(1, 1, 0), 200);  // no transform: brightness doubles the colours
            EXPECT_EQ(shown.at(1, 1, 1), 40);
        }
    }
}

}  // namespace thumbnails_test

}  // namespace orb
