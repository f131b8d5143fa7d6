// Selection of dense points by colour and by masks, and the selection code built from the point
// flags: every tile of a cloud takes part, reader errors and cancelling end a pass, progress is
// reported from the caller's thread only.

#include "dense/storage/dense_point_selection.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "camera/calibration.h"
#include "dense/storage/dense_cloud.h"
#include "dense/storage/dense_cloud_selection.h"
#include "dense/storage/dense_reader.h"
#include "dense/storage/testing/dense_cloud_fixture.h"
#include "dense/storage/testing/dense_points_fixture.h"
#include "dense/storage/testing/dense_test_support.h"
#include "document/components/masks.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/photo.h"
#include "document/model/sensor.h"
#include "foundation/exceptions.h"

namespace orb {
namespace dense_point_selection_test {

using Selection = DenseCloudSelection;

const ProgressCallback kQuiet;

DensePoints::InputPoint coloured(float x, float y, float z, std::uint8_t r, std::uint8_t g,
                                 std::uint8_t b, std::uint8_t cls = 1) {
    auto p = testing::inputPoint(x, y, z, cls);
    p.colour[0] = r;
    p.colour[1] = g;
    p.colour[2] = b;
    return p;
}

// An octree over [0, 64]^3 (leaves 2.56 units wide) of the points, as node file bytes.
std::shared_ptr<DenseCloud::Tile> tileOf(const std::vector<DensePoints::InputPoint>& points) {
    DensePoints tree;
    tree.init({0, 0, 0, 64, 64, 64}, 0.01);
    tree.build(points, true);
    return testing::bytesTile(testing::tileBytes(testing::pointsTile(tree)));
}

// Red and blue points spread over the cube, the red ones every third.
std::vector<DensePoints::InputPoint> redAndBlue(unsigned seed) {
    std::vector<DensePoints::InputPoint> points = testing::sampleBlock(600, 64, seed);
    for (std::size_t i = 0; i < points.size(); ++i) {
        const bool red = i % 3 == 0;
        points[i].colour[0] = red ? 200 : 10;
        points[i].colour[1] = 20;
        points[i].colour[2] = red ? 15 : 220;
        points[i].classByte = 1;
    }
    return points;
}

std::shared_ptr<DenseCloud> twoTileCloud() {
    auto cloud = testing::cloudWith(tileOf(redAndBlue(1)));
    cloud->addTile(tileOf(redAndBlue(2)));
    return cloud;
}

// The flags a selection gives the deepest-level points of one tile's tree, per node (removed
// points included), walked as the edits walk.
void collect(DenseReader& reader, const Selection& s, Selection::Iterator& it,
             const DenseTree::NodeCursor& cursor, std::vector<int>& path, DenseNodeFlags& out) {
    if (!it.seek(path)) {
        return;
    }
    const auto& node = reader.index().nodes[static_cast<std::size_t>(cursor.node)];
    bool leaf = true;
    for (int slot = 0; slot < 8; ++slot) {
        leaf = leaf && node.child[slot] < 0;
    }
    if (leaf) {
        DenseTree::NodeData data;
        reader.readNode(cursor, data);
        Selection::Iterator copy = it;
        s.selectPoints(data, copy, out[static_cast<std::size_t>(cursor.node)]);
        return;
    }
    for (int slot = 0; slot < 8; ++slot) {
        if (node.child[slot] >= 0) {
            path.push_back(slot);
            collect(reader, s, it, DenseTree::childCursor(reader.index(), cursor, slot), path, out);
            path.pop_back();
        }
    }
}

DenseNodeFlags selectedByTree(const std::shared_ptr<DenseCloud::Tile>& tile,
                              const std::vector<std::uint8_t>& tree) {
    DenseReader reader;
    reader.openTile(tile);
    Selection s;
    s.reset(reader);
    s.tree = tree;
    DenseNodeFlags out(reader.index().nodes.size());
    if (tree.empty()) {
        return out;
    }
    Selection::Iterator it(s);
    std::vector<int> path;
    collect(reader, s, it, reader.nodeCube(0), path, out);
    return out;
}

bool isLeaf(const DenseTree::Index& index, std::size_t n) {
    for (std::int32_t c : index.nodes[n].child) {
        if (c >= 0) {
            return false;
        }
    }
    return true;
}

TEST(DensePointSelection, RgbToHlsGivesTheTableValues) {
    struct Case {
        int r, g, b, h, s, l;
    };
    const Case kCases[] = {
        {255, 0, 0, 0, 240, 120},     {0, 255, 0, 80, 240, 120},    {0, 0, 255, 160, 240, 120},
        {255, 255, 0, 40, 240, 120},  {0, 255, 255, 120, 240, 120}, {255, 0, 255, 200, 240, 120},
        {200, 100, 50, 13, 144, 118}, {128, 128, 128, 120, 0, 120}, {255, 255, 255, 120, 0, 240},
        {0, 0, 0, 120, 0, 0},
    };
    for (const Case& c : kCases) {
        const HlsColour hls = rgbToHls(std::uint8_t(c.r), std::uint8_t(c.g), std::uint8_t(c.b));
        EXPECT_EQ(hls.hue, c.h) << c.r << "," << c.g << "," << c.b;
        EXPECT_EQ(hls.saturation, c.s) << c.r << "," << c.g << "," << c.b;
        EXPECT_EQ(hls.lightness, c.l) << c.r << "," << c.g << "," << c.b;
    }
}

// Each rule with a colour just inside and one just outside the tolerance.
TEST(DensePointSelection, ColourMatchesWithinTheToleranceOfEveryChosenChannel) {
    struct Case {
        const char* name;
        std::uint32_t target;
        int channels;
        int tolerance;
        int r, g, b;
        bool matches;
    };
    const std::uint32_t grey = 100 | (100 << 8) | (100 << 16);
    const Case kCases[] = {
        {"largest difference 10", grey, 7, 10, 110, 95, 100, true},
        {"red 11 off", grey, 7, 10, 111, 100, 100, false},
        {"blue 11 below", grey, 7, 10, 100, 100, 89, false},
        {"blue off but not compared", grey, 3, 10, 100, 100, 0, true},
        {"hue does not wrap", 255u | (10u << 16), 16, 10, 255, 0, 0, false},
        {"hue within", 255u | (10u << 16), 16, 238, 255, 0, 0, true},
        {"no channel matches all", grey, 0, 0, 0, 255, 0, true},
        {"lightness 10 off", grey, 64, 10, 110, 110, 110, true},
        {"lightness 11 off", grey, 64, 10, 112, 112, 112, false},
        {"bits above the colour ignored", grey | 0xFF000000u, 7, 0, 100, 100, 100, true},
        {"negative tolerance matches nothing", grey, 7, -1, 100, 100, 100, false},
    };
    for (const Case& c : kCases) {
        DenseColourSelection s;
        s.colour = c.target;
        s.channels = c.channels;
        s.tolerance = c.tolerance;
        EXPECT_EQ(s.matches(std::uint8_t(c.r), std::uint8_t(c.g), std::uint8_t(c.b)), c.matches)
            << c.name;
    }
}

// Every tile is flagged and encoded: the selection read back through DenseCloudSelection holds
// exactly the matching points of each tile.
TEST(DensePointSelection, ColourSelectsTheMatchingPointsOfEveryTile) {
    const auto cloud = twoTileCloud();
    DensePointFlags flags = sizeDensePointFlags(cloud, kQuiet);
    ASSERT_EQ(flags.size(), 2u);
    DenseColourSelection red;
    red.colour = 200 | (20 << 8) | (15 << 16);
    red.tolerance = 10;
    flagDensePointsByColour(cloud, red, flags, kQuiet);
    const auto selection = denseSelectionFromFlags(cloud, flags);
    ASSERT_NE(selection, nullptr);
    ASSERT_EQ(selection->laterTiles.size(), 1u);
    for (std::size_t t = 0; t < 2; ++t) {
        const auto& tile = cloud->tiles()[t];
        DenseNodeFlags got =
            selectedByTree(tile, t == 0 ? selection->tree : selection->laterTiles[0]);
        DenseReader reader;
        reader.openTile(tile);
        std::size_t selected = 0;
        std::size_t leafPoints = 0;
        for (std::size_t n = 0; n < reader.index().nodes.size(); ++n) {
            DenseTree::NodeData data;
            reader.readNode(reader.nodeCube(std::int32_t(n)), data);
            // The method's flags: exactly the red points, inner nodes included.
            ASSERT_EQ(flags[t][n].size(), data.count);
            for (std::uint64_t i = 0; i < data.count; ++i) {
                EXPECT_EQ(flags[t][n][i] != 0, data.points[i].colour[0] == 200) << t << " " << n;
            }
            if (!isLeaf(reader.index(), n)) {
                continue;
            }
            // A node outside the selection gets no flags at all.
            if (got[n].empty()) {
                got[n].assign(data.count, 0);
            }
            ASSERT_EQ(got[n].size(), data.count) << t << " " << n;
            for (std::uint64_t i = 0; i < data.count; ++i) {
                EXPECT_EQ(got[n][i] != 0, data.points[i].colour[0] == 200) << t << " " << n;
                selected += got[n][i] != 0 ? 1 : 0;
                ++leafPoints;
            }
        }
        EXPECT_GT(selected, 100u) << t;
        EXPECT_LT(selected, leafPoints) << t;
    }
}

TEST(DensePointSelection, NothingMatchedGivesNoSelection) {
    const auto cloud = twoTileCloud();
    DensePointFlags flags = sizeDensePointFlags(cloud, kQuiet);
    DenseColourSelection green;
    green.colour = 255 << 8;
    flagDensePointsByColour(cloud, green, flags, kQuiet);
    EXPECT_EQ(denseSelectionFromFlags(cloud, flags), nullptr);
}

TEST(DensePointSelection, OnlyTheSecondTileSelectedLeavesTheFirstTreeEmpty) {
    auto cloud = testing::cloudWith(tileOf({coloured(1, 1, 1, 0, 0, 0)}));
    cloud->addTile(tileOf({coloured(5, 5, 5, 9, 9, 9)}));
    DensePointFlags flags = sizeDensePointFlags(cloud, kQuiet);
    DenseColourSelection s;
    s.colour = 9 | (9 << 8) | (9 << 16);
    s.tolerance = 0;
    flagDensePointsByColour(cloud, s, flags, kQuiet);
    const auto selection = denseSelectionFromFlags(cloud, flags);
    ASSERT_NE(selection, nullptr);
    EXPECT_TRUE(selection->tree.empty());
    ASSERT_EQ(selection->laterTiles.size(), 1u);
    EXPECT_EQ(selection->laterTiles[0], std::vector<std::uint8_t>{0});
}

// A failed node read inside a worker ends the pass with the reader's error instead of leaving
// that node unselected.
TEST(DensePointSelection, AReaderErrorInAWorkerFailsTheSelection) {
    const auto cloud = twoTileCloud();
    DensePointFlags flags = sizeDensePointFlags(cloud, kQuiet);
    // Damage the head of the last node's record of the second tile.
    DenseReader reader;
    reader.openTile(cloud->tiles()[1]);
    const DenseTree::Index& index = reader.index();
    ASSERT_FALSE(index.offsets.empty());
    const std::uint64_t offset = index.offsets.back();
    std::string& bytes = cloud->tiles()[1]->data;
    ASSERT_LT(offset + 4, bytes.size());
    for (int k = 0; k < 4; ++k) {
        bytes[offset + std::uint64_t(k)] = char(0xEE);
    }
    DenseColourSelection any;
    any.channels = 0;
    try {
        flagDensePointsByColour(cloud, any, flags, kQuiet);
        ADD_FAILURE() << "nothing thrown";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("Can't read dense cloud"), std::string::npos)
            << e.what();
    }
}

// Progress is reported on the caller's thread, never from a worker and never while a lock of
// the selection is held: a callback that waits for another thread to take the same lock does
// not deadlock, and cancelling ends the pass.
class ThreadRecorder : public ProgressCallback {
  public:
    explicit ThreadRecorder(int abortAt = -1) : abortAt_(abortAt) {}
    void setProgress(double) const override {
        std::lock_guard<std::mutex> lock(mutex_);
        threads_.insert(std::this_thread::get_id());
        if (abortAt_ >= 0 && ++calls_ > abortAt_) {
            throw aborted();
        }
    }
    std::set<std::thread::id> threads() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return threads_;
    }

