/*
 * Writes small planes to the temporary folder, reads them back as 8-bit gray and checks size and
 * levels, then covers the calls that must return false. Each test uses its own file name and
 * removes the file at the end.
 */
#include "alignment/features/dump_plane.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "alignment/features/testing/feature_test_images.h"
#include "foundation/typed_image.h"
#include "image/core/image.h"
#include "image/formats/image_io.h"

namespace orb {
namespace dump_plane_test {

std::string tempPath(const char* name) {
    return (std::filesystem::temp_directory_path() / name).string();
}

TEST(DumpPlane, StretchesThePlaneToTheFullByteRange) {
    typed_image<float> plane(64, 8, 1);
    for (size_t y = 0; y < 8; ++y) {
        for (size_t x = 0; x < 64; ++x) {
            // The ramp runs from -2 in column 0 to -2 + 0.25 x 63 = 13.75 in column 63, so the
            // negative end must land on 0 and the positive end on 255.
            plane.data[y * plane.stride + x] = -2.0f + 0.25f * static_cast<float>(x);
        }
    }
    const std::string path = tempPath("orb_dump_plane_ramp.jpg");
    ASSERT_TRUE(dumpPlane(plane.data, plane.stride, 64, 8, path));
    const typed_image<unsigned char> back(readImageFile(path, ImageFormat::None,
                                                        ChannelLayout(ChannelLayout::kGray),
                                                        ImageDataType::U8, 0, TagMap()));
    ASSERT_EQ(back.width, 64u);
    ASSERT_EQ(back.height, 8u);
    // JPEG is lossy: the ends of the ramp within a few levels.
    EXPECT_LE(back.data[4 * back.stride + 0], 8);
    // Row 4 is as good as any other, since all rows hold the same ramp.
    EXPECT_GE(back.data[4 * back.stride + 63], 247);
    std::remove(path.c_str());
}

TEST(DumpPlane, FlatAndMissingPlanes) {
    const typed_image<float> flat = testing::constantImage(16, 16, 3.0f);
    const std::string path = tempPath("orb_dump_plane_flat.jpg");
    ASSERT_TRUE(dumpPlane(flat.data, flat.stride, 16, 16, path));
    const typed_image<unsigned char> back(readImageFile(path, ImageFormat::None,
                                                        ChannelLayout(ChannelLayout::kGray),
                                                        ImageDataType::U8, 0, TagMap()));
    ASSERT_EQ(back.width, 16u);
    // The constant 3 must come out black, not as level 3.
    EXPECT_LE(back.data[5 * back.stride + 5], 2);
    std::remove(path.c_str());
    EXPECT_FALSE(dumpPlane(nullptr, 16, 16, 16, path));
    EXPECT_FALSE(dumpPlane(flat.data, flat.stride, 0, 16, path));
    // The plane is valid here, so the failure comes from the writer; the two calls above are
    // refused before any pixel is read.
    EXPECT_FALSE(dumpPlane(flat.data, flat.stride, 16, 16, "/nonexistent-folder/x.jpg"));
}

}  // namespace dump_plane_test

}  // namespace orb
