#include "dense/building/ground_classification.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "dense/building/testing/pcd_reader.h"
#include "dense/building/testing/synthetic_terrain.h"
#include "dense/building/transform_helpers.h"
#include "dense/storage/dense_cloud.h"
#include "dense/storage/dense_points.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/region.h"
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
                std::size_t removedEvery = 0, double step = kStep) {
        addTile(points, cls, removedEvery, step);
        frame->setDenseCloud(cloud);
    }
    // A cloud of one tile per point set.
    explicit StoredCloud(const std::vector<std::vector<vector3<float>>>& tiles) {
        for (const auto& points : tiles) {
            addTile(points, 1, 0, kStep);
        }
        frame->setDenseCloud(cloud);
    }

    void addTile(const std::vector<vector3<float>>& points, std::uint8_t cls,
                 std::size_t removedEvery, double step) {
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
        octree->init(box, step);
        octree->build(block, true);
        auto tile = std::make_shared<DenseCloud::Tile>();
        tile->points = octree;
        cloud->addTile(tile);
    }

    // Class byte of every leaf point of every tile, by its restored position.
    std::vector<std::pair<V3, std::uint8_t>> leafClasses() const {
        std::vector<std::pair<V3, std::uint8_t>> out;
        for (const auto& tile : cloud->tiles()) {
            const DensePoints& pts = *tile->points;
            const DenseTree::Index index = octreeIndex(pts);
            for (const auto& c : DenseTree::nodesAtDepth(index, pts.levels - 1)) {
                for (std::uint64_t i = 0; i < pts.pointCount[std::size_t(c.node)]; ++i) {
                    const auto& p = pts.points[pts.firstPoint[std::size_t(c.node)] + i];
                    out.push_back({DenseTree::pointPosition(c, p), p.classByte});
                }
            }
        }
        return out;
    }
};

// The class byte of the leaf record at each source point (the last record within a quantisation
// step; -1 when none), and whether a removed record was among those within the step.
struct SourceClass {
    int cls = -1;
    bool sawRemoved = false;
};
std::vector<SourceClass> classesAtSources(const StoredCloud& s,
                                          const std::vector<vector3<float>>& points) {
    // Leaf records by 0.1-cell; a source point's record is the one within a step of it.
    std::map<std::tuple<long, long, long>, std::vector<std::pair<V3, std::uint8_t>>> cells;
    const auto cellOf = [](const V3& p) {
        return std::make_tuple(std::lround(std::floor(p.x * 10)), std::lround(std::floor(p.y * 10)),
                               std::lround(std::floor(p.z * 10)));
    };
    for (const auto& record : s.leafClasses()) {
        cells[cellOf(record.first)].push_back(record);
    }
    std::vector<SourceClass> out(points.size());
    for (std::size_t i = 0; i < points.size(); ++i) {
        const V3 q(points[i].x, points[i].y, points[i].z);
        const auto [x, y, z] = cellOf(q);
        for (long a = -1; a <= 1; ++a) {
            for (long b = -1; b <= 1; ++b) {
                for (long d = -1; d <= 1; ++d) {
                    const auto it = cells.find({x + a, y + b, z + d});
                    for (std::size_t k = 0; it != cells.end() && k < it->second.size(); ++k) {
                        if ((it->second[k].first - q).norm() <= kStep) {
                            out[i].cls = it->second[k].second;
                            out[i].sawRemoved = out[i].sawRemoved || out[i].cls == 0x81;
                        }
                    }
                }
            }
        }
    }
    return out;
}

// Ground precision and recall over the points counted.
struct GroundScore {
    std::uint64_t tp = 0, fp = 0, fn = 0;
    void add(bool classifiedGround, bool trulyGround) {
        tp += classifiedGround && trulyGround;
        fp += classifiedGround && !trulyGround;
        fn += !classifiedGround && trulyGround;
    }
    double precision() const { return double(tp) / double(tp + fp); }
    double recall() const { return double(tp) / double(tp + fn); }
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