  private:
    int abortAt_;
    mutable int calls_ = 0;
    mutable std::mutex mutex_;
    mutable std::set<std::thread::id> threads_;
};

TEST(DensePointSelection, ProgressComesFromTheCallersThreadAndCancelStops) {
    // Enough nodes for several batches.
    auto cloud = testing::cloudWith(tileOf(testing::sampleBlock(20000, 64, 3)));
    cloud->addTile(tileOf(testing::sampleBlock(20000, 64, 4)));
    DensePointFlags flags = sizeDensePointFlags(cloud, kQuiet);
    ThreadRecorder recorder;
    DenseColourSelection any;
    any.channels = 0;
    flagDensePointsByColour(cloud, any, flags, recorder);
    EXPECT_EQ(recorder.threads(), std::set<std::thread::id>{std::this_thread::get_id()});

    ThreadRecorder cancelling(1);
    EXPECT_THROW(flagDensePointsByColour(cloud, any, flags, cancelling), aborted);
}

// --- The selection code of single leaves ---

// A cloud whose root is its only node: positions 0.5 + q on [0, 256]^3 give position bytes q.
struct LeafCase {
    const char* name;
    std::vector<DensePoints::InputPoint> points;
    std::vector<std::uint8_t> flags;  // in the points' stored order (checked by position)
    std::vector<std::uint8_t> code;
};

