#include "dense/building/ground_classification.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "dense/building/testing/synthetic_terrain.h"
#include "dense/storage/dense_cloud.h"
#include "dense/storage/dense_points.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "foundation/testing/log_capture.h"

namespace orb {
namespace ground_classification_test {

using V3 = vector3<double>;

constexpr double kStep = 0.01;  // quantisation step of the leaves

// A cloud of the points (class byte `cls`) held by a frame of a new chunk.
struct StoredCloud {
    std::shared_ptr<Chunk> chunk = Chunk::create();
    std::shared_ptr<Frame> frame = chunk->addFrame();
    std::shared_ptr<DenseCloud> cloud = std::make_shared<DenseCloud>();

    // Every `removedEvery`-th point (when not 0) is stored removed.
    StoredCloud(const std::vector<vector3<float>>& points, std::uint8_t cls,
                std::size_t removedEvery = 0) {
        std::vector<DensePoints::InputPoint> block;
        Box3 box = emptyBox();
        for (const auto& p : points) {
            DensePoints::InputPoint q;
            q.position[0] = p.x;
            q.position[1] = p.y;
            q.position[2] = p.z;
            q.normal[2] = 1;
            q.classByte = cls;
            if (removedEvery != 0 && block.size() % removedEvery == 0) {
                q.classByte |= DenseTree::kRemovedBit;
            }
            block.push_back(q);
            addToBox(box, V3(p.x, p.y, p.z));
        }
        auto octree = std::make_shared<DensePoints>();
        octree->init(box, kStep);
        octree->build(block, true);
        auto tile = std::make_shared<DenseCloud::Tile>();
        tile->points = octree;
        cloud->addTile(tile);
        frame->setDenseCloud(cloud);
    }

