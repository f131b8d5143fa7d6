#include <gtest/gtest.h>

#include "foundation/exceptions.h"
#include "ortho/orthoimage_renderer_dem.h"
#include "ortho/testing/dem_scene.h"
#include "ortho/testing/gdal_viewshed_oracle.h"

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

// Whether a visibility mask of a 41 x 41 grid agrees with gdal_viewshed's: at least 96% of
// the cells alike, and every differing cell within two cells of one where either answer flips
// (on a shadow's outline).
::testing::AssertionResult agreesWithOracle(const typed_image<unsigned char>& ours,
                                            const typed_image<unsigned char>& gdal) {
    int agree = 0, offRim = 0;
    for (int r = 0; r < 41; ++r) {
        for (int c = 0; c < 41; ++c) {
            const unsigned char g = gdal.at(c, r, 0);
            if (ours.at(c, r, 0) == g) {
                ++agree;
                continue;
            }
            bool rim = false;
            for (int dr = -2; dr <= 2; ++dr) {
                for (int dc = -2; dc <= 2; ++dc) {
                    const int rr = r + dr, cc = c + dc;
                    rim = rim ||
                          (rr >= 0 && rr < 41 && cc >= 0 && cc < 41 &&
                           (gdal.at(cc, rr, 0) != g || ours.at(cc, rr, 0) != ours.at(c, r, 0)));
                }
            }
            offRim += rim ? 0 : 1;
        }
    }
    if (agree >= 0.96 * 41 * 41 && offRim == 0) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure()
           << agree << " of 1681 cells agree, " << offRim << " differ away from a shadow's rim";
}

TEST(DemVisibility, AgreesWithGdalViewshedAroundAWall) {
    if (const std::string why = gdal_viewshed_oracle::missing(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    // A 15 m wall along column 26 (rows 12 to 28) of flat ground, seen from about 30 m up. The
    // two sweeps interpolate the horizon between cell centres differently (GDAL's fans out past
    // the wall's ends), so they may disagree only along a shadow's outline: within two cells of
    // a cell where either answer flips. The outlines here are about 90 of the 1681 cells and
    // half of them disagree; the 96% floor allows 67 disagreements, while losing the smaller
    // shadow (about 100 cells, all beyond the rim band) or hiding the near side falls below it.
    struct Observer {
        double x, y, z;
    };
    for (const Observer& o : {Observer{20.5, 20.5, 30}, Observer{17.3, 23.8, 26}}) {
        SCOPED_TRACE("observer " + std::to_string(o.x) + ", " + std::to_string(o.y));
        DemScene scene;
        const auto heights = patchOf(
            41, 41, [](int col, int row) { return col == 26 && row >= 12 && row <= 28 ? 15 : 0; });
        const auto ours = maskFor(scene.addNadirCamera({o.x, o.y, o.z}), heights);
        const auto gdal =
            gdal_viewshed_oracle::viewshed(heights, o.x, o.y, o.z, scene.folder.path());
        ASSERT_FALSE(gdal.empty()) << "gdal_viewshed failed";
        EXPECT_TRUE(agreesWithOracle(ours, gdal));
        // Just outside the rule: our shadow moved three columns away from the wall, or lost.
        typed_image<unsigned char> moved(41, 41, 1), lost(41, 41, 1);
        for (int r = 0; r < 41; ++r) {
            for (int c = 0; c < 41; ++c) {
                moved.at(c, r, 0) = c >= 3 ? ours.at(c - 3, r, 0) : 255;
                lost.at(c, r, 0) = 255;
            }
        }
        EXPECT_FALSE(agreesWithOracle(moved, gdal));
        EXPECT_FALSE(agreesWithOracle(lost, gdal));
        // Right behind the wall's middle: hidden for both.
        for (int r = 18; r <= 22; ++r) {
            for (int c = 27; c <= 28; ++c) {
                EXPECT_EQ(ours.at(c, r, 0), 0) << "ours, column " << c << " row " << r;
                EXPECT_EQ(gdal.at(c, r, 0), 0) << "gdal, column " << c << " row " << r;
            }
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