std::vector<std::uint8_t> leafCode(const std::vector<DensePoints::InputPoint>& points,
                                   const std::vector<std::uint8_t>& flagByX) {
    DensePoints tree;
    tree.init({0, 0, 0, 256, 256, 256}, 1.0);
    tree.build(points, true);
    const auto cloud = testing::cloudWith(testing::pointsTile(tree));
    DenseReader reader;
    reader.open(cloud);
    EXPECT_EQ(reader.index().nodes.size(), 1u);
    DenseTree::NodeData data;
    reader.readNode(reader.nodeCube(0), data);
    DenseNodeFlags flags(1);
    // Flags by the point's x byte through the table: stored order may differ from input order.
    for (std::uint64_t i = 0; i < data.count; ++i) {
        flags[0].push_back(flagByX[data.points[i].position[0]]);
    }
    std::vector<std::uint8_t> code;
    (void)appendDenseSelectionCode(reader, 0, flags, code);
    return code;
}

TEST(DensePointSelection, LeafCodesFollowTheVirtualLevels) {
    const auto p = [](float x, float y, float z, bool removed = false) {
        return testing::inputPoint(x + 0.5f, y + 0.5f, z + 0.5f, removed ? 0x81 : 1);
    };
    struct Case {
        const char* name;
        std::vector<DensePoints::InputPoint> points;
        std::vector<int> flaggedX;
        std::vector<std::uint8_t> code;
    };
    const std::vector<std::uint8_t> eightOnes = {1, 1, 1, 1, 1, 1, 1, 1, 0};
    const Case kCases[] = {
        {"all flagged", {p(3, 4, 5), p(200, 9, 9)}, {3, 200}, {0}},
        {"far apart: octant 0", {p(0, 0, 0), p(255, 255, 255)}, {0}, {1, 0}},
        {"neighbours: the single cell", {p(0, 0, 0), p(1, 0, 0)}, {0}, eightOnes},
        {"unflagged removed: whole", {p(0, 0, 0), p(1, 0, 0, true)}, {0}, {0}},
        {"nothing flagged", {p(0, 0, 0), p(1, 0, 0)}, {}, {}},
        // Two flagged points in one octant far from the unflagged one: one cube.
        {"one cube for two", {p(2, 0, 0), p(3, 1, 0), p(255, 255, 255)}, {2, 3}, {1, 0}},
        // Octants 0 and 1 flagged, octant 7 not: two cubes under one mask byte.
        {"two octants", {p(0, 0, 0), p(128, 0, 0), p(255, 255, 255)}, {0, 128}, {3, 0, 0}},
    };
    for (const Case& c : kCases) {
        std::vector<std::uint8_t> byX(256, 0);
        for (int x : c.flaggedX) {
            byX[std::size_t(x)] = 1;
        }
        EXPECT_EQ(leafCode(c.points, byX), c.code) << c.name;
    }
}

