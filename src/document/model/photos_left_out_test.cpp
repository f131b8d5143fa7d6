// The headers of a photo file as every road that adds photos reads them, the reason a file gives
// no photo in its reader's words, and the messages that name the files left out.

#include "document/model/photos_left_out.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "document/model/photo.h"
#include "document/model/testing/unreadable_photos.h"
#include "foundation/testing/test_scratch_directory.h"
#include "image/formats/image_io.h"

namespace orb {
namespace photos_left_out_test {

// A 6 x 4 gray PNG.
std::string pngBytes() {
    typed_image<unsigned char> image(6, 4, 1);
    image.setChannelLayout(ChannelLayout(ChannelLayout::kGray));
    std::ostringstream out;
    EXPECT_TRUE(writeTypedImage<unsigned char>(out, ImageFormat::PNG, image, TagMap()));
    return out.str();
}

// Each file that gives no photo is said why, in the system's or the reader's words, and leaves
// the records as they were; a photo gives its size, times and page.
TEST(PhotosLeftOut, ReadPhotoPagesSaysWhyAFileGivesNoPhoto) {
    const ScratchDirectory dir;
    std::filesystem::create_directory(dir / "folder.png");
    struct Case {
        std::string path;
        std::string reason;
    };
    const Case cases[] = {
        {dir / "missing.png", "No such file or directory"},
        {dir / "folder.png", "Is a directory"},
        {dir.write("notes.png", "not an image"), "not an image file of a known format"},
        {dir.write("rle.bmp", testing::rle8Bmp()), testing::kRle8Reason},
        {dir.write("photo.png", pngBytes()), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        FileInfo times;
        times.size = -7;
        std::vector<ImageInfo> pages(3);
        EXPECT_EQ(readPhotoPages(c.path, times, pages), c.reason);
        if (c.reason.empty()) {
            EXPECT_GT(times.size, 0);
            ASSERT_EQ(pages.size(), 1u);
            EXPECT_EQ(pages[0].width, 6u);
            EXPECT_EQ(pages[0].height, 4u);
        } else {
            EXPECT_EQ(times.size, -7);
            EXPECT_EQ(pages.size(), 3u);
        }
    }
}

// The messages name each file with its reason, the first kPhotosLeftOutNamed of them and then how
// many more.
TEST(PhotosLeftOut, MessagesNameEachFileWithItsReason) {
    std::vector<PhotoLeftOut> many;
    std::string named;
    for (std::size_t i = 0; i <= kPhotosLeftOutNamed; ++i) {
        many.push_back({"/p/" + std::to_string(i) + ".bmp", "reason " + std::to_string(i)});
        if (i < kPhotosLeftOutNamed) {
            named += (i == 0 ? "" : "\n") + many.back().path + " (" + many.back().reason + ")";
        }
    }
    const auto first = [&](std::size_t n) {
        return std::vector<PhotoLeftOut>(many.begin(), many.begin() + static_cast<long>(n));
    };
    EXPECT_EQ(photoLeftOutLine(many[0]), "Can't read photo /p/0.bmp (reason 0); left out");
    struct Case {
        std::string got;
        std::string expected;
    };
    const Case cases[] = {
        {noPhotosLoadedMessage({}), "Can't load photos"},
        {noPhotosLoadedMessage(first(1)), "Can't load photos: /p/0.bmp (reason 0)"},
        {noPhotosLoadedMessage(first(2)),
         "Can't load photos:\n/p/0.bmp (reason 0)\n/p/1.bmp (reason 1)"},
        {noPhotosLoadedMessage(first(kPhotosLeftOutNamed)), "Can't load photos:\n" + named},
        {noPhotosLoadedMessage(many), "Can't load photos:\n" + named + "\nand 1 more"},
        {somePhotosLeftOutMessage({}, 3), ""},
        {somePhotosLeftOutMessage(first(1), 3), "1 of 3 photos was left out:\n/p/0.bmp (reason 0)"},
        {somePhotosLeftOutMessage(first(2), 5),
         "2 of 5 photos were left out:\n/p/0.bmp (reason 0)\n/p/1.bmp (reason 1)"},
        {somePhotosLeftOutMessage(many, 40),
         std::to_string(many.size()) + " of 40 photos were left out:\n" + named + "\nand 1 more"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.got, c.expected);
    }
}

// A photo without pixels says why, from its file or from the bytes it holds.
TEST(PhotosLeftOut, APhotoSaysWhyItGivesNoPixels) {
    const ScratchDirectory dir;
    const std::string bmp = dir.write("rle.bmp", testing::rle8Bmp());
    auto onDisk = Photo::create();
    onDisk->setPath(bmp);
    auto held = Photo::create();
    held->setPath("memory/rle.bmp");
    held->setData(testing::rle8Bmp());
    auto cut = Photo::create();
    cut->setPath("memory/cut.png");
    const std::string png = pngBytes();
    cut->setData(png.substr(0, png.size() - 20));
    struct Case {
        std::shared_ptr<Photo> photo;
        std::string message;
    };
    const Case cases[] = {
        {onDisk, "Can't load image: " + bmp + " (" + testing::kRle8Reason + ")"},
        {held, "Can't load image: memory/rle.bmp (" + testing::kRle8Reason + ")"},
        {cut,
         "Can't load image: memory/cut.png (its pixels cannot be decoded: the image held in "
         "memory is damaged or truncated)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.photo->path());
        EXPECT_TRUE(c.photo->image(ChannelLayout(ChannelLayout::kRGB)).empty());
        EXPECT_EQ(c.photo->loadFailureMessage(), c.message);
    }
}

}  // namespace photos_left_out_test
}  // namespace orb