    const auto found = classesAtSources(s, terrain.points);
    GroundScore score;
    for (std::size_t i = 0; i < terrain.points.size(); ++i) {
        const auto& p = terrain.points[i];
        // Wall feet and trunks within the band above the ground are ground by the band's
        // definition; they are left out of the count.
        if (!terrain.isGround[i] &&
            p.z - testing::SyntheticTerrain::groundHeight(p.x, p.y) < 1.25f) {
            continue;
        }
        ASSERT_GE(found[i].cls, 0) << "no leaf record for " << p.x << "," << p.y << "," << p.z;
        if (i % 50 == 0) {
            // (Wall corners share positions: the removed record is among the matches.)
            EXPECT_TRUE(found[i].sawRemoved) << "a removed point keeps its class byte";
            continue;
        }
        score.add(found[i].cls == 2, terrain.isGround[i] != 0);
    }
    ASSERT_GT(score.tp, 5000u);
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
    // First run: 12400 ground points, none missed, none wrong.
    EXPECT_GT(score.precision(), 0.999);
    EXPECT_GT(score.recall(), 0.999);
}

// A cloud of two tiles (the terrain cut at x = 30): the ground of both is found, from one
// surface over every tile, and one undo takes the whole classification back.
TEST(GroundClassification, ClassifiesEveryTileAsOneUndoableEdit) {
    const auto terrain = testing::makeSyntheticTerrain(60.0f, 0.5f, 5);
    std::vector<std::vector<vector3<float>>> halves(2);
    for (const auto& p : terrain.points) {
        halves[p.x < 30.0f ? 0 : 1].push_back(p);
    }
    StoredCloud s(halves);
    ASSERT_EQ(s.cloud->tiles().size(), 2u);
    s.cloud->updateStatistics(ProgressCallback());
    const auto countsBefore = s.cloud->classCounts();
    const auto recordsBefore = s.leafClasses();
    GroundClassifier c;
    c.cell_size = 25;
    classifyGroundPoints(c, s.cloud.get(), ProgressCallback());

    const auto found = classesAtSources(s, terrain.points);
    GroundScore score[2];
    for (std::size_t i = 0; i < terrain.points.size(); ++i) {
        const auto& p = terrain.points[i];
        if (!terrain.isGround[i] &&
            p.z - testing::SyntheticTerrain::groundHeight(p.x, p.y) < 1.25f) {
            continue;
        }
        ASSERT_GE(found[i].cls, 0);
        score[p.x < 30.0f ? 0 : 1].add(found[i].cls == 2, terrain.isGround[i] != 0);
    }
    for (int t = 0; t < 2; ++t) {
        EXPECT_GT(score[t].tp, 2500u) << t;
        EXPECT_GT(score[t].precision(), 0.999) << t;
        EXPECT_GT(score[t].recall(), 0.999) << t;
    }
    // The statistics count both tiles' ground (wall feet in the band included).
    EXPECT_GE(s.cloud->classCounts()[2], score[0].tp + score[1].tp);

    ASSERT_TRUE(s.cloud->canUndo());
    s.cloud->undo(ProgressCallback());
    EXPECT_EQ(s.leafClasses(), recordsBefore);
    EXPECT_EQ(s.cloud->classCounts(), countsBefore);
    s.cloud->redo(ProgressCallback());
    EXPECT_EQ(classesAtSources(s, terrain.points)[0].cls, found[0].cls);
}