TEST(DensePointSelection, FlagsOfTheWrongLengthAddNothing) {
    DensePoints tree;
    tree.init({0, 0, 0, 256, 256, 256}, 1.0);
    tree.build({testing::inputPoint(1, 1, 1), testing::inputPoint(9, 9, 9)}, true);
    const auto cloud = testing::cloudWith(testing::pointsTile(tree));
    DenseReader reader;
    reader.open(cloud);
    DenseNodeFlags flags(1, std::vector<std::uint8_t>{1});
    std::vector<std::uint8_t> code;
    EXPECT_FALSE(appendDenseSelectionCode(reader, 0, flags, code));
    EXPECT_TRUE(code.empty());
}

// Inner nodes: a node whose selected children are all wholly selected collapses to 0.
TEST(DensePointSelection, WhollySelectedChildrenCollapse) {
    const auto cloud = twoTileCloud();
    DensePointFlags flags = sizeDensePointFlags(cloud, kQuiet);
    DenseColourSelection any;
    any.channels = 0;
    flagDensePointsByColour(cloud, any, flags, kQuiet);
    const auto selection = denseSelectionFromFlags(cloud, flags);
    ASSERT_NE(selection, nullptr);
    EXPECT_EQ(selection->tree, std::vector<std::uint8_t>{0});
    ASSERT_EQ(selection->laterTiles.size(), 1u);
    EXPECT_EQ(selection->laterTiles[0], std::vector<std::uint8_t>{0});
}

