#include <gtest/gtest.h>

#include "foundation/exceptions.h"
#include "ortho/orthoimage_renderer_dem.h"
#include "ortho/testing/dem_scene.h"

namespace orb {
namespace dem_visibility_test {

using testing::DemScene;

// A patch of unit cells whose first corner is (0, 0) (rows grow with y), heights from `h`.
typed_image<float> patchOf(int w, int h, const std::function<float(int, int)>& height) {
    typed_image<float> patch(w, h, 1);
    for (int r = 0; r < h; ++r) {
        for (int c = 0; c < w; ++c) {
            patch.at(c, r, 0) = height(c, r);
        }
    }
    return patch;
}

typed_image<unsigned char> maskFor(const std::shared_ptr<Camera>& camera,
                                   const typed_image<float>& heights) {
    OrthoimageRendererDem renderer;
    typed_image<unsigned char> mask;
    renderer.visibilityMask(camera, heights, {0, 0},
                            {double(heights.width), double(heights.height)}, mask);
    return mask;
}

int countSeen(const typed_image<unsigned char>& mask) {
    int n = 0;
    for (std::size_t r = 0; r < mask.height; ++r) {
        for (std::size_t c = 0; c < mask.width; ++c) {
            n += mask.at(c, r, 0) == 255 ? 1 : 0;
        }
    }
    return n;
}

TEST(DemVisibility, FlatGroundIsSeenEverywhereAndNoDataNowhere) {
    DemScene scene;
    const auto flat = patchOf(21, 15, [](int, int) { return 3.0f; });
    for (const vector3<double>& centre :
         {vector3<double>{10.5, 7.5, 100}, {-5.5, 7.5, 40}, {30, -20, 80}}) {
        const auto camera = scene.addNadirCamera(centre);
        EXPECT_EQ(countSeen(maskFor(camera, flat)), 21 * 15) << "camera x " << centre.x;
    }
    const auto empty = patchOf(9, 9, [](int, int) { return -32767.0f; });
    EXPECT_EQ(countSeen(maskFor(scene.addNadirCamera({4.5, 4.5, 50}), empty)), 0);
}

TEST(DemVisibility, WallHidesTheGroundBehindItUpToItsHorizon) {
    // Camera 100 m above the centre of cell (10, 10); a wall along column 14 (4 cells away).
    // Ground at column 10 + d is hidden while d / 100 < 4 / (100 - wall). A cell is compared
    // with the wall cell its walk meets, whose centre may lie half a row off its ray, so the
    // edge of the shadow is decided within a cell: column 18 (d = 8, on the horizon of a 50 m
    // wall) is hidden behind a wall of 50.5 and seen over one of 48.5.
    struct Case {
        float wall;
        bool column18Hidden;
    };
    for (const Case& c : {Case{50.5f, true}, Case{48.5f, false}}) {
        DemScene scene;
        const auto camera = scene.addNadirCamera({10.5, 10.5, 100});
        const auto heights = patchOf(21, 21, [&](int col, int) { return col == 14 ? c.wall : 0; });
        const auto mask = maskFor(camera, heights);
        for (int row = 7; row <= 13; ++row) {
            SCOPED_TRACE("wall " + std::to_string(c.wall) + " row " + std::to_string(row));
            for (int col = 0; col <= 14; ++col) {
                EXPECT_EQ(mask.at(col, row, 0), 255) << "column " << col;
            }
            for (int col = 15; col <= 17; ++col) {
                EXPECT_EQ(mask.at(col, row, 0), 0) << "column " << col;
            }
            if (row >= 9 && row <= 11) {
                EXPECT_EQ(mask.at(18, row, 0), c.column18Hidden ? 0 : 255);
            }
            EXPECT_EQ(mask.at(20, row, 0), 255);
        }
    }
}

TEST(DemVisibility, RefusesACameraWhoseFrameIsGone) {
    DemScene scene;
    const auto camera = scene.addNadirCamera({1, 1, 10});
    scene.frame.reset();
    scene.chunk.reset();
    OrthoimageRendererDem renderer;
    typed_image<unsigned char> mask;
    EXPECT_THROW(renderer.visibilityMask(camera, patchOf(3, 3, [](int, int) { return 0.0f; }),
                                         {0, 0}, {3, 3}, mask),
                 null_frame);
    EXPECT_TRUE(mask.empty());
}

}  // namespace dem_visibility_test
}  // namespace orb
