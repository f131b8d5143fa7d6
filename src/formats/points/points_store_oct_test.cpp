/*
 * Checks the octree point store by writing dense clouds to bytes, reading them back and comparing
 * the deepest-level points. Most tests build a cloud from grid points, pass it through storeOf and
 * readStore, and compare the sorted lists leafPoints gives, so the order of nodes and points plays
 * no part. The oldest layout is put together by hand from BlockStream blocks, and the damage test
 * takes a good store apart, changes one thing and encodes it again. The last two tests run the
 * same writer and reader through a file on disk and through a ZIP archive.
 */
#include "formats/points/points_store_oct.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <sstream>
#include <tuple>

#include "dense/storage/dense_cloud.h"
#include "formats/points/block_stream.h"
#include "formats/points/points_writer_oc3_export.h"
#include "formats/points/testing/dense_sources.h"
#include "formats/zip/zip_reader.h"
#include "formats/zip/zip_writer.h"
#include "foundation/testing/test_scratch_directory.h"

namespace orb {
namespace points_store_oct_test {

// A deepest-level point as a reader restores it: position, normal z, colour, class byte.
using Leaf = std::tuple<double, double, double, int, int, int, int, int>;

// The octree is copied into a tile because DenseReader opens tiles, not bare octrees; the caller's
// object stays unshared. Of the normal only z is kept, which is the component the tests set.
std::vector<Leaf> leafPoints(const DensePoints& octree) {
    auto tile = std::make_shared<DenseCloud::Tile>();
    tile->points = std::make_shared<DensePoints>(octree);
    DenseReader reader;
    reader.openTile(tile);
    std::vector<Leaf> out;
    // A tree without nodes has no deepest level to visit, so it gives an empty list, not a
    // failure.
    if (reader.index().nodes.empty()) {
        return out;
    }
    DenseTree::NodeData data;
    // Levels are counted from 1 and depths from 0: with levels 1 the deepest depth is 0, which is
    // the root itself.
    for (const auto& c : DenseTree::nodesAtDepth(reader.index(), reader.index().levels - 1)) {
        reader.readNode(c, data);
        for (std::uint64_t i = 0; i < data.count; ++i) {
            const DenseTree::Point& p = data.points[i];
            if (p.isRemoved()) {
                continue;
            }
            const vector3<double> at = DenseTree::pointPosition(data.cursor, p);
            out.emplace_back(at.x, at.y, at.z, p.normal[2], p.colour[0], p.colour[1], p.colour[2],
                             p.classByte);
        }
    }
    // Sorting lets two lists be compared with == even when the trees hold their points in
    // different orders.
    std::sort(out.begin(), out.end());
    return out;
}

// A function that returns a value can't use ASSERT_TRUE, so a failed write is recorded by
// EXPECT_TRUE and the bytes written so far are still returned.
std::string storeOf(DenseCloud& cloud) {
    DenseReader reader;
    reader.openFromCloud(cloud);
    std::ostringstream out;
    PointsWriterOCT writer;
    EXPECT_TRUE(writer.writeStream(reader, out, ProgressCallback()));
    return out.str();
}

// Each call makes its own reader, so one read can't influence the next. The result is returned,
// not asserted, because the damage test expects false.
bool readStore(const std::string& bytes, DensePoints& points) {
    std::istringstream in(bytes);
    PointsReaderOCT reader;
    return reader.readStream(points, in, ProgressCallback());
}

// Bit n of x lands on bit 3n, of y on 3n + 1 and of z on 3n + 2. So x = 128, which is bit 7,
// becomes bit 21, and z = 1 becomes 4; three coordinates of 8 bits fill 24 bits.
TEST(PointsStoreOCT, MortonCodesInterleaveXYZFromTheLowestBit) {
    EXPECT_EQ(voxelMortonCode(1, 0, 0), 1u);
    EXPECT_EQ(voxelMortonCode(0, 1, 0), 2u);
    EXPECT_EQ(voxelMortonCode(0, 0, 1), 4u);
    EXPECT_EQ(voxelMortonCode(2, 0, 0), 8u);
    EXPECT_EQ(voxelMortonCode(255, 255, 255), 0xFFFFFFu);
    EXPECT_EQ(voxelMortonCode(128, 0, 1), (1u << 21) | 4u);
}

TEST(PointsStoreOCT, ADenseCloudComesBackPointForPoint) {
    struct Case {
        const char* name;
        int side;
        double spacing;
        double step;
    };
    // A many-level tree, and one whose whole box fits one node (a depth of 1).
    for (const Case c : {Case{"deep", 7, 1.0, 0.001}, Case{"one level", 3, 0.1, 0.01}}) {
        SCOPED_TRACE(c.name);
        auto points = testing::gridPoints(c.side, c.spacing, 5);
        // Neighbouring points get opposite normals, so a lost sign or a shift by one point shows
        // in the leaf comparison.
        for (std::size_t i = 0; i < points.size(); ++i) {
            points[i].normal[2] = i % 2 ? 1.0f : -1.0f;
        }
        const auto cloud = testing::denseCloudOf(points, c.step);
        const DensePoints& source = *cloud->firstTile()->points;
        DensePoints read;
        ASSERT_TRUE(readStore(storeOf(*cloud), read));
        // Levels, origin and size are what cell numbers are turned into coordinates with, so they
        // are compared on their own before the points are.
        EXPECT_EQ(read.levels, source.levels);
        for (int a = 0; a < 3; ++a) {
            EXPECT_DOUBLE_EQ(read.origin[a], source.origin[a]);
            EXPECT_DOUBLE_EQ(read.size[a], source.size[a]);
        }
        const auto expected = leafPoints(source);
        EXPECT_EQ(leafPoints(read), expected);
        // Without this count the comparison above would also pass if the source tree had already
        // merged or lost points. It holds only while the step is fine enough to give each grid
        // point a voxel of its own.
        EXPECT_EQ(expected.size(), points.size());
        // Confirms that the spacing and step chosen for this case really give a single level, or
        // the case would test nothing the deep one doesn't.
        if (std::string(c.name) == "one level") {
            EXPECT_EQ(read.levels, 1);
        }
    }
}

TEST(PointsStoreOCT, DropsRemovedPointsSecondPointsOfAVoxelAndFlagBits) {
    auto points = testing::gridPoints(3, 1.0, 1);
    points[4].classByte = 0x80;  // removed
    points[5].classByte = 0x40 | 3;
    // A second point in the voxel of point 0, with another colour: only one of the two stays.
    DensePoints::InputPoint twin = points[0];
    twin.colour[0] = 99;
    points.push_back(twin);
    const auto cloud = testing::denseCloudOf(points, 0.001);
    DensePoints read;
    ASSERT_TRUE(readStore(storeOf(*cloud), read));
    const auto leaves = leafPoints(read);
    // 28 points go in: 27 of the grid and the twin. The removed point and one of the two that
    // share a voxel fall away, which leaves 26.
    EXPECT_EQ(leaves.size(), 27u - 1u);
    int withFlag = 0;
    for (const Leaf& l : leaves) {
        // 0xC0 covers the top two bits, the removed mark 0x80 and the flag 0x40. Point 5 goes in
        // as 0x43 and has to come back as plain 3.
        EXPECT_EQ(std::get<7>(l) & 0xC0, 0);
        withFlag += std::get<7>(l) == 3 ? 1 : 0;
    }
    EXPECT_EQ(withFlag, 1);
}

// Emptiness is a valid state: the header still lists its eight arrays, with a count of zero for
// the nodes, and the read returns true with an octree that has neither nodes nor points.
TEST(PointsStoreOCT, AnEmptyCloudGivesAnEmptyStoreAndAnEmptyOctree) {
    const auto cloud = testing::denseCloudOf({}, 0.001);
    const std::string bytes = storeOf(*cloud);
    std::istringstream in(bytes);
    BlockStream s;
    ASSERT_TRUE(s.readHeader(in));
    ASSERT_EQ(s.arrays.size(), 8u);
    EXPECT_EQ(s.arrays[0].name, "nodes");
    EXPECT_EQ(s.arrays[0].count, 0u);
    DensePoints read;
    ASSERT_TRUE(readStore(bytes, read));
    EXPECT_TRUE(read.nodes.empty());
    EXPECT_TRUE(read.points.empty());
}

// An oldest-form store made by hand: one level, positions stored, counts per node, and a
// descriptor of 4 bits whose values are scaled by 16.
std::string oldestStore(std::uint32_t redBits) {
    BlockStream s;
    s.levels = 1;
    s.cellSize[0] = s.cellSize[1] = s.cellSize[2] = 0.5;
    // Two entries an array, one for each point of the single node.
    const auto byteArray = [](const char* name, std::uint32_t bits) {
        BlockStream::Array a;
        a.name = name;
        a.bits = bits;
        a.count = 2;
        return a;
    };
    // One 32-bit entry, because the tree has one node. Its value, 2, is written below and has to
    // agree with the count of the byte arrays.
    BlockStream::Array counts;
    counts.name = "node_counts";
    counts.bits = 32;
    counts.count = 1;
    // The count keeps its default and an empty block is written for it: a lone root has no
    // children to announce.
    BlockStream::Array nodes;
    nodes.name = "nodes";
    // Blocks carry no names, so this order has to match the order of the writes below: nodes,
    // counts, then eleven byte arrays.
    s.arrays = {nodes,
                counts,
                byteArray("x", 8),
                byteArray("y", 8),
                byteArray("z", 8),
                byteArray("nx", 8),
                byteArray("ny", 8),
                byteArray("nz", 8),
                byteArray("r", redBits),
                byteArray("g", 8),
                byteArray("b", 8),
                byteArray("classes", 8),
                byteArray("extra", 8)};
    std::ostringstream out;
    EXPECT_TRUE(s.writeHeader(out));
    EXPECT_TRUE(s.writeByteBlock({}, out));
    EXPECT_TRUE(s.writeIntBlock({2}, out));
    // Each inner list is one array and each column one point. The first column is voxel (10, 20,
    // 30) with normal z 127, red 3 and class 2; the second is voxel (200, 0, 255) with red 15,
    // class 6 and normal z 0x81, which is -127 as a signed byte.
    for (const std::vector<std::uint8_t>& v : std::vector<std::vector<std::uint8_t>>{{10, 200},
                                                                                     {20, 0},
                                                                                     {30, 255},
                                                                                     {0, 0},
                                                                                     {0, 0},
                                                                                     {127, 0x81},
                                                                                     {3, 15},
                                                                                     {0, 0},
                                                                                     {0, 0},
                                                                                     {2, 6},
                                                                                     {1, 1}}) {
        EXPECT_TRUE(s.writeByteBlock(v, out));
    }
    return out.str();
}

TEST(PointsStoreOCT, ReadsTheOldestFormWithPositionsAndScalesNarrowArrays) {
    DensePoints read;
    ASSERT_TRUE(readStore(oldestStore(4), read));
    ASSERT_EQ(read.levels, 1);
    // One level spans 256 voxels an axis, so a voxel of 0.5 gives a side of 128.
    EXPECT_DOUBLE_EQ(read.size[0], 0.5 * 256);
    const auto leaves = leafPoints(read);
    ASSERT_EQ(leaves.size(), 2u);
    // Voxel (10, 20, 30) of size 0.5: centre (5.25, 10.25, 15.25); red 3 of 4 bits is 48.
    EXPECT_EQ(leaves[0], Leaf(5.25, 10.25, 15.25, 127, 48, 0, 0, 2));
    // The point at x = 100.25 sorts second. Its red is 15 * 16 = 240 and not 255: narrow values
    // are multiplied, not stretched to the full range.
    EXPECT_EQ(std::get<4>(leaves[1]), 15 * 16);
    EXPECT_EQ(std::get<3>(leaves[1]), -127);
}

TEST(PointsStoreOCT, RefusesDamagedStoresAndLeavesTheTargetAlone) {
    const auto cloud = testing::denseCloudOf(testing::gridPoints(3, 1.0, 2), 0.001);
    const std::string good = storeOf(*cloud);
    // The target is filled by a good read first, so a refused read that cleared it or overwrote
    // part of it would change its point count.
    DensePoints target;
    ASSERT_TRUE(readStore(good, target));
    const std::size_t before = target.points.size();
    // Tries each proper prefix, from no bytes at all to one byte short, so a cut inside the
    // header, between blocks or inside a block has to be noticed.
    for (std::size_t n = 0; n < good.size(); ++n) {
        EXPECT_FALSE(readStore(good.substr(0, n), target)) << n;
    }
    // Rewrites of the header's fields and of the arrays.
    const auto rewrite = [&](const std::function<void(
                                 BlockStream&, std::vector<std::vector<std::uint8_t>>&)>& change) {
        // The good store is decoded into plain bytes and encoded again after the change, so the
        // damage lies in the content and not in a broken block.
        std::istringstream in(good);
        BlockStream s;
        EXPECT_TRUE(s.readHeader(in));
        std::vector<std::vector<std::uint8_t>> arrays(s.arrays.size());
        // Blocks follow one another in the stream, so they are read in header order. Reading them
        // all as bytes relies on the good store having no integer arrays.
        for (auto& a : arrays) {
            EXPECT_TRUE(s.readByteBlock(a, in, ProgressCallback()));
        }
        change(s, arrays);
        // Counts are taken again after the change, so header and block agree and the reader has to
        // find the contradiction between arrays.
        for (std::size_t k = 0; k < arrays.size(); ++k) {
            s.arrays[k].count = arrays[k].size();
        }
        std::ostringstream out;
        EXPECT_TRUE(s.writeHeader(out));
        for (const auto& a : arrays) {
            EXPECT_TRUE(s.writeByteBlock(a, out));
        }
        return out.str();
    };
    using Arrays = std::vector<std::vector<std::uint8_t>>;
    struct Case {
        const char* name;
        std::function<void(BlockStream&, Arrays&)> change;
    };
    const Case kCases[] = {
        {"levels of 8 in a coded store", [](BlockStream& s, Arrays&) { s.levels = 8; }},
        {"levels beyond a tile's", [](BlockStream& s, Arrays&) { s.levels = 8 + 49; }},
        {"NaN voxel size", [](BlockStream& s, Arrays&) { s.cellSize[1] = std::nan(""); }},
        {"zero voxel size", [](BlockStream& s, Arrays&) { s.cellSize[2] = 0; }},
        {"a colour short", [](BlockStream&, Arrays& a) { a[4].pop_back(); }},
        {"a class over", [](BlockStream&, Arrays& a) { a[7].push_back(1); }},
        {"a nodes byte over", [](BlockStream&, Arrays& a) { a[0].push_back(0); }},
        {"a nodes byte short", [](BlockStream&, Arrays& a) { a[0].pop_back(); }},
        // A subtree announced by the root's mask whose bytes are missing, with the per-point
        // arrays grown to the count the masks then give.
        {"a subtree without bytes",
         [](BlockStream&, Arrays& a) {
             // Sets the lowest clear bit of the root's mask: 00001111 would become 00011111, which
             // announces a fifth child.
             for (int b = 0; b < 8; ++b) {
                 if (((a[0][0] >> b) & 1) == 0) {
                     a[0][0] = static_cast<std::uint8_t>(a[0][0] | (1 << b));
                     break;
                 }
             }
             for (std::size_t k = 1; k < a.size(); ++k) {
                 a[k].push_back(0);
             }
         }},
    };
    for (const Case& c : kCases) {
        EXPECT_FALSE(readStore(rewrite(c.change), target)) << c.name;
        EXPECT_EQ(target.points.size(), before) << c.name;
    }
}

TEST(PointsStoreOCT, WritesThroughATemporaryFileAndTheFactory) {
    ScratchDirectory dir;
    const auto cloud = testing::denseCloudOf(testing::gridPoints(2, 1.0, 1), 0.001);
    auto writer = PointsWriter::create(PointsFormat::OCT);
    // Shows that the factory picked the class by its format value, so the calls below run the same
    // writer as the other tests, through the base interface.
    ASSERT_NE(dynamic_cast<PointsWriterOCT*>(writer.get()), nullptr);
    EXPECT_EQ(writer->capabilities(), 14);
    ASSERT_TRUE(
        writer->writeDenseCloud(cloud.get(), dir / "dense_points0.oct", ProgressCallback()));
    PointsReaderOCT reader;
    DensePoints read;
    std::ifstream in(dir / "dense_points0.oct", std::ios::binary);
    ASSERT_TRUE(reader.readStream(read, in, ProgressCallback()));
    EXPECT_EQ(leafPoints(read).size(), 8u);
    // The folder "no" was not created in the scratch directory, so the output can't be opened and
    // the call has to return false.
    EXPECT_FALSE(writer->writeDenseCloud(cloud.get(), dir / "no/x.oct", ProgressCallback()));
}

}  // namespace points_store_oct_test
}  // namespace orb

