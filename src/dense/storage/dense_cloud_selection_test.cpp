#include "dense/storage/dense_cloud_selection.h"

#include <gtest/gtest.h>

#include <set>

#include "dense/storage/dense_reader.h"
#include "dense/storage/testing/dense_cloud_fixture.h"
#include "dense/storage/testing/dense_points_fixture.h"

namespace orb {
namespace dense_cloud_selection_test {

using Selection = DenseCloudSelection;

// An orthographic view from above (camera at z = 10 looking down) whose window shows the world
// square [0, 64]^2 at `scale` pixels per unit: window x = scale * world x, likewise y.
RenderView topView(double scale) {
    RenderView view;
    view.width = static_cast<int>(64 * scale);
    view.height = static_cast<int>(64 * scale);
    view.pose(2, 3) = 10;
    view.left = 0;
    view.right = 64;
    view.bottom = 0;
    view.top = 64;
    view.nearPlane = 0.1;
    view.farPlane = 100;
    view.perspective = false;
    return view;
}

// A point at (x, y, 0.5) whose colour holds its id.
DensePoints::InputPoint tagged(float x, float y, std::uint8_t id) {
    auto p = testing::inputPoint(x, y, 0.5f);
    p.colour[0] = id;
    return p;
}

// A cloud over [0, 64]^3 of the given points, leaves 2.56 units wide.
std::shared_ptr<DenseCloud> cloudOf(const std::vector<DensePoints::InputPoint>& points) {
    DensePoints tree;
    tree.init({0, 0, 0, 64, 64, 64}, 0.01);
    tree.build(points, true);
    return testing::cloudWith(testing::pointsTile(tree));
}

void collect(DenseReader& reader, const Selection& s, Selection::Iterator& it,
             const DenseTree::NodeCursor& cursor, std::vector<int>& path, std::set<int>& ids) {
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
        std::vector<std::uint8_t> flags;
        Selection::Iterator copy = it;
        s.selectPoints(data, copy, flags);
        for (std::uint64_t i = 0; i < data.count; ++i) {
            if (flags[i] && !data.points[i].isRemoved()) {
                ids.insert(data.points[i].colour[0]);
            }
        }
        return;
    }
    for (int slot = 0; slot < 8; ++slot) {
        if (node.child[slot] >= 0) {
            path.push_back(slot);
            collect(reader, s, it, DenseTree::childCursor(reader.index(), cursor, slot), path, ids);
            path.pop_back();
        }
    }
}

// The ids of the deepest-level points the selection holds, walked as the edits walk.
std::set<int> selectedIds(const std::shared_ptr<DenseCloud>& cloud, const Selection& s) {
    DenseReader reader;
    reader.open(cloud);
    Selection::Iterator it(s);
    std::vector<int> path;
    std::set<int> ids;
    collect(reader, s, it, reader.nodeCube(0), path, ids);
    return ids;
}

// Each shape is tested with points 0.1 unit (10 pixels) inside and outside each of its edges.
TEST(DenseCloudSelection, RectangleTakesPointsJustInsideItsEdgesOnly) {
    const auto cloud = cloudOf({tagged(10.1f, 20, 1), tagged(9.9f, 20, 2), tagged(29.9f, 20, 3),
                                tagged(30.1f, 20, 4), tagged(20, 10.1f, 5), tagged(20, 9.9f, 6),
                                tagged(20, 29.9f, 7), tagged(20, 30.1f, 8), tagged(50, 50, 9)});
    DenseReader reader;
    reader.open(cloud);
    Selection s;
    // Corners given in either order.
    ASSERT_TRUE(s.selectRectangle(reader, topView(100), {3000, 1000}, {1000, 3000}));
    EXPECT_EQ(selectedIds(cloud, s), (std::set<int>{1, 3, 5, 7}));
}

TEST(DenseCloudSelection, CircleTakesPointsJustInsideItsRadiusOnly) {
    const float d = 7.0710678f;  // 10 / sqrt(2): on the diagonal at radius 10
    const auto cloud = cloudOf({tagged(41.9f, 32, 1), tagged(42.1f, 32, 2), tagged(32, 22.1f, 3),
                                tagged(32, 21.9f, 4), tagged(32 + d - 0.08f, 32 + d - 0.08f, 5),
                                tagged(32 + d + 0.08f, 32 + d + 0.08f, 6), tagged(32, 32, 7)});
    DenseReader reader;
    reader.open(cloud);
    Selection s;
    ASSERT_TRUE(s.selectCircle(reader, topView(100), {3200, 3200}, 1000));
    EXPECT_EQ(selectedIds(cloud, s), (std::set<int>{1, 3, 5, 7}));
}

TEST(DenseCloudSelection, FreeFormMaskFollowsItsNonConvexOutline) {
    // An L: [10, 30] x [10, 20] and [10, 20] x [20, 30] at 10 pixels per unit; points 0.5 unit
    // (5 pixels) from the edges, one in the notch.
    typed_image<unsigned char> mask(640, 640, 1);
    for (std::size_t v = 0; v < 640; ++v) {
        for (std::size_t u = 0; u < 640; ++u) {
            const bool low = u >= 100 && u < 300 && v >= 100 && v < 200;
            const bool left = u >= 100 && u < 200 && v >= 200 && v < 300;
            mask.at(u, v, 0) = (low || left) ? 255 : 0;
        }
    }
    const auto cloud = cloudOf({tagged(15, 15, 1), tagged(25, 25, 2), tagged(9.5f, 15, 3),
                                tagged(10.5f, 15, 4), tagged(25, 19.5f, 5), tagged(25, 20.5f, 6),
                                tagged(15, 29.5f, 7), tagged(15, 30.5f, 8)});
    DenseReader reader;
    reader.open(cloud);
    Selection s;
    ASSERT_TRUE(s.selectMask(reader, topView(10), mask));
    EXPECT_EQ(selectedIds(cloud, s), (std::set<int>{1, 4, 5, 7}));
}

TEST(DenseCloudSelection, MaskPyramidCountsPixelsPastTheEdgeAsOutside) {
    typed_image<unsigned char> mask(3, 3, 1);
    for (std::size_t v = 0; v < 3; ++v) {
        for (std::size_t u = 0; u < 3; ++u) {
            mask.at(u, v, 0) = 1;
        }
    }
    DenseReader reader;
    const Selection::MaskSelector selector(topView(1), reader, mask);
    ASSERT_EQ(selector.sizes.size(), 3u);
    EXPECT_EQ(selector.sizes[1], (std::pair<std::size_t, std::size_t>{2, 2}));
    EXPECT_EQ(selector.sizes[2], (std::pair<std::size_t, std::size_t>{1, 1}));
    EXPECT_EQ(selector.levels[1], (std::vector<std::uint8_t>{2, 3, 3, 3}));
    EXPECT_EQ(selector.levels[2], (std::vector<std::uint8_t>{3}));
}

TEST(DenseCloudSelection, ShapeEdgesClassifyBoxesJustInsideAndOutside) {
    DenseReader reader;
    const RenderView view = topView(1);  // window = world x, y
    struct Case {
        double radius;
        double lo[3];
        double hi[3];
        Selection::Coverage expected;
    };
    // A box corner at (3, 4): exactly on a circle of radius 5 about the origin counts inside.
    const Case circles[] = {{5.0, {0, 0, 0}, {3, 4, 1}, Selection::Inside},
                            {4.99, {0, 0, 0}, {3, 4, 1}, Selection::Partial},
                            {2.0, {3, 3, 0}, {4, 4, 1}, Selection::Outside}};
    for (const auto& c : circles) {
        const Selection::CircularSelector circle(view, reader, {0, 0}, c.radius);
        EXPECT_EQ(circle.classify(c.lo, c.hi), c.expected) << c.radius;
    }
    // A box [1, 2] x [1, 2] against rectangles: touching along an edge line is apart.
    const double lo[3] = {1, 1, 0};
    const double hi[3] = {2, 2, 1};
    struct RectCase {
        double x0, x1;
        Selection::Coverage expected;
    };
    const RectCase rects[] = {{2.0, 3.0, Selection::Outside},
                              {1.99, 3.0, Selection::Partial},
                              {1.0, 2.0, Selection::Inside},
                              {1.01, 2.0, Selection::Partial}};
    for (const auto& r : rects) {
        const Selection::RectangularSelector rect(view, reader, {r.x0, 0.5}, {r.x1, 2.5});
        EXPECT_EQ(rect.classify(lo, hi), r.expected) << r.x0 << " " << r.x1;
    }
}

TEST(DenseCloudSelection, BoxHoldingThePerspectiveCameraIsPartial) {
    DenseReader reader;
    RenderView view = topView(1);
    view.perspective = true;
    const Selection::RectangularSelector rect(view, reader, {0, 0}, {1, 1});
    const double lo[3] = {-1, -1, 9};
    const double hi[3] = {1, 1, 11};
    EXPECT_EQ(rect.classify(lo, hi), Selection::Partial);
}

TEST(DenseCloudSelection, TinyProjectedNodeIsTakenWhole) {
    // At 1 pixel per unit a whole leaf (2.56 units) covers less than 16 square pixels, so a
    // rectangle cutting between two of its points takes both.
    const auto cloud = cloudOf({tagged(8.0f, 8.0f, 1), tagged(10.0f, 8.0f, 2)});
    DenseReader reader;
    reader.open(cloud);
    Selection s;
    ASSERT_TRUE(s.selectRectangle(reader, topView(1), {0, 0}, {9, 64}));
    EXPECT_EQ(selectedIds(cloud, s), (std::set<int>{1, 2}));
}

TEST(DenseCloudSelection, RemovedPointsMakeNoCellsButGetFlags) {
    auto removed = tagged(20, 20, 2);
    removed.classByte = DenseTree::kRemovedBit;
    // The root is found partial with a partial child only where a valid point lies.
    const auto cloud = cloudOf({tagged(40, 40, 1), removed});
    DenseReader reader;
    reader.open(cloud);
    Selection s;
    // Rectangles cutting through the leaf of each point.
    EXPECT_FALSE(s.selectRectangle(reader, topView(100), {1950, 1950}, {2020, 2020}));
    EXPECT_TRUE(s.tree.empty());
    ASSERT_TRUE(s.selectRectangle(reader, topView(100), {3950, 3950}, {4020, 4020}));
    EXPECT_EQ(selectedIds(cloud, s), (std::set<int>{1}));
    // On a wholly selected node every point, removed or not, gets flag 1.
    Selection all;
    all.tree = {0};
    DenseTree::NodeData data;
    reader.readNode(reader.nodeCube(0), data);
    Selection::Iterator it(all);
    std::vector<std::uint8_t> flags;
    all.selectPoints(data, it, flags);
    EXPECT_EQ(flags, std::vector<std::uint8_t>(data.count, 1));
}

TEST(DenseCloudSelection, PointFlagsFollowTheOctantBits) {
    // Root partial with child 5 whole: a point with bytes 200, 10, 130 lies in child 5.
    Selection s;
    s.tree = {32, 0};
    DenseTree::NodeData data;
    data.storage.resize(2);
    data.storage[0] = {{200, 10, 130}, {0, 0, 0}, {0, 0, 0}, 0};
    data.storage[1] = {{10, 10, 130}, {0, 0, 0}, {0, 0, 0}, 0};  // child 4: absent
    data.adoptStorage();
    Selection::Iterator it(s);
    std::vector<std::uint8_t> flags;
    s.selectPoints(data, it, flags);
    EXPECT_EQ(flags, (std::vector<std::uint8_t>{1, 0}));
    EXPECT_FALSE(it.valid);  // moved past the subtree
}

TEST(DenseCloudSelection, CombineAndInvert) {
    Selection empty;
    Selection all;
    all.tree = {0};
    Selection s = empty;
    s.invert();
    EXPECT_EQ(s.tree, all.tree);
    s.invert();
    EXPECT_TRUE(s.tree.empty());

    Selection low;  // children 0-3 whole
    low.tree = {0x0F, 0, 0, 0, 0};
    Selection high;  // children 4-7 whole
    high.tree = {0xF0, 0, 0, 0, 0};
    Selection u = low;
    u.add(empty);
    EXPECT_EQ(u.tree, low.tree);
    u.add(high);
    EXPECT_EQ(u.tree, all.tree);  // eight whole children fold into one byte
    Selection e = empty;
    e.add(low);
    EXPECT_EQ(e.tree, low.tree);
    e = empty;
    e.subtract(low);
    EXPECT_TRUE(e.tree.empty());

    Selection d = all;
    d.subtract(low);
    EXPECT_EQ(d.tree, high.tree);
    d.subtract(all);
    EXPECT_TRUE(d.tree.empty());
    Selection inv = low;
    inv.invert();
    EXPECT_EQ(inv.tree, high.tree);

    // Deeper: child 3 whole, and child 5 of child 6 (the example 72, 0, 32, 0); minus child 3.
    Selection deep;
    deep.tree = {72, 0, 32, 0};
    Selection three;
    three.tree = {8, 0};
    deep.subtract(three);
    EXPECT_EQ(deep.tree, (std::vector<std::uint8_t>{64, 32, 0}));
}

// Each tile's tree is combined with the same tile's only; a complement over the cloud's tiles
// selects all of a later tile that had no tree.
TEST(DenseCloudSelection, CombineAndInvertWorkTileByTile) {
    using Tree = std::vector<std::uint8_t>;
    const Tree low = {0x0F, 0, 0, 0, 0};
    const Tree high = {0xF0, 0, 0, 0, 0};
    const Tree all = {0};
    Selection a;
    a.tree = low;
    a.laterTiles = {high, {}};
    Selection b;
    b.tree = high;
    b.laterTiles = {low, all};

    Selection u = a;
    u.add(b);
    EXPECT_EQ(u.tree, all);
    EXPECT_EQ(u.laterTiles, (std::vector<Tree>{all, all}));
    Selection shapeOnly;  // a shape's selection names the first tile only
    shapeOnly.tree = high;
    Selection v = shapeOnly;
    v.add(a);
    EXPECT_EQ(v.laterTiles, (std::vector<Tree>{high, {}}));

    Selection d = b;
    d.subtract(a);
    EXPECT_EQ(d.tree, high);
    EXPECT_EQ(d.laterTiles, (std::vector<Tree>{low, all}));
    d.subtract(b);
    EXPECT_TRUE(d.empty());

    // Four tiles: the third had no tree, the fourth no entry at all.
    Selection inv = a;
    inv.invert(4);
    EXPECT_EQ(inv.tree, high);
    EXPECT_EQ(inv.laterTiles, (std::vector<Tree>{low, all, all}));
    inv.invert(4);
    EXPECT_EQ(inv.tree, low);
    EXPECT_EQ(inv.laterTiles, (std::vector<Tree>{high, {}, {}}));

    // Empty only when no tile selects anything.
    Selection laterOnly;
    laterOnly.laterTiles = {{}, all};
    EXPECT_FALSE(laterOnly.empty());
    laterOnly.laterTiles[1].clear();
    EXPECT_TRUE(laterOnly.empty());
    a.clear();
    EXPECT_TRUE(a.empty());
    EXPECT_TRUE(a.laterTiles.empty());
}

TEST(DenseCloudSelection, TreeQueriesAndSeek) {
    Selection s;
    s.tree = {72, 0, 32, 0};
    EXPECT_EQ(s.subtreeEnd(0), 4u);
    EXPECT_EQ(s.childPosition(0, 3), 1);
    EXPECT_EQ(s.childPosition(0, 6), 2);
    EXPECT_EQ(s.childPosition(0, 5), -1);
    EXPECT_EQ(s.childPosition(-1, 3), -1);
    EXPECT_EQ(s.nodeState(-1), 0);
    EXPECT_EQ(s.nodeState(0), 2);
    EXPECT_EQ(s.nodeState(1), 1);

    Selection::Iterator it(s);
    EXPECT_TRUE(it.seek({}));
    EXPECT_TRUE(it.seek({3, 1}));  // inside the whole child 3
    EXPECT_EQ(it.data[it.pos], 0);
    EXPECT_FALSE(it.seek({5}));  // absent
    EXPECT_TRUE(it.seek({6, 5}));
    EXPECT_EQ(it.pos, 3u);
    EXPECT_FALSE(it.seek({7}));

    Selection none;
    Selection::Iterator nothing(none);
    EXPECT_FALSE(nothing.seek({}));
    EXPECT_FALSE(nothing.seek({0}));
}

}  // namespace dense_cloud_selection_test
}  // namespace orb
