/*
 * Builds photos from pixels in memory and checks the size of the thumbnails they give, and that a
 * photo with an unreadable path gives a null one.
 */
#include <gtest/gtest.h>

#include "document/components/thumbnails.h"
#include "document/model/photo.h"

namespace orb {
namespace photo_thumbnail_test {

std::shared_ptr<Photo> photoOf(std::size_t width, std::size_t height) {
    typed_image<unsigned char> img(width, height, 3);
    img.R = 0;
    img.G = 1;
    img.B = 2;
    for (std::size_t i = 0; i < width * height * 3; ++i) {
        img.data[i] = static_cast<unsigned char>(i % 251);
    }
    auto photo = Photo::create();
    // EXPECT, because ASSERT returns void and can't be used in a function that returns a value.
    EXPECT_TRUE(photo->setImage(img));
    return photo;
}

TEST(PhotoThumbnail, FitsTheBoundsWithoutEnlarging) {
    struct Case {
        std::size_t width, height, boundW, boundH, expectW, expectH;
    };
    // The first photo already fits and keeps its size; the second is scaled by the smaller of
    // 192/400 and 192/200, 0.48, to 192 x 96.
    const Case cases[] = {{100, 50, 192, 192, 100, 50}, {400, 200, 192, 192, 192, 96}};
    for (const auto& c : cases) {
        auto thumbnail = photoOf(c.width, c.height)->thumbnail(c.boundW, c.boundH);
        ASSERT_TRUE(thumbnail) << c.width;
        const auto img = thumbnail->image(ChannelLayout(ChannelLayout::kRGB), nullptr, nullptr, 1);
        EXPECT_EQ(img.width, c.expectW);
        EXPECT_EQ(img.height, c.expectH);
    }
}

TEST(PhotoThumbnail, UnreadablePhotoGivesNone) {
    auto photo = Photo::create();
    photo->setPath("/nonexistent/photo.jpg");
    EXPECT_EQ(photo->thumbnail(192, 192), nullptr);
}

}  // namespace photo_thumbnail_test

}  // namespace orb