namespace orb {
namespace points_store_oct_test {

// The entries of a project archive: the two readers of older archives' dense cloud entries read
// a deflated octree store and a stored PLY entry by name, and the node file written into an
// entry opens like a file.
TEST(PointsStoreOCT, BothPointReadersReadTheirEntriesFromAnArchive) {
    ScratchDirectory dir;
    const auto cloud = testing::denseCloudOf(testing::gridPoints(3, 1.0, 2), 0.001);
    const std::string ply =
        "ply\nformat ascii 1.0\nelement vertex 2\nproperty float x\nproperty float y\n"
        "property float z\nend_header\n1 2 3\n4 5 6\n";
    ZipWriter zip;
    ASSERT_TRUE(zip.open(dir / "project.orz"));
    PointsWriterOCT writer;
    ASSERT_TRUE(writer.writeToArchive(cloud.get(), zip, "dense_points0.oct", ProgressCallback()));
    zip.beginEntry("dense_points1.ply", false)
        .write(ply.data(), static_cast<std::streamsize>(ply.size()));
    PointsWriterOC3Export oc3;
    ASSERT_TRUE(oc3.writeToArchive(cloud.get(), zip, "dense_cloud.oc3", ProgressCallback()));
    // A ZIP's central directory is written last, so the archive has to be closed before a reader
    // can find the entries.
    ASSERT_TRUE(zip.close());

    ZipReader archive;
    ASSERT_TRUE(archive.open(dir / "project.orz"));
    DensePoints fromStore;
    PointsReaderOCT oct;
    ASSERT_TRUE(oct.readFromArchive(fromStore, archive, "dense_points0.oct", ProgressCallback()));
    EXPECT_EQ(leafPoints(fromStore), leafPoints(*cloud->firstTile()->points));
    DensePoints fromPly;
    PointsReaderPLY plyReader;
    ASSERT_TRUE(
        plyReader.readFromArchive(fromPly, archive, "dense_points1.ply", ProgressCallback()));
    EXPECT_EQ(leafPoints(fromPly).size(), 2u);
    // The node file entry opens like a file: its offsets count from the entry's first byte.
    std::string entry;
    ASSERT_TRUE(archive.readEntry("dense_cloud.oc3", entry));
    // The tile is given the entry's bytes in memory in place of an octree, and DenseReader opens
    // it from those.
    auto tile = std::make_shared<DenseCloud::Tile>();
    tile->data = entry;
    DenseReader fromEntry;
    fromEntry.openTile(tile);
    EXPECT_EQ(fromEntry.index().nodes.size(),
              octreeIndex(*cloud->firstTile()->points).nodes.size());
    // Adding up the deepest nodes gives the 3 * 3 * 3 grid points, so the node file lost none and
    // doubled none.
    std::uint64_t entryPoints = 0;
    DenseTree::NodeData node;
    for (const auto& c : DenseTree::nodesAtDepth(fromEntry.index(), fromEntry.index().levels - 1)) {
        fromEntry.readNode(c, node);
        entryPoints += node.count;
    }
    EXPECT_EQ(entryPoints, 27u);
    // An absent entry is a failure, not an empty cloud.
    DensePoints none;
    EXPECT_FALSE(oct.readFromArchive(none, archive, "dense_points2.oct", ProgressCallback()));
    EXPECT_FALSE(plyReader.readFromArchive(none, archive, "missing.ply", ProgressCallback()));
}

}  // namespace points_store_oct_test
}  // namespace orb