// The whole selection: an unknown method and a selection of nothing are refused, the masks
// method needs a frame, and the result selects what the method flagged.
TEST(DensePointSelection, TheWholeSelectionRefusesWhatItCannotSelect) {
    const auto cloud = twoTileCloud();
    DensePointSelectionRequest request;
    request.method = 2;
    EXPECT_EQ(
        testing::thrownMessage([&] { (void)selectDensePoints(cloud, nullptr, request, kQuiet); }),
        "Unsupported method");
    request.method = int(DenseSelectionMethod::masks);
    EXPECT_EQ(
        testing::thrownMessage([&] { (void)selectDensePoints(cloud, nullptr, request, kQuiet); }),
        "Null frame");
    request.method = int(DenseSelectionMethod::colour);
    request.colour.colour = 255 << 8;  // green: no point
    EXPECT_EQ(
        testing::thrownMessage([&] { (void)selectDensePoints(cloud, nullptr, request, kQuiet); }),
        "Can't append selection");
    request.colour.channels = 0;  // every point
    const auto all = selectDensePoints(cloud, nullptr, request, kQuiet);
    ASSERT_NE(all, nullptr);
    EXPECT_EQ(all->tree, std::vector<std::uint8_t>{0});
    EXPECT_EQ(cloud->selection(), nullptr);  // installing it is the caller's
}

// --- Masks ---

constexpr int kMaskSize = 256;

// A frame camera at the origin looking along +z (f = 100 pixels), its mask 0 in the left half.
struct MaskScene {
    std::shared_ptr<Chunk> chunk = Chunk::create();
    std::shared_ptr<Frame> frame = chunk->addFrame();
    std::shared_ptr<Camera> camera;

    MaskScene() {
        auto sensor = chunk->addSensor();
        Calibration calibration;
        calibration.type = Calibration::frame;
        calibration.width = kMaskSize;
        calibration.height = kMaskSize;
        calibration.f = 100;
        sensor->setSize(kMaskSize, kMaskSize, 0);
        sensor->setCalibration(calibration, 0);
        auto base = chunk->addCamera();
        base->setSensor(sensor);
        base->setTransform(Matrix4x4::identity());
        camera = frame->cameraByKey(base->key);
        auto photo = Photo::create();
        typed_image<unsigned char> pixels(8, 8, 1);
        std::memset(pixels.data, 0, 64);
        EXPECT_TRUE(photo->setImage(pixels));
        camera->setPhoto(photo, 0);
        frame->setMasks(std::make_shared<Masks>());
        typed_image<unsigned char> maskImage(kMaskSize, kMaskSize, 1);
        for (int y = 0; y < kMaskSize; ++y) {
            for (int x = 0; x < kMaskSize; ++x) {
                maskImage.data[y * maskImage.stride + std::size_t(x)] = x < kMaskSize / 2 ? 0 : 255;
            }
        }
        auto mask = std::make_shared<Mask>();
        mask->setImage(maskImage);
        camera->setMask(mask, 0);
    }
    std::uint32_t key() const { return camera->base()->key; }
};

// Points at depth 10 around x = 32 (the cloud is shifted so that the cloud's x 32 is the
// camera's x 0): pixel u = 128 + 10 (x - 32). Point ids in the red byte.
std::shared_ptr<DenseCloud> maskCloud(const std::vector<std::pair<float, std::uint8_t>>& xs) {
    std::vector<DensePoints::InputPoint> points;
    for (const auto& [x, id] : xs) {
        auto p = coloured(x, 32, 42, id, 0, 0);
        p.normal[2] = -1;  // facing the camera
        points.push_back(p);
    }
    auto cloud = testing::cloudWith(tileOf(points));
    Matrix4x4 shift = Matrix4x4::identity();
    shift(0, 3) = -32;
    shift(1, 3) = -32;
    shift(2, 3) = -32;
    cloud->setTransform(shift);
    return cloud;
}

