#include "dem/grid_masks.h"

#include <gtest/gtest.h>

#include <cmath>

#include "document/model/chunk.h"
#include "foundation/exceptions.h"
#include "mesh/generation/testing/terrain_fixtures.h"

namespace orb {
namespace grid_masks_test {

constexpr float kNoData = -32767.0f;

typed_image<float> filled(size_t w, size_t h, float v) {
    typed_image<float> g(w, h, 1);
    for (size_t r = 0; r < h; ++r) {
        for (size_t c = 0; c < w; ++c) {
            g.at(c, r, 0) = v;
        }
    }
    return g;
}

TEST(FillHolesFromCoarser, BilinearFromFourValidCoarseCells) {
    typed_image<float> coarse(2, 2, 1);
    coarse.at(0, 0, 0) = 0;
    coarse.at(1, 0, 0) = 4;
    coarse.at(0, 1, 0) = 8;
    coarse.at(1, 1, 0) = 12;
    typed_image<float> fine = filled(4, 4, kNoData);
    fine.at(0, 0, 0) = 100;  // a valid cell is never changed
    fillHolesFromCoarser(fine, coarse, kNoData);
    EXPECT_EQ(fine.at(0, 0, 0), 100);
    // Cell 1 samples the coarse grid at 0.25, cell 2 at 0.75; cell 3 clamps to the last column.
    EXPECT_FLOAT_EQ(fine.at(1, 0, 0), 1);
    EXPECT_FLOAT_EQ(fine.at(2, 0, 0), 3);
    EXPECT_FLOAT_EQ(fine.at(3, 0, 0), 4);
    EXPECT_FLOAT_EQ(fine.at(1, 1, 0), 1 + 2);
    EXPECT_FLOAT_EQ(fine.at(2, 2, 0), 3 + 6);
    // One of the four neighbours empty: the cell stays empty, even where its weight is 0 (every
    // cell of a 2 x 2 coarse grid takes both of its rows and columns).
    coarse.at(1, 1, 0) = kNoData;
    typed_image<float> again = filled(4, 4, kNoData);
    fillHolesFromCoarser(again, coarse, kNoData);
    for (size_t r = 0; r < 4; ++r) {
        for (size_t c = 0; c < 4; ++c) {
            EXPECT_EQ(again.at(c, r, 0), kNoData) << c << "," << r;
        }
    }
    // A 3 x 1 coarse row whose last cell is empty still fills the cells left of it.
    typed_image<float> row(3, 1, 1);
    row.at(0, 0, 0) = 2;
    row.at(1, 0, 0) = 6;
    row.at(2, 0, 0) = kNoData;
    typed_image<float> fineRow = filled(6, 1, kNoData);
    fillHolesFromCoarser(fineRow, row, kNoData);
    EXPECT_FLOAT_EQ(fineRow.at(0, 0, 0), 2);  // fx < 0: clamped to column 0
    EXPECT_FLOAT_EQ(fineRow.at(1, 0, 0), 3);  // fx = 0.25
    EXPECT_FLOAT_EQ(fineRow.at(2, 0, 0), 5);  // fx = 0.75
    EXPECT_EQ(fineRow.at(3, 0, 0), kNoData);  // fx = 1.25 needs column 2
}

TEST(FillHolesFromCoarser, OriginsAlignWindowsOfLargerRasters) {
    // The coarse window starts at coarse column 5: fine column 10 + 0 samples its column 0.
    typed_image<float> coarse(3, 1, 1);
    coarse.at(0, 0, 0) = 10;
    coarse.at(1, 0, 0) = 20;
    coarse.at(2, 0, 0) = 30;
    coarse.xOrigin = 5;
    typed_image<float> fine = filled(4, 1, kNoData);
    fine.xOrigin = 11;  // columns 11..14: coarse positions 0.75, 1.25, 1.75, 2.25 - 0.5 ...
    fillHolesFromCoarser(fine, coarse, kNoData);
    // fx = (c + 11 + 0.5) / 2 - 5.5: 0.25, 0.75, 1.25, 1.75.
    EXPECT_FLOAT_EQ(fine.at(0, 0, 0), 12.5);
    EXPECT_FLOAT_EQ(fine.at(1, 0, 0), 17.5);
    EXPECT_FLOAT_EQ(fine.at(2, 0, 0), 22.5);
    EXPECT_FLOAT_EQ(fine.at(3, 0, 0), 27.5);
}

TEST(CropToRegion, KeepsCellsInsideAndOnTheBox) {
    // Cells of 1 x 1 from (0, 4) down to (4, 0); heights 0.
    typed_image<float> grid = filled(4, 4, 0);
    Region region;
    region.center = {2, 2, 0};
    region.size = {2, 4, 2};  // x from 1 to 3: cell centres 1.5 and 2.5 inside, none on a face
    cropToRegion(grid, CoordinateTransform(), {0, 4}, {4, 0}, region, kNoData);
    for (size_t c = 0; c < 4; ++c) {
        const bool inside = c == 1 || c == 2;
        EXPECT_EQ(grid.at(c, 0, 0), inside ? 0 : kNoData) << c;
    }
    // A cell centre exactly on a face stays.
    typed_image<float> edge = filled(4, 1, 0);
    region.size = {3, 4, 2};  // x from 0.5 to 3.5: the centres 0.5 and 3.5 lie on the faces
    cropToRegion(edge, CoordinateTransform(), {0, 1}, {4, 0}, region, kNoData);
    EXPECT_EQ(edge.at(0, 0, 0), 0);
    EXPECT_EQ(edge.at(3, 0, 0), 0);
    // Size zero on all axes: nothing changes; on z only: every cell off the plane z = 0 goes.
    typed_image<float> heights = filled(2, 1, 0);
    heights.at(1, 0, 0) = 0.5f;
    Region flat;
    cropToRegion(heights, CoordinateTransform(), {0, 1}, {2, 0}, flat, kNoData);
    EXPECT_EQ(heights.at(1, 0, 0), 0.5f);
    flat.size = {10, 10, 0};
    cropToRegion(heights, CoordinateTransform(), {0, 1}, {2, 0}, flat, kNoData);
    EXPECT_EQ(heights.at(0, 0, 0), 0);
    EXPECT_EQ(heights.at(1, 0, 0), kNoData);
    typed_image<float> none;
    EXPECT_THROW(cropToRegion(none, CoordinateTransform(), {0, 1}, {1, 0}, flat, kNoData),
                 null_image);
}

TEST(MaskByCameraCoverage, KeepsCellsTwoCamerasSeeInEitherOrientation) {
    // Cameras at x = 0 and x = 4, 5 m up, looking down: each sees 10 m either side of it along
    // x, so both see x from -6 to 10.
    const auto chunk = Chunk::create();
    terrain_fixtures::downCamera(*chunk, 0);
    terrain_fixtures::downCamera(*chunk, 4);
    struct Case {
        const char* name;
        vector2<double> c0, c1;
    };
    // Windows placed off centre, so that a grid turned the wrong way would keep other cells:
    // x from -8 to 16 (seen: -6 to 10), y from 1 to 9 (seen up to 7.5).
    const Case cases[] = {
        {"row 0 at the top", {-8, 9}, {16, 1}},
        {"row 0 at the bottom", {-8, 1}, {16, 9}},
        {"column 0 at the right", {16, 9}, {-8, 1}},
    };
    for (const Case& c : cases) {
        typed_image<float> grid = filled(24, 4, 0);
        maskByCameraCoverage(grid, *chunk, CoordinateTransform(), c.c0, c.c1, 2, kNoData);
        for (size_t row = 0; row < 4; ++row) {
            const double y = c.c0.y + (row + 0.5) * (c.c1.y - c.c0.y) / 4;
            for (size_t col = 0; col < 24; ++col) {
                const double x = c.c0.x + (col + 0.5) * (c.c1.x - c.c0.x) / 24;
                const bool seen = x > -6 && x < 10 && y < 7.5;
                EXPECT_EQ(grid.at(col, row, 0) != kNoData, seen)
                    << c.name << ": " << x << ", " << y;
            }
        }
    }
    typed_image<float> none;
    EXPECT_THROW(
        maskByCameraCoverage(none, *chunk, CoordinateTransform(), {0, 1}, {1, 0}, 2, kNoData),
        null_image);
}

TEST(GridFlips, RowsAndColumns) {
    typed_image<float> g(3, 3, 1);
    for (int i = 0; i < 9; ++i) {
        g.at(static_cast<size_t>(i % 3), static_cast<size_t>(i / 3), 0) = static_cast<float>(i);
    }
    flipRows(g);
    EXPECT_EQ(g.at(0, 0, 0), 6);
    EXPECT_EQ(g.at(2, 1, 0), 5);
    flipColumns(g);
    EXPECT_EQ(g.at(0, 0, 0), 8);
    EXPECT_EQ(g.at(2, 2, 0), 0);
}

}  // namespace grid_masks_test
}  // namespace orb
