// The rule of the photo check every processing step shares: a photo whose file changed since it
// was added is missing (gone, empty, no image) or resized (other pixels than its camera's), and a
// file only rewritten at the camera's size is accepted and recorded anew; the files are examined
// on the worker pool only from kScanPhotosFrom photos or once a change is found.

#include "document/model/photo_changes.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/photo.h"
#include "document/model/sensor.h"
#include "document/model/testing/unreadable_photos.h"
#include "document/photos/meta_data.h"
#include "foundation/file_utils.h"
#include "foundation/testing/test_scratch_directory.h"
#include "image/formats/image_io.h"

namespace orb {
namespace photo_changes_test {

// The sensor's size in pixels.
constexpr std::size_t kWidth = 8;
constexpr std::size_t kHeight = 6;

// Writes a grey picture of that size at `path`, dated an hour from now when `later`.
void writePicture(const std::string& path, std::size_t width, std::size_t height, bool later) {
    typed_image<unsigned char> image(width, height, 1);
    image.setChannelLayout(ChannelLayout(ChannelLayout::kGray));
    {
        std::ofstream out(path, std::ios::binary);
        ASSERT_TRUE(writeTypedImage<unsigned char>(out, ImageFormat::PNG, image, TagMap()));
    }
    if (later) {
        std::filesystem::last_write_time(
            path, std::filesystem::file_time_type::clock::now() + std::chrono::hours(1));
    }
}

// A chunk of one frame whose cameras share one sensor of kWidth x kHeight; each camera added
// with a picture of the sensor's size, added as Add Photos does (its file's size and date
// recorded).
struct Photographed {
    std::shared_ptr<Chunk> chunk = Chunk::create();
    std::shared_ptr<Frame> frame = chunk->addFrame();
    std::shared_ptr<Sensor> sensor = chunk->addSensor();

    Photographed() { sensor->setSize(kWidth, kHeight, 0); }