// The counts logged are of the cloud's points: a point on a triangle edge or corner, and an
// inner node's copy of a leaf, are counted once (a 45,678-point cloud once logged 72003).
TEST(GroundClassification, LogsEachClassifiedLeafPointOnce) {
    const auto terrain = testing::makeSyntheticTerrain(30.0f, 0.5f, 3);
    StoredCloud s(terrain.points, 1, 50);
    GroundClassifier c;
    c.cell_size = 10;
    ::orb::testing::LogCapture log;
    classifyGroundPoints(c, s.cloud.get(), ProgressCallback());
    std::uint64_t ground = 0, low = 0, leaves = 0;
    for (const auto& record : s.leafClasses()) {
        ground += record.second == 2;
        low += record.second == 7;
        leaves += (record.second & DenseTree::kRemovedBit) == 0;
    }
    ASSERT_GT(ground, 1000u);
    ASSERT_LT(ground, leaves);
    const auto logged = [&](const std::string& what) -> std::int64_t {
        const std::string text = log.out();
        const std::size_t end = text.find(" " + what + " points\n");
        if (end == std::string::npos) {
            return 0;
        }
        const std::size_t start = text.rfind("classified ", end);
        return std::stoll(text.substr(start + 11, end - start - 11));
    };
    EXPECT_EQ(logged("ground"), std::int64_t(ground)) << log.out();
    EXPECT_EQ(logged("low"), std::int64_t(low)) << log.out();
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

TEST(GroundClassification, FindsTheGroundOfANoisyTerrain) {
    // Heights off by 5 cm (one sigma); a band of 30 cm (six sigma) holds the noisy ground.
    const auto terrain = testing::makeSyntheticTerrain(60.0f, 0.5f, 7, 0.05f);
    StoredCloud s(terrain.points, 1);
    GroundClassifier c;
    c.cell_size = 25;
    c.max_distance = 0.3;
    classifyGroundPoints(c, s.cloud.get(), ProgressCallback());
    const auto found = classesAtSources(s, terrain.points);
    GroundScore score;
    for (std::size_t i = 0; i < terrain.points.size(); ++i) {
        const auto& p = terrain.points[i];
        ASSERT_GE(found[i].cls, 0) << "no leaf record for " << p.x << "," << p.y << "," << p.z;
        // Object points less than the band and three sigmas above the ground (wall feet,
        // trunks) are ground by the band's definition: not counted.
        if (terrain.isGround[i] ||
            p.z - testing::SyntheticTerrain::groundHeight(p.x, p.y) > 0.45f) {
            score.add(found[i].cls == 2, terrain.isGround[i] != 0);
        }
    }
    ASSERT_GT(score.tp, 5000u);
    // First run: 12402 ground samples all ground, no object point counted ground.
    EXPECT_GT(score.precision(), 0.999) << score.fp;
    EXPECT_GT(score.recall(), 0.999) << score.fn;
}

// The table scene of the Point Cloud Library's tutorials: a laser scan (SICK LMS400) of a floor
// with a table and objects on it, in metres, its floor tilted against the scan's axes.
std::string tableScenePath() {
    const char* env = std::getenv("ORB_TESTDATA_DIR");
    return std::string(env && *env ? env : "/var/cache/orbisculp-testdata") +
           "/python3-pcl/usr/share/doc/python3-pcl/examples/pcldata/tutorials/"
           "table_scene_lms400.pcd";
}

// A plane n . p + d = 0 with unit n.
struct Plane {
    V3 n;
    double d = 0;
    double distance(const vector3<float>& p) const { return n.dot(V3(p.x, p.y, p.z)) + d; }
};

// The plane with the most points within `tolerance` among planes through three random points
// (a fixed seed), then fitted by least squares to those points: the dominant plane of a scan.
Plane ransacPlane(const std::vector<vector3<float>>& points, double tolerance, int rounds) {
    std::mt19937 rng(11);
    std::uniform_int_distribution<std::size_t> pick(0, points.size() - 1);
    Plane best;
    std::size_t bestCount = 0;
    for (int r = 0; r < rounds; ++r) {
        const auto& a = points[pick(rng)];
        const auto& b = points[pick(rng)];
        const auto& e = points[pick(rng)];
        const V3 u(b.x - a.x, b.y - a.y, b.z - a.z), v(e.x - a.x, e.y - a.y, e.z - a.z);
        const V3 n = u.cross(v);
        if (n.norm() < 1e-9) {
            continue;
        }
        Plane p{n / n.norm(), 0};
        p.d = -p.n.dot(V3(a.x, a.y, a.z));
        std::size_t count = 0;
        for (std::size_t i = 0; i < points.size(); i += 7) {  // a sample scores a plane
            count += std::fabs(p.distance(points[i])) <= tolerance;
        }
        if (count > bestCount) {
            bestCount = count;
            best = p;
        }
    }
    // Least squares on the inliers: the normal is the eigenvector of the smallest eigenvalue
    // of their covariance, found by inverse power iteration from the sampled normal.
    V3 mean(0, 0, 0);
    std::size_t count = 0;
    for (const auto& q : points) {
        if (std::fabs(best.distance(q)) <= tolerance) {
            mean += V3(q.x, q.y, q.z);
            ++count;
        }
    }
    mean = mean / double(count);
    Matrix3x3 cov;
    for (const auto& q : points) {
        if (std::fabs(best.distance(q)) <= tolerance) {
            const V3 x = V3(q.x, q.y, q.z) - mean;
            for (int i = 0; i < 3; ++i) {
                for (int j = 0; j < 3; ++j) {
                    cov(i, j) += x[i] * x[j];
                }
            }
        }
    }
    Matrix3x3 inv;
    if (inverse3x3(cov, inv) == 0) {
        return best;
    }
    V3 n = best.n;
    for (int k = 0; k < 50; ++k) {
        n = inv * n;
        n = n / n.norm();
    }
    Plane fitted{n.dot(best.n) < 0 ? -n : n, 0};
    fitted.d = -fitted.n.dot(mean);
    return fitted;
}

// A rotation whose third row is `up`: it turns `up` into +z.
Matrix3x3 levelling(const V3& up) {
    const V3 helper = std::fabs(up.x) < 0.9 ? V3(1, 0, 0) : V3(0, 1, 0);
    V3 x = helper - up * helper.dot(up);
    x = x / x.norm();
    const V3 y = up.cross(x);
    Matrix3x3 r;
    for (int j = 0; j < 3; ++j) {
        r(0, j) = x[j];
        r(1, j) = y[j];
        r(2, j) = up[j];
    }
    return r;
}

TEST(GroundClassification, FindsTheFloorOfARealLaserScan) {
    const std::string path = tableScenePath();
    if (!std::filesystem::exists(path)) {
        GTEST_SKIP() << path << " is missing: run scripts/fetch-testdata";
    }
    const auto scan = testing::readPcdFile(path);
    ASSERT_TRUE(scan.ok()) << scan.error;
    ASSERT_EQ(scan.declared, 460400u);
    ASSERT_EQ(scan.points.size() + scan.nonFinite, 460400u);
    // Truth: the floor is the scan's dominant plane, fitted here (RANSAC, 1 cm, then least
    // squares). Points within 1 cm of it are floor; points more than 3 cm above it are not
    // ground; the rim between (table feet, clutter on the floor) is not counted. Up is the side
    // that holds the table.
    Plane floor = ransacPlane(scan.points, 0.01, 300);
    std::size_t above = 0, below = 0;
    for (const auto& p : scan.points) {
        above += floor.distance(p) > 0.03;
        below += floor.distance(p) < -0.03;
    }
    if (below > above) {
        floor = Plane{-floor.n, -floor.d};
    }
    // The chunk transform says where up is, as georeferencing would.
    StoredCloud s(scan.points, 1, 0, 0.001);
    ChunkTransform level;
    level.rotation_ = levelling(floor.n);
    level.hasRotation = level.hasTranslation = level.hasScale = true;
    s.chunk->frameBase()->setTransform(level);

    GroundClassifier c;
    c.cell_size = 0.5;
    c.max_distance = 0.02;
    classifyGroundPoints(c, s.cloud.get(), ProgressCallback());

    GroundScore score;
    for (const auto& [p, cls] : s.leafClasses()) {
        const double h = floor.distance(vector3<float>(float(p.x), float(p.y), float(p.z)));
        if (std::fabs(h) <= 0.01 || h > 0.03) {
            score.add(cls == 2, std::fabs(h) <= 0.01);
        }
    }
    ASSERT_GT(score.tp, 100000u);
    // First run: 274413 floor points all ground, none of the table and its objects.
    EXPECT_GT(score.precision(), 0.999) << score.fp;
    EXPECT_GT(score.recall(), 0.999) << score.fn;
}

}  // namespace ground_classification_test
}  // namespace orb
