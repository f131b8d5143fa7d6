// Debug images and dump files: the colour ramp, the writers, the params.txt text and the paths a
// dump prefix may lead to.

#include "dense/stereo/stereo_dumps.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

#include "dense/stereo/disparity_debug_images.h"
#include "dense/stereo/wta_optimizer.h"
#include "foundation/testing/test_scratch_directory.h"
#include "image/core/image.h"
#include "image/formats/image_io.h"

namespace orb {
namespace stereo_dumps_test {

struct Rgb {
    int r, g, b;
};

// Red sits in the lowest byte, then green, then blue; the top byte is ignored.
Rgb unpack(std::uint32_t c) {
    return {static_cast<int>(c & 0xFF), static_cast<int>((c >> 8) & 0xFF),
            static_cast<int>((c >> 16) & 0xFF)};
}

// Binary mode keeps line ends as written, so texts can be compared exactly. A file that cannot be
// opened yields an empty string, which then fails the caller's comparison.
std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

Image readBack(const std::string& path) {
    return readImageFile(path, ImageFormat::None, ChannelLayout(), ImageDataType::None, 0,
                         TagMap());
}

TEST(FalseColor, RunsFromBlueToRed) {
    struct Case {
        float t;
        Rgb colour;
    };
    // The s in the notes is 160 * (1 - t), so s = 0 is red, 40 yellow, 80 green, 120 cyan and 160
    // blue. Values outside 0 to 1 take the nearer end, and NaN takes the red end, which images
    // with a single value rely on.
    const Case cases[] = {
        {-0.1f, {51, 51, 221}},  {0.0f, {51, 51, 221}}, {0.5f, {51, 221, 51}},  // s = 80
        {1.0f, {221, 51, 51}},   {1.5f, {221, 51, 51}}, {std::nanf(""), {221, 51, 51}},
        {0.75f, {221, 221, 51}},  // s = 40: the falling red starts at 221
        {0.25f, {51, 221, 221}},  // s = 120
    };
    for (const Case& c : cases) {
        const Rgb got = unpack(falseColor(c.t));
        EXPECT_EQ(got.r, c.colour.r) << c.t;
        EXPECT_EQ(got.g, c.colour.g) << c.t;
        EXPECT_EQ(got.b, c.colour.b) << c.t;
    }
    // The rising level reaches 217 at its last step, the falling one 55.
    EXPECT_EQ(unpack(falseColor(1.0f - 39.5f / 160.0f)).g, 217);
    // The half step keeps the argument away from a step boundary, where float rounding could tip
    // it over. Each step changes the level by 170 / 40 = 4.25, so 39 steps down from 221 give
    // 55.25, stored as 55.
    EXPECT_EQ(unpack(falseColor(1.0f - 79.5f / 160.0f)).r, 55);
}

TEST(DebugImages, FalseColourPngMarksInvalidBlackAndEqualValuesRed) {
    ScratchDirectory dir;
    typed_image<float> map(3, 2, 1);
    // Row by row this is 1, 5, invalid and then 3, 1, 5. The valid range is 1 to 5, so the 3 at
    // column 0 of row 1 gets t = (3 - 1) / (5 - 1) = 0.5.
    const float values[] = {1.0f, 5.0f, kStereoInvalid, 3.0f, 1.0f, 5.0f};
    std::copy(values, values + 6, map.data);
    ASSERT_TRUE(saveFalseColorPng(map, dir / "ramp.png"));
    const typed_image<unsigned char> ramp(readBack(dir / "ramp.png"));
    ASSERT_EQ(ramp.width, 3u);
    ASSERT_EQ(ramp.channels, 3);
    EXPECT_EQ(ramp.at(0, 0, 2), 221);  // smallest: blue
    EXPECT_EQ(ramp.at(1, 0, 0), 221);  // largest: red
    // The bytes are added as ints and cannot be negative, so a sum of 0 proves all three channels
    // are 0.
    EXPECT_EQ(ramp.at(2, 0, 0) + ramp.at(2, 0, 1) + ramp.at(2, 0, 2), 0);
    EXPECT_EQ(ramp.at(0, 1, 1), 221);  // middle: green

    // With one value everywhere the range has zero width; valid pixels must still come out red,
    // distinct from the black invalid one at column 1 of row 1.
    std::fill(map.data, map.data + 6, 2.0f);
    map.data[4] = kStereoInvalid;
    ASSERT_TRUE(saveFalseColorPng(map, dir / "flat.png"));
    const typed_image<unsigned char> flat(readBack(dir / "flat.png"));
    EXPECT_EQ(flat.at(0, 0, 0), 221);
    EXPECT_EQ(flat.at(0, 0, 1), 51);
    EXPECT_EQ(flat.at(1, 1, 0), 0);
}

TEST(DebugImages, RangePngAndDisparityTiff) {
    ScratchDirectory dir;
    typed_image<std::int32_t> range(2, 2, 1);
    // No pixel is valid at first, so the writer must still succeed and leave all 2 * 2 * 3 = 12
    // bytes black.
    std::fill(range.data, range.data + 4, kStereoNoRange);
    ASSERT_TRUE(writeRangePng(range, dir / "none.png", kStereoNoRange));
    const typed_image<unsigned char> none(readBack(dir / "none.png"));
    EXPECT_EQ(std::count(none.data, none.data + 12, 0), 12);
    // Two equal valid values next to two invalid ones: the zero-width range must give red, not
    // black.
    range.data[1] = range.data[2] = 40;
    ASSERT_TRUE(writeRangePng(range, dir / "equal.png", kStereoNoRange));
    const typed_image<unsigned char> equal(readBack(dir / "equal.png"));
    EXPECT_EQ(equal.at(1, 0, 0), 221);
    EXPECT_EQ(equal.at(1, 0, 2), 51);
    EXPECT_EQ(equal.at(0, 0, 0), 0);

    // Extremes 4e9 apart: their difference does not fit 32 bits and must not wrap.
    range.data[0] = -2000000000;
    // Now every pixel is valid. The two 40s get t = 2000000040 / 4000000000, which rounds to
    // exactly 0.5 in float.
    range.data[3] = 2000000000;
    ASSERT_TRUE(writeRangePng(range, dir / "wide.png", kStereoNoRange));
    const typed_image<unsigned char> wide(readBack(dir / "wide.png"));
    EXPECT_EQ(wide.at(0, 0, 2), 221);  // smallest: blue
    EXPECT_EQ(wide.at(1, 1, 0), 221);  // largest: red
    EXPECT_EQ(wide.at(1, 1, 2), 51);
    EXPECT_EQ(wide.at(1, 0, 1), 221);  // 40 lies half way: green
    EXPECT_EQ(wide.at(1, 0, 2), 51);

    typed_image<float> disparity(2, 1, 1);
    disparity.data[0] = 12.5f;
    disparity.data[1] = kStereoInvalid;
    ASSERT_TRUE(writeDisparityTiff(disparity, dir / "d.tif"));
    const Image tiff = readBack(dir / "d.tif");
    ASSERT_EQ(tiff.dataType, ImageDataType::F32);
    const typed_image<float> back(tiff);
    EXPECT_EQ(back.data[0], -12.5f);
    // A NaN compares unequal even to itself, so the test looks at its bits, which also pins down
    // the exact pattern written.
    std::uint32_t bits = 0;
    std::memcpy(&bits, &back.data[1], 4);
    EXPECT_EQ(bits, 0x7FC00000u);
}

TEST(StereoDumps, WritesTheParameterText) {
    ScratchDirectory dir;
    StereoMatcherParams p;
    p.disp_min = -64;
    p.disp_num = 128;
    p.p1 = 40;
    p.p2 = 2000;
    p.filter_threshold = 0.005f;
    // The whole text is compared, including the spaces after empty photo labels and the zeros of
    // fields not set above, so a changed default in StereoMatcherParams fails here as well.
    ASSERT_TRUE(writeStereoParams(p, 1000, 750, dir / "params.txt"));
    EXPECT_EQ(readText(dir / "params.txt"),
              "photo_l:          \n"
              "photo_r:          \n"
              "width:            1000\n"
              "height:           750\n"
              "disp_min:         -64\n"
              "disp_num:         128\n"
              "p1:               40\n"
              "p2:               2000\n"
              "filter_threshold: 0.005\n"
              "holes_threshold:  0\n"
              "sigma_depth:      0\n"
              "sigma_space:      0\n");
    p.sigma_depth = 4.0f;
    p.photo_l = "a.jpg";
    // Writing to the same path again checks that an existing file is replaced; 4.0f must print as
    // 4, without a decimal point.
    ASSERT_TRUE(writeStereoParams(p, 1, 1, dir / "params.txt"));
    const std::string text = readText(dir / "params.txt");
    EXPECT_NE(text.find("photo_l:          a.jpg\n"), std::string::npos);
    EXPECT_NE(text.find("sigma_depth:      4\n"), std::string::npos);
    // Only the file itself remains: the temporary was renamed into place.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                            std::filesystem::directory_iterator()),
              1);
}

TEST(StereoDumps, KeepsFilesWhereThePrefixPoints) {
    struct Case {
        const char* prefix;
        const char* name;
        const char* path;
    };
    // An empty expected path means the combination is refused. The accepted rows also show that
    // prefix and name are joined as they stand, with no separator added.
    const Case cases[] = {
        {"/data/dumps/", "disp.png", "/data/dumps/disp.png"},
        {"/data/pair7_", "disp.png", "/data/pair7_disp.png"},
        {"", "params.txt", "params.txt"},
        {"/data/dumps/l2", "_d_l.png", "/data/dumps/l2_d_l.png"},
        {"/data/../etc/", "disp.png", ""},  // a parent step leaves the folder named
        {"../", "disp.png", ""},
        {"/data/..", "x", ""},
        {"/data/", "../disp.png", ""},  // a name never adds a folder level
        {"/data/", "sub/disp.png", ""},
        {"/data/", "", ""},
        {"/data/..x/", "disp.png", "/data/..x/disp.png"},  // only a whole ".." component counts
    };
    for (const Case& c : cases) {
        EXPECT_EQ(stereoDumpPath(c.prefix, c.name), c.path) << c.prefix << " + " << c.name;
    }
    // The length is passed explicitly because a C string would stop at the NUL and leave
    // "/data/a", a prefix that is accepted. The table holds C strings, so this case cannot go in
    // it.
    EXPECT_EQ(stereoDumpPath(std::string("/data/a\0b/", 10), "disp.png"), "");
}

TEST(StereoDumps, ReplacesALinkAtTheFileNameInsteadOfWritingThroughIt) {
    ScratchDirectory dir;
    const std::string target = dir.write("target.txt", "keep me");
    // The link stands at the very name dumpStereoParams will use; a plain open for writing would
    // follow it and overwrite the target.
    std::filesystem::create_symlink(target, dir / "params.txt");
    StereoMatcherParams params;
    // The slash is needed: without it the file would land beside the scratch folder, with the
    // folder's name as the start of its own.
    params.dump_prefix = dir.path() + "/";
    // The dump returns nothing, so its success shows only on disk: the target keeps its text, the
    // entry is no longer a link, and the new file holds the parameters.
    dumpStereoParams(params, 4, 4);
    EXPECT_EQ(readText(target), "keep me");
    EXPECT_FALSE(std::filesystem::is_symlink(dir / "params.txt"));
    EXPECT_NE(readText(dir / "params.txt").find("width:            4\n"), std::string::npos);
}

}  // namespace stereo_dumps_test
}  // namespace orb