    std::shared_ptr<Camera> add(const std::string& path) {
        const std::shared_ptr<CameraBase> base = chunk->addCamera();
        base->setSensor(sensor);
        base->setLabel(std::filesystem::path(path).filename().string());
        writePicture(path, kWidth, kHeight, false);
        auto photo = Photo::create();
        EXPECT_TRUE(photo->open(path, 0)) << path;
        const std::shared_ptr<Camera> camera = frame->cameras().back();
        camera->setPhoto(photo, 0);
        return camera;
    }
};

// "<label> missing", "<label> unreadable: <why>" or "<label> <width>x<height>" for each change.
std::vector<std::string> named(const std::vector<PhotoChange>& changes) {
    std::vector<std::string> out;
    for (const PhotoChange& change : changes) {
        const std::string label = change.camera->base()->label();
        out.push_back(!change.unreadable.empty() ? label + " unreadable: " + change.unreadable
                      : change.missing()         ? label + " missing"
                                         : label + " " + std::to_string(change.width) + "x" +
                                               std::to_string(change.height));
    }
    return out;
}

TEST(PhotoChanges, ChangedFilesAreMissingOrResizedAndSameSizeRewritesAreRecorded) {
    const ScratchDirectory dir;
    Photographed p;
    for (const char* name : {"kept.png", "touched.png", "unrecorded.png", "resized.png", "gone.png",
                             "empty.png", "garbage.png", "held.png", "rle.bmp"}) {
        (void)p.add(dir / name);
    }
    const std::shared_ptr<CameraBase> none = p.chunk->addCamera();  // a camera without a photo
    none->setSensor(p.sensor);
    std::vector<std::shared_ptr<Camera>> cameras = p.frame->cameras();
    ASSERT_EQ(cameras.size(), 10u);
    EXPECT_FALSE(PhotoChangeCheck(cameras).quickTest()) << "nothing changed yet";

    writePicture(dir / "touched.png", kWidth, kHeight, true);
    cameras[2]->photo(0)->setMeta(std::make_shared<MetaData>());  // no size nor date recorded
    writePicture(dir / "resized.png", kWidth / 2, kHeight / 2, true);
    std::filesystem::remove(dir / "gone.png");
    std::ofstream(dir / "empty.png", std::ios::trunc).close();
    std::ofstream(dir / "garbage.png", std::ios::trunc) << "no picture in here";
    cameras[7]->photo(0)->setData(slurp(dir / "held.png"));  // decoded from memory: its file aside
    std::filesystem::remove(dir / "held.png");
    std::ofstream(dir / "rle.bmp", std::ios::trunc | std::ios::binary) << testing::rle8Bmp();

    PhotoChangeCheck check(cameras);
    EXPECT_TRUE(check.quickTest());
    check.scan(ProgressCallback());
    // A file that is there but gives no image is named with its reader's reason.
    const std::string unknown = " unreadable: not an image file of a known format";
    const std::vector<PhotoChange> changes = check.changes();
    EXPECT_EQ(named(changes),
              (std::vector<std::string>{"resized.png 4x3", "gone.png missing",
                                        "empty.png" + unknown, "garbage.png" + unknown,
                                        "rle.bmp unreadable: " + testing::kRle8Reason}));
    EXPECT_EQ(photoChangesText({changes[1], changes[4]}),
              "2 photos are missing or resized: " + dir / "gone.png (missing), " +
                  dir / "rle.bmp (" + testing::kRle8Reason + ")");
    for (int i : {1, 2}) {
        const std::shared_ptr<Photo> photo = cameras[i]->photo(0);
        FileInfo info;
        ASSERT_TRUE(fileTimes(photo->path(), info));
        EXPECT_EQ(photo->meta()->value("System/FileSize"), std::to_string(info.size)) << i;
        EXPECT_EQ(photo->meta()->value("System/FileModifyDate"), formatExifDateTime(info.modified))
            << i;
    }
    // Recorded: the next check passes them without opening a file.
    EXPECT_FALSE(PhotoChangeCheck({cameras[0], cameras[1], cameras[2]}).quickTest());
    EXPECT_TRUE(
        findChangedPhotos({cameras[0], cameras[1], cameras[2]}, ProgressCallback()).empty());
}

// A photo rewritten later at another size is resized whichever side changed, by one pixel as by
// half, and stays so at the next check, its recorded size and date kept; only one rewritten at
// the sensor's own width and height is accepted, recorded anew and passed from then on.
TEST(PhotoChanges, AnotherWidthOrHeightIsResizedAndOnlyTheSensorsSizeIsAccepted) {
    struct Case {
        const char* what;
        std::size_t width, height;
        bool resized;
    };
    const Case cases[] = {
        {"the same size", kWidth, kHeight, false},
        {"one column fewer", kWidth - 1, kHeight, true},
        {"one column more", kWidth + 1, kHeight, true},
        {"one row fewer", kWidth, kHeight - 1, true},
        {"one row more", kWidth, kHeight + 1, true},
        {"half the height", kWidth, kHeight / 2, true},
        {"half the width", kWidth / 2, kHeight, true},
        {"both halved", kWidth / 2, kHeight / 2, true},
        {"turned", kHeight, kWidth, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ScratchDirectory dir;
        Photographed p;
        const std::shared_ptr<Camera> camera = p.add(dir / "photo.png");
        const std::shared_ptr<Photo> photo = camera->photo(0);
        const std::string size = photo->meta()->value("System/FileSize");
        const std::string date = photo->meta()->value("System/FileModifyDate");
        writePicture(dir / "photo.png", c.width, c.height, true);
        const std::vector<std::string> expected =
            c.resized ? std::vector<std::string>{"photo.png " + std::to_string(c.width) + "x" +
                                                 std::to_string(c.height)}
                      : std::vector<std::string>{};
        EXPECT_EQ(named(findChangedPhotos({camera}, ProgressCallback())), expected);
        FileInfo info;
        ASSERT_TRUE(fileTimes(photo->path(), info));
        if (c.resized) {
            EXPECT_EQ(photo->meta()->value("System/FileSize"), size);
            EXPECT_EQ(photo->meta()->value("System/FileModifyDate"), date);
        } else {
            EXPECT_EQ(photo->meta()->value("System/FileSize"), std::to_string(info.size));
            EXPECT_EQ(photo->meta()->value("System/FileModifyDate"),
                      formatExifDateTime(info.modified));
        }
        // The next check finds the same.
        EXPECT_EQ(PhotoChangeCheck({camera}).quickTest(), c.resized);
        EXPECT_EQ(named(findChangedPhotos({camera}, ProgressCallback())), expected);
    }
}

// Below kScanPhotosFrom photos, none changed, the check asks each file's status and scans
// nothing; from that many on it scans even when nothing changed.
TEST(PhotoChanges, FromSoManyPhotosTheFilesAreScannedEvenWhenNothingChanged) {
    const ScratchDirectory dir;
    Photographed p;
    const std::shared_ptr<Camera> first = p.add(dir / "one.png");
    for (std::size_t k = 1; k < kScanPhotosFrom; ++k) {
        const std::shared_ptr<CameraBase> base = p.chunk->addCamera();
        base->setSensor(p.sensor);
        p.frame->cameras().back()->setPhoto(first->photo(0)->copy(), 0);
    }
    std::vector<std::shared_ptr<Camera>> cameras = p.frame->cameras();
    ASSERT_EQ(cameras.size(), kScanPhotosFrom);
    EXPECT_TRUE(PhotoChangeCheck(cameras).quickTest());
    cameras.pop_back();
    EXPECT_FALSE(PhotoChangeCheck(cameras).quickTest());
}

TEST(PhotoChanges, TheReasonCountsThemAndNamesTheFirstFew) {
    const ScratchDirectory dir;
    Photographed p;
    std::vector<PhotoChange> changes;
    for (std::size_t i = 0; i <= kPhotoChangesNamed; ++i) {
        const std::shared_ptr<Camera> camera = p.add(dir / ("p" + std::to_string(i) + ".png"));
        changes.push_back({camera, i == 0 ? 4 : 0, i == 0 ? 3 : 0, ""});
    }
    struct Case {
        std::size_t count;
        std::string text;
    };
    std::string named = dir / "p0.png (resized)";
    for (std::size_t i = 1; i < kPhotoChangesNamed; ++i) {
        named += ", " + dir / ("p" + std::to_string(i) + ".png") + " (missing)";
    }
    const Case cases[] = {
        {0, ""},
        {1, "1 photo is missing or resized: " + dir / "p0.png (resized)"},
        {kPhotoChangesNamed,
         std::to_string(kPhotoChangesNamed) + " photos are missing or resized: " + named},
        {kPhotoChangesNamed + 1, std::to_string(kPhotoChangesNamed + 1) +
                                     " photos are missing or resized: " + named + ", and 1 more"},
    };
    for (const Case& c : cases) {
        const std::vector<PhotoChange> some(changes.begin(), changes.begin() + c.count);
        EXPECT_EQ(photoChangesText(some), c.text) << c.count;
    }
}

}  // namespace photo_changes_test
}  // namespace orb