std::set<int> flaggedIds(const std::shared_ptr<DenseCloud>& cloud, const DensePointFlags& flags) {
    std::set<int> ids;
    for (std::size_t t = 0; t < cloud->tiles().size(); ++t) {
        DenseReader reader;
        reader.openTile(cloud->tiles()[t]);
        for (std::size_t n = 0; n < reader.index().nodes.size(); ++n) {
            if (!isLeaf(reader.index(), n)) {
                continue;
            }
            DenseTree::NodeData data;
            reader.readNode(reader.nodeCube(std::int32_t(n)), data);
            for (std::uint64_t i = 0; i < data.count; ++i) {
                if (flags[t][n][i] != 0) {
                    ids.insert(data.points[i].colour[0]);
                }
            }
        }
    }
    return ids;
}

// Softness 0: a point is flagged exactly when it lands on a 0 pixel; the mask edge lies at u =
// 128, which x = 32 reaches (quantisation moves a point by at most 0.01 units, 0.1 pixel).
TEST(DensePointSelection, MasksFlagPointsJustInsideTheMaskedOutHalf) {
    MaskScene scene;
    const auto cloud = maskCloud({{31.7f, 1}, {32.3f, 2}, {20.0f, 3}, {44.0f, 4}});
    DensePointFlags flags = sizeDensePointFlags(cloud, kQuiet);
    DenseMaskSelection masks;
    masks.cameras = {scene.key(), scene.key() + 100};  // a key without a camera adds nothing
    masks.softness = 0;
    flagDensePointsByMasks(cloud, *scene.frame, masks, flags, kQuiet);
    EXPECT_EQ(flaggedIds(cloud, flags), (std::set<int>{1, 3}));
}

// The shifted copy (softness pixels against the normal) must land on a 0 pixel too: a normal
// pointing to +x moves the copy left, one pointing to -x moves it right, across the edge.
TEST(DensePointSelection, SoftnessMovesTheTestedCopyAgainstTheNormal) {
    MaskScene scene;
    std::vector<DensePoints::InputPoint> points;
    for (const auto& [id, nx] : std::vector<std::pair<int, float>>{{1, 1.0f}, {2, -1.0f}}) {
        auto p = coloured(31.7f, 32, 42, std::uint8_t(id), 0, 0);  // 3 pixels left of the edge
        p.normal[0] = nx;
        points.push_back(p);
    }
    auto cloud = testing::cloudWith(tileOf(points));
    Matrix4x4 shift = Matrix4x4::identity();
    shift(0, 3) = shift(1, 3) = shift(2, 3) = -32;
    cloud->setTransform(shift);
    DensePointFlags flags = sizeDensePointFlags(cloud, kQuiet);
    DenseMaskSelection masks;
    masks.cameras = {scene.key()};
    masks.softness = 4;  // 4 pixels: the copy of point 2 crosses to the unmasked half
    flagDensePointsByMasks(cloud, *scene.frame, masks, flags, kQuiet);
    EXPECT_EQ(flaggedIds(cloud, flags), (std::set<int>{1}));
}

TEST(DensePointSelection, PointsBehindAFrameCameraAreNeverFlagged) {
    MaskScene scene;
    // Point 5 lies behind the camera; mirrored through it, it would land on the masked half.
    std::vector<DensePoints::InputPoint> points = {coloured(33.0f, 32, 22, 5, 0, 0),
                                                   coloured(31.0f, 32, 42, 6, 0, 0)};
    auto cloud = testing::cloudWith(tileOf(points));
    Matrix4x4 shift = Matrix4x4::identity();
    shift(0, 3) = shift(1, 3) = shift(2, 3) = -32;
    cloud->setTransform(shift);
    DensePointFlags flags = sizeDensePointFlags(cloud, kQuiet);
    DenseMaskSelection masks;
    masks.cameras = {scene.key()};
    masks.softness = 0;
    flagDensePointsByMasks(cloud, *scene.frame, masks, flags, kQuiet);
    EXPECT_EQ(flaggedIds(cloud, flags), (std::set<int>{6}));
}

}  // namespace dense_point_selection_test
}  // namespace orb
