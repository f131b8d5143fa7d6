/*
 * Checks which points the Poisson stream hands out, from one octree level of a dense cloud or from
 * tie points, and with what positions, normals and colours. Apart from the direct calls to
 * acceptPoint, the dense tests open a reader on a small cloud, make a stream for one level, set
 * its mapping, reset it and read points from it. Each dense point carries its number in its
 * colour, so a drained stream becomes a tally to compare with the scene's expected one.
 */
#include "mesh/generation/poisson_point_stream.h"

#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <memory>
#include <sstream>
#include <vector>

#include "dense/storage/dense_cloud.h"
#include "dense/storage/dense_points.h"
#include "dense/storage/dense_reader.h"
#include "dense/storage/points_writer_oc3.h"
#include "document/components/point_cloud.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "foundation/progress.h"
#include "foundation/testing/log_capture.h"

namespace orb {
namespace poisson_point_stream_test {

// The identity mapping onto the cube [0, 1]^3 with a region around it.
PoissonPointStream::Mapping identityMapping() {
    // The region spans [-0.5, 1.5] on each axis, wider than the box, so the box faces are the
    // limit met first.
    PoissonPointStream::Mapping m;
    m.region.center = {0.5, 0.5, 0.5};
    m.region.size = {2, 2, 2};
    m.boxMin = {0, 0, 0};
    m.boxMax = {1, 1, 1};
    m.inverseWidth = 1;
    m.rnT = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    return m;
}

// 300 points over [0.1, 0.9]^3, point i coloured (i % 256, i / 256, 7); every seventh removed.
struct DenseScene {
    std::shared_ptr<DenseCloud> cloud = std::make_shared<DenseCloud>();
    std::shared_ptr<DensePoints> points = std::make_shared<DensePoints>();
    std::map<int, int> expected;  // colour id -> times it should be served

