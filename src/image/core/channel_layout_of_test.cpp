#include "image/core/channel_layout_of.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "foundation/typed_image.h"
#include "image/core/image_reader.h"

namespace orb {
namespace channel_layout_of_test {

// count, R, G, B, A, I, Z, colorSource, alphaSource
std::vector<int32_t> fields(const ChannelLayout& l) {
    return {l.count, l.R, l.G, l.B, l.A, l.I, l.Z, l.colorSource, l.alphaSource};
}

template <class Raster>
void setRoles(Raster& raster, const std::vector<int32_t>& roles) {
    raster.R = roles[0];
    raster.G = roles[1];
    raster.B = roles[2];
    raster.A = roles[3];
    raster.I = roles[4];
    raster.Z = roles[5];
}

struct Case {
    int32_t channels;
    std::vector<int32_t> roles;  // R, G, B, A, I, Z as the image holds them
};

// Every role sits in its own slot (BGRA order, depth with intensity, an out-of-range alpha that
// must pass through unchanged) so a role copied into the wrong field shows.
const std::vector<Case> kCases = {
    {4, {2, 1, 0, 3, -1, -1}},
    {3, {-1, -1, -1, -1, 1, 0}},
    {2, {-1, -1, -1, 5, 0, -1}},
    {0, {-1, -1, -1, -1, -1, -1}},
};

std::vector<int32_t> expected(const Case& c) {
    std::vector<int32_t> e{c.channels};
    e.insert(e.end(), c.roles.begin(), c.roles.end());
    e.insert(e.end(), {-1, -1});  // source slots unset
    return e;
}

TEST(ChannelLayoutOf, CopiesCountAndRolesOfEveryImageKind) {
    for (const Case& c : kCases) {
        Image image;
        image.channels = c.channels;
        setRoles(image, c.roles);
        EXPECT_EQ(fields(channelLayoutOf(image)), expected(c)) << "Image, " << c.channels;

        typed_image<float> typed;
        typed.channels = c.channels;
        setRoles(typed, c.roles);
        EXPECT_EQ(fields(channelLayoutOf(typed)), expected(c)) << "typed_image, " << c.channels;

        ImageInfo info;
        info.channels = c.channels;
        setRoles(info, c.roles);
        EXPECT_EQ(fields(info.layout()), expected(c)) << "ImageInfo, " << c.channels;
    }
}

}  // namespace channel_layout_of_test

}  // namespace orb
