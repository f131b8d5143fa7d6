#include "dense/building/accumulation_grid.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "dense/storage/dense_points.h"
#include "foundation/testing/log_capture.h"

namespace orb {
namespace accumulation_grid_test {

using V3 = vector3<double>;

Region box(V3 centre, V3 size) {
    Region r;
    r.center = centre;
    r.size = size;
    return r;
}

Calibration camera(std::uint64_t w, std::uint64_t h, double f) {
    Calibration c;
    c.type = Calibration::ideal;
    c.width = w;
    c.height = h;
    c.f = f;
    return c;
}

TEST(AccumulationGrid, LevelsCoverTheBoxWithTwoCellsToSpare) {
    struct Case {
        V3 size;
        double cell;
        int levels;
    };
    const Case cases[] = {
        {{10, 10, 3}, 1.0, 4},   // m = 12
        {{14, 3, 3}, 1.0, 4},    // m = 16: exactly 2^4
        {{14.5, 3, 3}, 1.0, 4},  // trunc(14.5) + 2 = 16
        {{15, 3, 3}, 1.0, 5},    // m = 17
        {{2, 2, 2}, 1.0, 2},     // m = 4
        {{0, 0, 0}, 1.0, 1},     // m = 2
    };
    for (const Case& c : cases) {
        AccumulationGrid g;
        g.init(box({0, 0, 0}, c.size), c.cell);
        EXPECT_EQ(g.levelCount(), c.levels) << c.size.x;
        EXPECT_EQ(g.bucket(5).keyBits, 3 * c.levels - 6);
    }
    // The key of 21 levels fills 63 bits; one level more would overflow.
    AccumulationGrid g;
    g.init(box({0, 0, 0}, {double((1 << 21) - 2), 1, 1}), 1.0);
    EXPECT_EQ(g.levelCount(), 21);
    EXPECT_THROW(g.init(box({0, 0, 0}, {double((1 << 21) - 1), 1, 1}), 1.0), std::runtime_error);
    for (double cell : {0.0, -1.0, double(NAN), double(INFINITY)}) {
        EXPECT_THROW(g.init(box({0, 0, 0}, {1, 1, 1}), cell), std::runtime_error) << cell;
    }
    EXPECT_EQ(g.levelCount(), 21) << "a refused init leaves the grid";
}

TEST(AccumulationGrid, CellKeyInterleavesLevelsMostSignificantFirst) {
    // ix = 0b10, iy = 0b01, iz = 0b11 with 2 levels: level 1 gives (1, 0, 1) -> 0b101, level 0
    // gives (0, 1, 1) -> 0b110; key 0b101110.
    EXPECT_EQ(AccumulationGrid::cellKey(2, 1, 3, 2), 0b101110u);
    EXPECT_EQ(AccumulationGrid::cellKey(1, 0, 0, 3), 0b000000001u);
    EXPECT_EQ(AccumulationGrid::cellKey(0, 0, 4, 3), 0b100000000u);
    EXPECT_EQ(AccumulationGrid::cellKey(1, 1, 1, 1), 0b111u);
    EXPECT_EQ(AccumulationGrid::cellKey(5, 5, 5, 0), 0u);
    // Bits at and above the level count take no part.
    EXPECT_EQ(AccumulationGrid::cellKey(0b1110, 0b100, 0b101, 2), 0b001100u);
    // All 21 levels: every third bit from 0, 1 and 2 up to bit 62.
    const std::uint64_t full = (std::uint64_t(1) << 21) - 1;
    EXPECT_EQ(AccumulationGrid::cellKey(full, 0, 0, 21), 0x1249249249249249u);
    EXPECT_EQ(AccumulationGrid::cellKey(0, full, 0, 21), 0x2492492492492492u);
    EXPECT_EQ(AccumulationGrid::cellKey(0, 0, full, 21), 0x4924924924924924u);
    EXPECT_EQ(AccumulationGrid::cellKey(std::uint64_t(1) << 20, 0, 1, 21),
              (std::uint64_t(1) << 60) | 4u);
}

AccumulationGrid::Contribution contribution(std::uint64_t key, float pos, float weight,
                                            float colour) {
    AccumulationGrid::Contribution c;
    c.key = key;
    for (int k = 0; k < 3; ++k) {
        c.sample.position[k] = pos;
        c.sample.normal[k] = pos / 10.0f;
        c.sample.colourSum[k] = colour * weight;
    }
    c.sample.weight = weight;
    c.sample.score = weight;
    return c;
}

TEST(AccumulationGrid, HeaviestContributionPlacesTheCellAndColoursAverage) {
    AccumulationGrid g;
    g.init(box({0, 0, 0}, {100, 100, 100}), 1.0);  // K = 7: 15 local key bits
    auto& b = g.bucket(0);
    b.merge({contribution(77, 1.0f, 0.5f, 100.0f), contribution(77, 2.0f, 0.8f, 200.0f),
             contribution(78, 3.0f, 0.3f, 50.0f)});
    ASSERT_EQ(b.samples.size(), 2u);
    EXPECT_EQ(b.samples[0].position[0], 2.0f);
    EXPECT_EQ(b.samples[0].normal[0], 0.2f);
    EXPECT_FLOAT_EQ(b.samples[0].weight, 1.3f);
    EXPECT_EQ(b.samples[0].score, 0.8f);
    EXPECT_FLOAT_EQ(b.samples[0].colourSum[0] / b.samples[0].weight,
                    (0.5f * 100.0f + 0.8f * 200.0f) / 1.3f);
    // Equal weights: the first stays.
    b.merge({contribution(78, 9.0f, 0.3f, 50.0f)});
    EXPECT_EQ(b.samples[1].position[0], 3.0f);
    EXPECT_EQ(b.find(77, 99), 0);
    EXPECT_EQ(b.find(12345, 7), 7);
    EXPECT_EQ(b.find(12345, 8), 7);
}

TEST(AccumulationGrid, SmallBoxesHaveOneSampleABucket) {
    AccumulationGrid g;
    g.init(box({0, 0, 0}, {2, 2, 2}), 1.0);
    ASSERT_LE(g.bucket(3).keyBits, 0);
    auto& b = g.bucket(3);
    EXPECT_EQ(b.find(0, 5), 0);
    EXPECT_EQ(b.find(1234, 6), 0);
    b.merge({contribution(0, 1.0f, 0.5f, 10.0f), contribution(99, 2.0f, 0.5f, 10.0f)});
    EXPECT_EQ(b.samples.size(), 1u);
}

typed_image<float> planeDepths(std::size_t w, std::size_t h, float d) {
    typed_image<float> img(w, h, 1);
    std::fill(img.data, img.data + w * h, d);
    return img;
}

TEST(AccumulationGrid, FrontoParallelPlaneGivesOnePointPerOccupiedCell) {
    // Camera at the origin looking along +z at z = 10; 1 pixel spans 0.1 at that depth.
    const Calibration cal = camera(100, 80, 100.0);
    AccumulationGrid g;
    g.init(box({0, 0, 10}, {6, 6, 2}), 0.5);
    typed_image<std::uint8_t> colour(100, 80, 3);
    for (std::size_t i = 0; i < 100 * 80 * 3; ++i) {
        colour.data[i] = std::uint8_t(i % 3 == 0 ? 200 : 40);
    }
    AccumulationGrid::PointLists lists;
    ASSERT_TRUE(
        g.addDepthImage(planeDepths(100, 80, 10.0f), colour, Matrix4x4::identity(), cal, lists));
    g.mergeLists(lists);
    for (const auto& l : lists) {
        EXPECT_TRUE(l.empty());
    }
    Matrix4x4 shift = Matrix4x4::identity();
    shift(2, 3) = 10.0;  // points come out relative to the plane
    const auto points = g.takePoints(shift);
    // The box spans x in [-3, 3] and y in [-3, 3]: 12 x 12 cells of 0.5.
    EXPECT_EQ(points.size(), 144u);
    std::map<std::pair<int, int>, int> cells;
    for (const auto& p : points) {
        EXPECT_NEAR(p.position[2], 0.0f, 1e-5f);
        EXPECT_NEAR(p.normal[2], -1.0f, 1e-5f);
        EXPECT_EQ(p.colour[0], 200);
        EXPECT_EQ(p.colour[1], 40);
        ++cells[{int(std::floor((p.position[0] + 3.0f) / 0.5f)),
                 int(std::floor((p.position[1] + 3.0f) / 0.5f))}];
    }
    EXPECT_EQ(cells.size(), 144u);
    for (int k = 0; k < 64; ++k) {
        EXPECT_TRUE(g.bucket(k).samples.empty() && g.bucket(k).table.empty());
    }
}

TEST(AccumulationGrid, PixelsOnTheUpperFaceCountAndHolesOrLoneDepthsGiveNothing) {
    const Calibration cal = camera(3, 3, 1.0);
    AccumulationGrid g;
    // The box's upper z face is exactly the plane z = 10.
    g.init(box({0, 0, 9}, {100, 100, 2}), 1.0);
    AccumulationGrid::PointLists lists;
    ASSERT_TRUE(g.addDepthImage(planeDepths(3, 3, 10.0f), typed_image<std::uint8_t>(),
                                Matrix4x4::identity(), cal, lists));
    std::size_t count = 0;
    for (const auto& l : lists) {
        count += l.size();
        for (const auto& c : l) {
            EXPECT_EQ(c.sample.colourSum[0], 0.0f) << "no colour image: black";
        }
    }
    EXPECT_EQ(count, 9u);
    // Just above the face: nothing.
    AccumulationGrid::PointLists above;
    ASSERT_TRUE(g.addDepthImage(planeDepths(3, 3, 10.001f), typed_image<std::uint8_t>(),
                                Matrix4x4::identity(), cal, above));
    for (const auto& l : above) {
        EXPECT_TRUE(l.empty());
    }
    // An isolated pixel has no normal; a 1 x 1 image has no quad.
    typed_image<float> lone(3, 3, 1);
    std::fill(lone.data, lone.data + 9, 0.0f);
    lone.data[4] = 10.0f;
    AccumulationGrid::PointLists none;
    ASSERT_TRUE(g.addDepthImage(lone, {}, Matrix4x4::identity(), cal, none));
    ASSERT_TRUE(g.addDepthImage(planeDepths(1, 1, 10.0f), {}, Matrix4x4::identity(), cal, none));
    for (const auto& l : none) {
        EXPECT_TRUE(l.empty());
    }
    // A colour image of another size is refused.
    EXPECT_FALSE(g.addDepthImage(planeDepths(3, 3, 10.0f), typed_image<std::uint8_t>(4, 3, 3),
                                 Matrix4x4::identity(), cal, none));
    EXPECT_FALSE(g.addDepthImage(typed_image<float>(), {}, Matrix4x4::identity(), cal, none));
}

TEST(AccumulationGrid, CamerasMergedFromManyThreadsGiveTheSameCells) {
    const Calibration cal = camera(64, 64, 64.0);
    auto run = [&](bool threaded) {
        AccumulationGrid g;
        g.init(box({0, 0, 10}, {12, 12, 6}), 0.25);
        auto one = [&](int cam) {
            AccumulationGrid::PointLists lists;
            const auto depth = planeDepths(64, 64, 9.0f + 0.25f * float(cam));
            ASSERT_TRUE(g.addDepthImage(depth, {}, Matrix4x4::identity(), cal, lists));
            g.mergeLists(lists);
        };
        if (threaded) {
            std::vector<std::thread> threads;
            for (int cam = 0; cam < 8; ++cam) {
                threads.emplace_back(one, cam);
            }
            for (auto& t : threads) {
                t.join();
            }
        } else {
            for (int cam = 0; cam < 8; ++cam) {
                one(cam);
            }
        }
        std::map<std::vector<int>, float> cells;  // cell -> weight
        for (const auto& p : g.takePoints(Matrix4x4::identity())) {
            std::vector<int> key = {int(std::floor(p.position[0] * 4)),
                                    int(std::floor(p.position[1] * 4)),
                                    int(std::floor(p.position[2] * 4))};
            cells[key] += 1.0f;
        }
        return cells;
    };
    const auto serial = run(false);
    EXPECT_GT(serial.size(), 1000u);
    EXPECT_EQ(run(true), serial);
}

TEST(AccumulationGrid, ExtractPointsFillsTheOctreeAndASingularMatrixRemovesEveryPoint) {
    const Calibration cal = camera(100, 80, 100.0);
    for (bool singular : {false, true}) {
        AccumulationGrid g;
        g.init(box({0, 0, 10}, {6, 6, 2}), 0.5);
        AccumulationGrid::PointLists lists;
        ASSERT_TRUE(
            g.addDepthImage(planeDepths(100, 80, 10.0f), {}, Matrix4x4::identity(), cal, lists));
        g.mergeLists(lists);
        DensePoints octree;
        octree.init({-3, -3, 9, 3, 3, 11}, 0.01);
        ::orb::testing::LogCapture log;
        g.extractPoints(octree, singular ? Matrix4x4() : Matrix4x4::identity());
        EXPECT_NE(log.out().find("building point cloud... done in "), std::string::npos);
        EXPECT_NE(log.out().find(" sec\n"), std::string::npos);
        EXPECT_GE(octree.points.size(), 144u);
        std::size_t valid = 0;
        for (const auto& p : octree.points) {
            valid += p.isRemoved() ? 0 : 1;
        }
        if (singular) {
            EXPECT_EQ(valid, 0u);  // every position became 0 / 0
        } else {
            EXPECT_GE(valid, 144u);
        }
        for (int k = 0; k < 64; ++k) {
            EXPECT_TRUE(g.bucket(k).samples.empty());
        }
    }
}

TEST(AccumulationGrid, PointsTheOctreeStoresOutsideTheRegionAreLeftOut) {
    // The region ends at x = 3.94 inside the octree's 0.1-wide quantisation cell [3.9, 4.0),
    // whose centre 3.95 lies beyond it: points of that cell, inside the region, would be stored
    // outside and cropped by every reader, so they are left out; one just below 3.9 is stored
    // at 3.85 and kept. Without a region all stay.
    struct Case {
        double x;
        bool kept;
    };
    const Region region = box({1.97, 2, 2}, {3.94, 4, 4});
    for (const Case& c : {Case{3.935, false}, Case{3.901, false}, Case{3.899, true}}) {
        for (const bool crop : {true, false}) {
            SCOPED_TRACE("x " + std::to_string(c.x) + (crop ? " cropped" : " not cropped"));
            AccumulationGrid g;
            g.init(region, 1.0);
            const std::uint64_t key = AccumulationGrid::cellKey(3, 2, 2, g.levelCount());
            AccumulationGrid::Contribution k;
            k.key = key >> 6;
            k.sample.position[0] = float(c.x);
            k.sample.position[1] = k.sample.position[2] = 2.5f;
            k.sample.normal[2] = 1;
            k.sample.weight = k.sample.score = 1;
            g.bucket(int(key & 63)).merge({k});
            DensePoints octree;
            octree.init({0, 0, 0, 4, 4, 4}, 0.1);
            ::orb::testing::LogCapture log;
            g.extractPoints(octree, Matrix4x4::identity(), crop ? &region : nullptr);
            std::size_t valid = 0;
            for (const auto& p : octree.points) {
                valid += p.isRemoved() ? 0 : 1;
            }
            EXPECT_EQ(valid, (c.kept || !crop) ? 1u : 0u);
            EXPECT_EQ(
                log.out().find("1 points stored outside the region left out") != std::string::npos,
                crop && !c.kept);
        }
    }
}

// One cell's sample for the straggler cases: cell indices, point, normal and weight.
struct CellSample {
    int x, y, z;
    V3 point;
    V3 normal;
    float weight;
};

// The points takePoints gives for samples merged straight into a grid of unit cells over `size`.
std::vector<AccumulationGrid::Point> pointsOf(const V3& size,
                                              const std::vector<CellSample>& cells) {
    AccumulationGrid g;
    g.init(box(size * 0.5, size), 1.0);
    for (const CellSample& c : cells) {
        const std::uint64_t key = AccumulationGrid::cellKey(std::uint64_t(c.x), std::uint64_t(c.y),
                                                            std::uint64_t(c.z), g.levelCount());
        AccumulationGrid::Contribution k;
        k.key = key >> 6;
        for (int i = 0; i < 3; ++i) {
            k.sample.position[i] = float(c.point[i]);
            k.sample.normal[i] = float(c.normal[i]);
        }
        k.sample.weight = k.sample.score = c.weight;
        g.bucket(int(key & 63)).merge({k});
    }
    return g.takePoints(Matrix4x4::identity());
}

bool hasPointAt(const std::vector<AccumulationGrid::Point>& points, const V3& at) {
    return std::any_of(points.begin(), points.end(), [&](const AccumulationGrid::Point& p) {
        return std::fabs(p.position[0] - at.x) < 1e-4 && std::fabs(p.position[1] - at.y) < 1e-4 &&
               std::fabs(p.position[2] - at.z) < 1e-4;
    });
}

TEST(AccumulationGrid, StragglerCellAboveASurfaceJustBelowAFaceGivesNoPoint) {
    // A level surface at 0.95 of a layer of cells, facing up, weight 10 a cell; above the middle
    // cell one more cell that holds only what noise carried over the face.
    struct Case {
        const char* what;
        V3 size;        // of the grid's box: 16 cells (5 levels) or 2 (2 levels, one cell a bucket)
        int layer;      // the layer's cell row in z
        double offset;  // of the straggler's point above the surface, in cells
        float weight;   // the straggler's
        V3 normal;      // the straggler's
        bool below;     // whether the cell under it holds the surface
        bool kept;
    };
    const V3 up(0, 0, 1);
    const Case cases[] = {
        {"beyond a tenth of a cell", {16, 16, 16}, 5, 0.11, 2.0f, up, true, false},
        {"within a tenth", {16, 16, 16}, 5, 0.09, 2.0f, up, true, true},
        {"beyond, two levels", {2, 2, 2}, 0, 0.11, 2.0f, up, true, false},
        {"within, two levels", {2, 2, 2}, 0, 0.09, 2.0f, up, true, true},
        {"stronger than the cell below", {16, 16, 16}, 5, 0.11, 12.0f, up, true, true},
        {"no cell below", {16, 16, 16}, 5, 0.11, 2.0f, up, false, true},
        {"another surface's normal", {16, 16, 16}, 5, 0.11, 2.0f, {1, 0, 0}, true, true},
        {"facing the other way (the back of a thin sheet)",
         {16, 16, 16},
         5,
         0.11,
         2.0f,
         -up,
         true,
         true},
    };
    for (const Case& c : cases) {
        std::vector<CellSample> cells;
        const int mid = c.layer + 1;
        const double surface = c.layer + 0.95;
        for (int x = mid - 1; x <= mid + 1; ++x) {
            for (int y = mid - 1; y <= mid + 1; ++y) {
                if (x == mid && y == mid && !c.below) {
                    continue;
                }
                cells.push_back({x, y, c.layer, V3(x + 0.3, y + 0.6, surface), up, 10.0f});
            }
        }
        const V3 straggler(mid + 0.5, mid + 0.5, surface + c.offset);
        cells.push_back({mid, mid, c.layer + 1, straggler, c.normal, c.weight});
        const auto points = pointsOf(c.size, cells);
        EXPECT_EQ(hasPointAt(points, straggler), c.kept) << c.what;
        EXPECT_EQ(points.size(), cells.size() - (c.kept ? 0 : 1)) << c.what;
    }
}

TEST(AccumulationGrid, SlantedSurfaceKeepsBothCellsOfAColumn) {
    // A plane at 45 degrees through columns of cells: each column's surface crosses two cells
    // one above the other, the weaker one along the plane's normal from the stronger. Both
    // points lie on the plane (up to a twentieth of a cell), so every cell keeps its point.
    const V3 normal = V3(-1, 0, 1) / std::sqrt(2.0);
    std::vector<CellSample> cells;
    for (int x = 1; x < 8; ++x) {
        for (int y = 1; y < 6; ++y) {
            const double wobble = 0.05 * (((x * 7 + y * 3) % 5) - 2) / 2.0;
            cells.push_back({x, y, x, V3(x + 0.25, y + 0.5, x + 0.75 + wobble), normal, 3.0f});
            cells.push_back({x, y, x + 1, V3(x + 0.75, y + 0.5, x + 1.25 - wobble), normal, 1.0f});
        }
    }
    EXPECT_EQ(pointsOf({16, 16, 16}, cells).size(), cells.size());
}

}  // namespace accumulation_grid_test
}  // namespace orb