    DenseScene() {
        std::vector<DensePoints::InputPoint> block;
        for (int i = 0; i < 300; ++i) {
            DensePoints::InputPoint p;
            // 37 and 91 share no factor with 300, so x and y each take 300 different values in
            // scrambled order while z rises with i; i = 10 gives x = 0.1 + 0.8 * 70 / 300, about
            // 0.287. No two points coincide.
            p.position[0] = 0.1f + 0.8f * float((i * 37) % 300) / 300;
            p.position[1] = 0.1f + 0.8f * float((i * 91) % 300) / 300;
            p.position[2] = 0.1f + 0.8f * float(i) / 300;
            p.normal[2] = 1;
            // The number needs two bytes because i passes 255: 299 becomes (43, 1), and servedIds
            // rebuilds it as 43 + 256 * 1.
            p.colour[0] = std::uint8_t(i % 256);
            p.colour[1] = std::uint8_t(i / 256);
            p.colour[2] = 7;
            // Even i get class 1 and odd i class 2, which the class filter test relies on.
            // Multiples of 7 get class 1 with the top bit set, so i = 14 becomes 0x81 and stays
            // out of the expected tally.
            p.classByte = std::uint8_t(i % 7 == 0 ? 0x80 | 1 : 1 + i % 2);
            if (i % 7 != 0) {
                expected[i] = 1;
            }
            block.push_back(p);
        }
        points->init(Box3{0, 0, 0, 1, 1, 1}, 1.0 / 1024);
        points->build(block, true);
        auto tile = std::make_shared<DenseCloud::Tile>();
        tile->points = points;
        cloud->addTile(tile);
    }
};

// Drains the stream and counts how often each id comes out, so a point served twice shows as 2 and
// a lost one is absent. The stream is left at its end, so callers reset it before draining again.
std::map<int, int> servedIds(PoissonPointStream& stream) {
    std::map<int, int> ids;
    float p[3];
    float n[3];
    std::uint8_t c[3];
    while (stream.nextPoint(p, n, c)) {
        ++ids[c[0] + 256 * c[1]];
    }
    return ids;
}

TEST(PoissonPointStream, DenseLevelServesEveryValidPointOnce) {
    testing::LogCapture log;
    DenseScene scene;
    DenseReader reader;
    reader.openFromCloud(*scene.cloud);
    PoissonPointStream stream(reader, reader.index().levels - 1);
    EXPECT_TRUE(servedIds(stream).empty()) << "nothing is accepted before the mapping is set";
    stream.setTransform(identityMapping());
    stream.reset();
    EXPECT_EQ(servedIds(stream), scene.expected);
    stream.reset();
    EXPECT_EQ(servedIds(stream), scene.expected) << "reset serves the same points again";
    // A class table without class 2 keeps the odd points only.
    std::vector<std::uint8_t> table(256, 0);
    // Class 1 belongs to the even i, so ids such as 2 and 4 stay while 1 and 3 drop out.
    table[1] = 1;
    stream.setClassFilter(table);
    stream.reset();
    std::map<int, int> odd;
    for (const auto& [id, times] : scene.expected) {
        if (id % 2 == 0) {
            odd[id] = times;
        }
    }
    EXPECT_EQ(servedIds(stream), odd);
}

TEST(PoissonPointStream, LevelsRegionAndPositions) {
    testing::LogCapture log;
    DenseScene scene;
    DenseReader reader;
    reader.openFromCloud(*scene.cloud);
    const int levels = reader.index().levels;
    ASSERT_GT(levels, 1);
    PoissonPointStream tooDeep(reader, levels);
    tooDeep.setTransform(identityMapping());
    tooDeep.reset();
    EXPECT_TRUE(servedIds(tooDeep).empty());
    // Level 0 serves the root's own (coarse) points.
    PoissonPointStream root(reader, 0);
    root.setTransform(identityMapping());
    root.reset();
    std::size_t served = 0;
    for (const auto& entry : servedIds(root)) {
        served += std::size_t(entry.second);
    }
    std::size_t rootValid = 0;
    // Node 0 is the root, and its points lie in one run from firstPoint[0]. Removed ones are still
    // stored there, so they are left out of the count before it is compared with what the stream
    // served.
    for (std::uint64_t i = 0; i < scene.points->pointCount[0]; ++i) {
        rootValid += scene.points->points[scene.points->firstPoint[0] + i].isRemoved() ? 0 : 1;
    }
    EXPECT_EQ(served, rootValid);
    // A region beside the cloud serves nothing.
    PoissonPointStream::Mapping away = identityMapping();
    away.region.center = {5, 5, 5};
    away.region.size = {1, 1, 1};
    PoissonPointStream missed(reader, levels - 1);
    missed.setTransform(away);
    missed.reset();
    EXPECT_TRUE(servedIds(missed).empty());
    // Positions are cell centres mapped through a scaled, shifted cloud transform.
    Matrix4x4 t = Matrix4x4::identity();
    t(0, 0) = t(1, 1) = t(2, 2) = 2;
    t(0, 3) = 10;
    scene.cloud->setTransform(t);
    PoissonPointStream moved(reader, levels - 1);
    PoissonPointStream::Mapping m = identityMapping();
    // Undoes the cloud's transform: a stored x of 0.5 becomes 2 * 0.5 + 10 = 11, then (11 - 10) *
    // 0.5 = 0.5 again. The served z can therefore be held against the z the point was built with.
    m.corner = {10, 0, 0};
    m.inverseWidth = 0.5f;
    m.region.center = {11, 1, 1};
    m.region.size = {4, 4, 4};
    moved.setTransform(m);
    moved.reset();
    float p[3];
    float n[3];
    std::uint8_t c[3];
    ASSERT_TRUE(moved.nextPoint(p, n, c));
    const int id = c[0] + 256 * c[1];
    const float expectedZ = 0.1f + 0.8f * float(id) / 300;
    EXPECT_NEAR(p[2], expectedZ, 1.0 / 1024);
    EXPECT_NEAR(n[2], 1.0f, 1e-6f);
}

// A node whose record cannot be read is reported and skipped; the other nodes are still served.
TEST(PoissonPointStream, UnreadableNodeIsReportedAndSkipped) {
    testing::LogCapture log;
    DenseScene scene;
    DenseReader original;
    original.openFromCloud(*scene.cloud);
    std::ostringstream out(std::ios_base::binary);
    PointsWriterOC3 writer;
    ASSERT_TRUE(writer.writeStream(&original, out, ProgressCallback()));
    std::string bytes = out.str();

    // A first cloud over the intact bytes serves to find a node of the finest level, its points
    // and its offset before anything is damaged.
    auto probe = std::make_shared<DenseCloud>();
    auto probeTile = std::make_shared<DenseCloud::Tile>();
    probeTile->data = bytes;
    probe->addTile(probeTile);
    DenseReader probeReader;
    probeReader.openFromCloud(*probe);
    const int level = probeReader.index().levels - 1;
    const DenseTree::NodeCursor damaged = DenseTree::nodesAtDepth(probeReader.index(), level)[0];
    DenseTree::NodeData lost;
    probeReader.readNode(damaged, lost);
    ASSERT_GT(lost.count, 0u);
    std::map<int, int> expected = scene.expected;
    for (std::uint64_t i = 0; i < lost.count; ++i) {
        // Removed points are not in the tally, so erasing them changes nothing; the check after
        // the loop makes sure that at least one served id is really lost.
        expected.erase(lost.points[i].colour[0] + 256 * lost.points[i].colour[1]);
    }
    ASSERT_LT(expected.size(), scene.expected.size());
    bytes[std::size_t(probeReader.index().offsets[std::size_t(damaged.node)])] ^= 0x5A;

    // A new cloud and reader take the damaged bytes, so nothing already read through the probe can
    // stand in for the lost node.
    auto cloud = std::make_shared<DenseCloud>();
    auto tile = std::make_shared<DenseCloud::Tile>();
    tile->data = bytes;
    cloud->addTile(tile);
    DenseReader reader;
    reader.openFromCloud(*cloud);
    PoissonPointStream stream(reader, level);
    stream.setTransform(identityMapping());
    stream.reset();
    EXPECT_EQ(servedIds(stream), expected);
    // rfind from position 0 can match only at the very start, so an empty log fails as well.
    EXPECT_EQ(log.err().rfind("Error: ", 0), 0u) << log.err();
}

TEST(PoissonPointStream, BoxFacesAreInside) {
    DenseScene scene;
    DenseReader reader;
    reader.openFromCloud(*scene.cloud);
    PoissonPointStream stream(reader, 0);
    stream.setTransform(identityMapping());
    const float n[3] = {0, 0, 1};
    const std::uint8_t c[3] = {1, 2, 3};
    float q[3];
    float qn[3];
    std::uint8_t qc[3];
    const float onFace[3] = {1.0f, 0.0f, 0.5f};
    // acceptPoint is called directly because stored positions are quantised and might not land
    // exactly on a face; here x sits on the upper face and y on the lower.
    EXPECT_TRUE(stream.acceptPoint(onFace, n, c, q, qn, qc));
    const float beyond[3] = {std::nextafter(1.0f, 2.0f), 0.5f, 0.5f};
    EXPECT_FALSE(stream.acceptPoint(beyond, n, c, q, qn, qc));
    const float below[3] = {0.5f, std::nextafter(0.0f, -1.0f), 0.5f};
    EXPECT_FALSE(stream.acceptPoint(below, n, c, q, qn, qc));
}

TEST(PoissonPointStream, TiePointsValidAtFinitePositions) {
    testing::LogCapture log;
    auto chunk = Chunk::create();
    auto frame = chunk->addFrame();
    auto cloud = std::make_shared<PointCloud>();
    auto tracks = std::make_shared<PointCloud::Tracks>();
    auto points = std::make_shared<PointCloud::Points>();
    auto projections = std::make_shared<PointCloud::Projections>();
    // All four points are flagged valid below, so 1 and 2 can drop out only through w.
    const float w[4] = {1, 0, 2, 1};
    for (std::uint32_t i = 0; i < 4; ++i) {
        PointCloud::Track track;
        track.color[0] = std::uint8_t(i);
        tracks->elements.push_back(track);
        PointCloud::Point point;
        point.coord[2] = 0.25f * float(i);  // under the camera at (0, 0, 10)
        point.coord[3] = w[i];
        point.flags = PointCloud::Point::kValid;
        point.track_id = i;
        points->elements.push_back(point);
    }
    PointCloud::Projection seen;
    seen.track_id = 0;  // only track 0 is seen; track 3 keeps a zero normal
    projections->elements.push_back(seen);
    cloud->setTracks(tracks);
    cloud->setPoints(points);
    frame->setPointCloud(cloud);
    auto camera = frame->addCamera();
    Matrix4x4 pose = Matrix4x4::identity();
    pose(2, 3) = 10;
    camera->base()->setTransform(pose);
    cloud->setProjections(camera->base()->key, projections, 0);

    PoissonPointStream stream(*cloud);
    stream.setTransform(identityMapping());
    float p[3];
    float n[3];
    std::uint8_t c[3];
    ASSERT_TRUE(stream.nextPoint(p, n, c));
    EXPECT_EQ(c[0], 0);
    EXPECT_NEAR(n[2], 1.0f, 1e-6f);  // towards the camera above
    ASSERT_TRUE(stream.nextPoint(p, n, c));
    EXPECT_EQ(c[0], 3);  // w = 0 and w = 2 are never served
    EXPECT_EQ(n[0] * n[0] + n[1] * n[1] + n[2] * n[2], 0.0f);
    EXPECT_FALSE(stream.nextPoint(p, n, c));
    stream.reset();
    ASSERT_TRUE(stream.nextPoint(p, n, c));
    EXPECT_EQ(c[0], 0);
}

}  // namespace poisson_point_stream_test
}  // namespace orb