    // Class byte of every leaf point, by its restored position.
    std::vector<std::pair<V3, std::uint8_t>> leafClasses() const {
        std::vector<std::pair<V3, std::uint8_t>> out;
        const DensePoints& pts = *cloud->firstTile()->points;
        const DenseTree::Index index = octreeIndex(pts);
        for (const auto& c : DenseTree::nodesAtDepth(index, pts.levels - 1)) {
            for (std::uint64_t i = 0; i < pts.pointCount[std::size_t(c.node)]; ++i) {
                const auto& p = pts.points[pts.firstPoint[std::size_t(c.node)] + i];
                out.push_back({DenseTree::pointPosition(c, p), p.classByte});
            }
        }
        return out;
    }
};

TEST(GroundClassification, FindsTheGroundOfATerrainWithBuildingsAndTrees) {
    const auto terrain = testing::makeSyntheticTerrain(60.0f, 0.5f, 5);
    StoredCloud s(terrain.points, 1, 50);
    GroundClassifier c;
    c.cell_size = 25;
    ::orb::testing::LogCapture log;
    classifyGroundPoints(c, s.cloud.get(), ProgressCallback());
    EXPECT_NE(log.out().find(" ground points\n"), std::string::npos) << log.out();
    EXPECT_TRUE(s.cloud->isModified());
    EXPECT_GT(s.cloud->classCounts()[2], 0u);

    // Leaf records by 0.1-cell; a source point's record is the one within a step of it.
    std::map<std::tuple<long, long, long>, std::vector<std::pair<V3, std::uint8_t>>> cells;
    const auto cellOf = [](const V3& p) {
        return std::make_tuple(std::lround(std::floor(p.x * 10)), std::lround(std::floor(p.y * 10)),
                               std::lround(std::floor(p.z * 10)));
    };
    for (const auto& record : s.leafClasses()) {
        cells[cellOf(record.first)].push_back(record);
    }
    std::uint64_t tp = 0, fp = 0, fn = 0;
    for (std::size_t i = 0; i < terrain.points.size(); ++i) {
        const auto& p = terrain.points[i];
        // Wall feet and trunks within the band above the ground are ground by the band's
        // definition; they are left out of the count.
        if (!terrain.isGround[i] &&
            p.z - testing::SyntheticTerrain::groundHeight(p.x, p.y) < 1.25f) {
            continue;
        }
        const V3 q(p.x, p.y, p.z);
        int cls = -1;
        bool sawRemoved = false;
        for (long a = -1; a <= 1; ++a) {
            for (long b = -1; b <= 1; ++b) {
                for (long d = -1; d <= 1; ++d) {
                    const auto [x, y, z] = cellOf(q);
                    const auto it = cells.find({x + a, y + b, z + d});
                    for (std::size_t k = 0; it != cells.end() && k < it->second.size(); ++k) {
                        if ((it->second[k].first - q).norm() <= kStep) {
                            cls = it->second[k].second;
                            sawRemoved = sawRemoved || cls == 0x81;
                        }
                    }
                }
            }
        }
        ASSERT_GE(cls, 0) << "no leaf record for " << q.x << "," << q.y << "," << q.z;
        if (i % 50 == 0) {
            // (Wall corners share positions: the removed record is among the matches.)
            EXPECT_TRUE(sawRemoved) << "a removed point keeps its class byte";
            continue;
        }
        const bool ground = cls == 2;
        tp += ground && terrain.isGround[i];
        fp += ground && !terrain.isGround[i];
        fn += !ground && terrain.isGround[i];
    }
    ASSERT_GT(tp, 5000u);
    // Inner nodes take their classes from their children: the coarse points of the level above
    // the leaves that lie on open ground are ground too.
    const DensePoints& pts = *s.cloud->firstTile()->points;
    std::uint64_t innerGround = 0, innerOther = 0;
    for (const auto& node : DenseTree::nodesAtDepth(octreeIndex(pts), pts.levels - 2)) {
        for (std::uint64_t i = 0; i < pts.pointCount[std::size_t(node.node)]; ++i) {
            const auto& p = pts.points[pts.firstPoint[std::size_t(node.node)] + i];
            const V3 x = DenseTree::pointPosition(node, p);
            if (p.isRemoved() || terrain.nearBuilding(float(x.x), float(x.y), 2.0f) ||
                std::fabs(x.z - testing::SyntheticTerrain::groundHeight(float(x.x), float(x.y))) >
                    0.2) {
                continue;
            }
            (p.classByte == 2 ? innerGround : innerOther) += 1;
        }
    }
    EXPECT_GT(innerGround, 1000u);
    EXPECT_GT(innerGround, 50 * innerOther) << innerOther;
    const double precision = double(tp) / double(tp + fp);
    const double recall = double(tp) / double(tp + fn);
    // First run: 12400 ground points, none missed, none wrong.
    EXPECT_GT(precision, 0.999);
    EXPECT_GT(recall, 0.999);
}

TEST(GroundClassification, BandEdgesSourceClassAndNegativeTargets) {
    GroundClassifier all;
    GroundClassifier fromOne;
    fromOne.cls_from = 1;
    GroundClassifier keepLow;
    keepLow.cls_to_low = -1;
    GroundClassifier keepGround;
    keepGround.cls_to_ground = -1;
    struct Case {
        const GroundClassifier* c;
        std::uint8_t classByte;
        float dz;
        GroundBand band;
    };
    const Case cases[] = {
        {&all, 1, -1.0f, GroundBand::ground},  // exactly maxDist below: still ground
        {&all, 1, std::nextafter(-1.0f, -2.0f), GroundBand::low},
        {&all, 1, std::nextafter(1.0f, 0.0f), GroundBand::ground},
        {&all, 1, 1.0f, GroundBand::none},  // exactly maxDist above: keeps its class
        {&all, 1, float(NAN), GroundBand::none},
        {&all, 0x81, 0.0f, GroundBand::none},  // removed
        {&all, 0x41, 0.0f, GroundBand::ground},
        {&fromOne, 1, 0.0f, GroundBand::ground},
        {&fromOne, 0x41, 0.0f, GroundBand::none},  // the whole byte is compared
        {&fromOne, 2, -5.0f, GroundBand::none},
        {&keepLow, 1, -5.0f, GroundBand::none},
        {&keepLow, 1, 0.0f, GroundBand::ground},
        {&keepGround, 1, 0.0f, GroundBand::none},
        {&keepGround, 1, -5.0f, GroundBand::low},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& k = cases[i];
        EXPECT_EQ(groundBand(*k.c, k.classByte, k.dz, 1.0f), k.band) << i;
    }
}

TEST(GroundClassification, TargetClassesMustFitTheSixClassBits) {
    const auto terrain = testing::makeSyntheticTerrain(20.0f, 0.5f, 1);
    struct Case {
        std::int32_t ground;
        std::int32_t low;
        bool refused;
    };
    const Case cases[] = {{63, 7, false}, {64, 7, true}, {2, 64, true}, {2, 200, true}};
    for (const Case& k : cases) {
        StoredCloud s(terrain.points, 1);
        GroundClassifier c;
        c.cell_size = 10;
        c.cls_to_ground = k.ground;
        c.cls_to_low = k.low;
        if (k.refused) {
            EXPECT_THROW(classifyGroundPoints(c, s.cloud.get(), ProgressCallback()),
                         std::runtime_error);
            EXPECT_TRUE(c.positions.empty());  // refused before anything is read
            for (const auto& record : s.leafClasses()) {
                EXPECT_EQ(record.second, 1);
            }
        } else {
            classifyGroundPoints(c, s.cloud.get(), ProgressCallback());
            EXPECT_GT(s.cloud->classCounts()[63], 0u);
        }
    }
}

TEST(GroundClassification, MissingCloudOrChunkAndNarrowClouds) {
    GroundClassifier c;
    EXPECT_THROW(classifyGroundPoints(c, nullptr, ProgressCallback()), std::runtime_error);
    DenseCloud orphan;
    try {
        classifyGroundPoints(c, &orphan, ProgressCallback());
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Null chunk");
    }
    // A cloud narrower than one cell (a line of points along x): classified, no division by 0.
    std::vector<vector3<float>> line;
    for (int i = 0; i < 200; ++i) {
        line.push_back({float(i) * 0.1f, 5.0f, 1.0f});
    }
    StoredCloud s(line, 1);
    c.cell_size = 50;
    classifyGroundPoints(c, s.cloud.get(), ProgressCallback());
    for (const auto& record : s.leafClasses()) {
        EXPECT_EQ(record.second, 2);
    }
}

}  // namespace ground_classification_test
}  // namespace orb
