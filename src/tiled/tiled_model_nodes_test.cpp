#include "tiled/tiled_model_nodes.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "formats/zip/testing/zip_test_support.h"
#include "formats/zip/zip_reader.h"
#include "formats/zip/zip_writer.h"
#include "foundation/testing/log_capture.h"
#include "foundation/testing/test_scratch_directory.h"
#include "foundation/xml_document.h"
#include "tiled/testing/tiled_file_fixture.h"
#include "tiled/tiled_model_builder.h"

namespace orb {
namespace tiled_model_nodes_test {

std::string bytes(std::initializer_list<int> path) {
    std::string s;
    for (int b : path) {
        s.push_back(static_cast<char>(b));
    }
    return s;
}

TEST(TiledModelNodes, NamesSplitPathsIntoFolders) {
    struct Case {
        std::string path;
        int levels;
        int perFolder;
        const char* name;
    };
    const Case cases[] = {
        {"", 8, 5, "a"},
        {bytes({3}), 8, 5, "b3"},
        {bytes({3, 1}), 8, 5, "c31/a"},  // ends at a folder boundary: the folder's own "a"
        {bytes({3, 1, 0}), 8, 5, "c31/b0"},
        {bytes({3, 1, 0, 7}), 8, 5, "c31/c07"},
        {bytes({3, 1, 0, 7, 2, 6, 5}), 8, 5, "c31/f07265"},
        {bytes({3, 1, 0, 7, 2}), 6, 5, "f31072"},    // k = 1, c0 = 5: no folder
        {bytes({3, 1, 0, 7, 2}), 7, 5, "b3/e1072"},  // one more level: k = 2, c0 = 1
        {"", 1, 5, "a"},
        {"", 0, 5, ""},
        {bytes({1}), -3, 5, ""},
        {bytes({3, 1}), 3, 1000, "c31"},
        {bytes({3, 1}), 8, 0, ""},        // no folder size: refused, never divided by
        {bytes({1, 2, 3}), 3, 5, "c12"},  // bytes beyond the capacity are not used
    };
    for (const auto& c : cases) {
        TiledModelIndex index;
        index.levelsPerFolder = c.perFolder;
        EXPECT_EQ(nodeName(index, c.path, c.levels), c.name)
            << c.levels << " levels, " << c.perFolder << " per folder, " << c.path.size();
    }
    TiledModelIndex index;
    EXPECT_EQ(flatNodeName(index, bytes({3, 1}), 3), "c31");
    // 26 digits in one segment: the letter past 'z'.
    const std::string deep(26, '\1');
    EXPECT_EQ(flatNodeName(index, deep, 30).substr(0, 1), std::string(1, char(97 + 26)));
}

TEST(TiledModelNodes, CellNamesAndMeshFileNames) {
    TiledModelIndex index;
    index.levelCount = 8;
    // Cell (1, 1, 0) at depth 2: first byte from p = 2 (none), second from p = 1 (x and y).
    EXPECT_EQ(cellName(index, 1, 1, 0, 2, 8), "c03/a");
    EXPECT_EQ(cellName(index, 3, 0, 2, 2, 8), "c51/a");  // x from both powers, z from p = 2
    EXPECT_EQ(cellName(index, 3, 0, 2, 2, 3), "c51");
    EXPECT_EQ(cellName(index, 0, 0, 0, 0, 8), "a");
    EXPECT_EQ(cellName(index, 0, 0, 0, 65, 8), "");
    EXPECT_FALSE(cellName(index, ~0ull, 0, 0, 64, 100).empty());

    index.meshFormat = kTiledMeshFormatCtm;
    EXPECT_EQ(meshFileNames(index, bytes({3, 1, 0, 7}), 3),
              (std::vector<std::string>{"c31/c07.ctm", "c31/c071.ctm", "c31/c072.ctm"}));
    EXPECT_TRUE(meshFileNames(index, bytes({3}), 0).empty());
    index.meshFormat = 12;
    EXPECT_EQ(meshFileNames(index, bytes({3}), 1), std::vector<std::string>{"b3"});
    index.meshFormat = 4;
    index.levelsPerFolder = 1000;
    EXPECT_EQ(meshFileNames(index, bytes({3, 1, 0, 7}), 1), std::vector<std::string>{"e3107.ply"});
}

TEST(TiledModelNodes, PathsCubesAndClippedBoxes) {
    TiledModelIndex index = testing::sampleIndex();  // 0 -> slot 2: 3 -> slot 7: 1; 0 -> 4: 2
    EXPECT_EQ(nodePath(index, 0), "");
    EXPECT_EQ(nodePath(index, 1), bytes({2, 7}));
    EXPECT_EQ(nodePath(index, 2), bytes({4}));
    EXPECT_EQ(nodePath(index, 9), "");
    // Origin (-1, -2, -3), size 4: node 3 is the upper half along y, node 1 its upper octant.
    EXPECT_EQ(nodeCube(index, 3), (Box3{-1, 0, -3, 1, 2, -1}));
    EXPECT_EQ(nodeCube(index, 1), (Box3{0, 1, -2, 1, 2, -1}));
    // Bounds (-0.5, -1.5, -2.5) to (2, 1, 0.75): clipped where the cube leaves them.
    EXPECT_EQ(nodeBox(index, 1), (Box3{0, 1, -2, 1, 1, -1}));
    index.bounds = {5, 5, 5, 6, 6, 6};
    const Box3 outside = nodeBox(index, 1);
    EXPECT_GT(outside[0], outside[3]);  // left with the minimum above the maximum
    // Flat levels: every cube keeps the root's height; the box is clipped to the bounds' height.
    TiledModelIndex flat = testing::sampleIndex();
    flat.flatLevels = true;
    EXPECT_EQ(nodeCube(flat, 1), (Box3{0, 1, -3, 1, 2, 1}));
    EXPECT_EQ(nodeBox(flat, 1), (Box3{0, 1, -2.5, 1, 1, 0.75}));
    // A parent that does not list the node stops the path there.
    index.nodes[3].children[7] = -1;
    EXPECT_EQ(nodePath(index, 1), "");
    // Parent links that loop end after as many steps as there are nodes.
    TiledModelIndex loop = testing::sampleIndex();
    loop.nodes[0].parent = 1;
    loop.nodes[1].children[0] = 0;
    EXPECT_LE(nodePath(loop, 1).size(), loop.nodes.size());
}

TEST(TiledModelNodes, CatalogueNestsFoldersAsTheTree) {
    TiledModelIndex index = testing::sampleIndex();
    index.meshFormat = kTiledMeshFormatCtm;
    index.meshCounts = {1, 2, 0, 1};
    index.levelCount = 3;
    index.tileSize = 256;
    ScratchDirectory dir;
    const std::string path = dir / "export.zip";
    ZipWriter zip;
    ASSERT_TRUE(zip.open(path));
    ASSERT_TRUE(writeTilesXml(index, zip, "tiles.xml"));
    ASSERT_TRUE(zip.close());
    if (!zip_test::haveTool("unzip") || !zip_test::haveTool("xmllint")) {
        GTEST_SKIP() << "unzip or xmllint is not installed (scripts/setup --tests installs them)";
    }
    int status = 0;
    const auto query = [&](const std::string& xpath) {
        std::string text =
            zip_test::run("unzip -p " + zip_test::shellQuote(path) +
                              " tiles.xml | xmllint --xpath " + zip_test::shellQuote(xpath) + " -",
                          status);
        while (!text.empty() && text.back() == '\n') {
            text.pop_back();
        }
        return text;
    };
    EXPECT_EQ(query("count(//folder)"), "4");
    EXPECT_EQ(status, 0);
    // Root, then node 3 (slot 2) holding node 1 (slot 7), then node 2 (slot 4).
    EXPECT_EQ(query("count(/document/folder)"), "1");
    EXPECT_EQ(query("count(/document/folder/folder)"), "2");
    EXPECT_EQ(query("string(/document/folder/folder[1]/folder/model[2]/@mesh)"), "c271.ctm");
    EXPECT_EQ(query("string(/document/folder/model/@mesh)"), "a.ctm");
    EXPECT_EQ(query("count(/document/folder/folder[2]/model)"), "0");     // node 2: no mesh
    EXPECT_EQ(query("string(/document/folder/resolution)"), "0.015625");  // 4 / 256
    EXPECT_EQ(query("string(/document/folder/folder[1]/extent/ymin)"), "0");
    EXPECT_EQ(query("string(/document/folder/folder[1]/extent/zmax)"), "-1");
    const std::string order = query("name(/document/folder/*[1])") + " " +
                              query("name(/document/folder/*[2])") + " " +
                              query("name(/document/folder/*[3])");
    EXPECT_EQ(order, "extent resolution model");
}

TEST(TiledModelNodes, FlatCatalogueGivesEachLevelTheBuildersResolution) {
    // A 2.5D model of a field 400 m by 300 m with 12 m of relief: flat levels keep the full
    // height in every cell, so a level's resolution is its ground cell over the tile size.
    testing::LogCapture log;
    TiledModelBuilder b;
    b.settings.tileSize = 10;
    b.settings.lodType = 0;
    const Box3 ground{0, 0, 0, 400, 300, 12};
    b.initializeGrid(ground, 0, 0.5, 0);
    b.extent = ground;
    b.matrix = Matrix4x4::identity();
    ASSERT_GE(b.levels.size(), 4u);
    for (auto& l : b.levels) {
        l.cells.assign(l.nx * l.ny * l.nz, {});
    }
    // One tile of the finest level, near the field's far corner.
    auto& finest = b.levels.back();
    finest.cells[(finest.nx - 3) + finest.nx * (finest.ny - 2)] = {16, 100};
    TiledModelIndex index;
    b.buildNodes(Matrix4x4::identity(), nullptr, ground, index);
    ASSERT_TRUE(index.flatLevels);
    index.meshFormat = kTiledMeshFormatCtm;
    index.meshCounts.assign(index.nodes.size(), 1);

    ScratchDirectory dir;
    const std::string path = dir / "export.zip";
    ZipWriter zip;
    ASSERT_TRUE(zip.open(path));
    ASSERT_TRUE(writeTilesXml(index, zip, "tiles.xml"));
    ASSERT_TRUE(zip.close());
    ZipReader reader;
    ASSERT_TRUE(reader.open(path));
    std::string text;
    ASSERT_TRUE(reader.readEntry("tiles.xml", text));
    XMLDocument doc("document");
    ASSERT_TRUE(doc.fromString(text));
    // One folder per level down to the tile, coarsest first, as the builder's levels.
    auto folder = doc.root->findChild("folder");
    for (std::size_t level = 0; level < b.levels.size(); ++level) {
        SCOPED_TRACE(level);
        ASSERT_TRUE(folder);
        const auto resolution = folder->findChild("resolution");
        ASSERT_TRUE(resolution);
        EXPECT_DOUBLE_EQ(std::stod(resolution->text), b.levels[level].resolution);
        folder = folder->findChild("folder");
    }
    EXPECT_FALSE(folder);
    EXPECT_DOUBLE_EQ(b.levels.back().resolution, 0.5);
}

TEST(TiledModelNodes, CatalogueRefusesCountsPastInt) {
    struct Case {
        std::uint32_t count;
        bool ok;
    };
    // 2^31 does not fit an int: refused whole, nothing written; a small count is written.
    for (const Case& c : {Case{0x80000000u, false}, Case{0xffffffffu, false}, Case{3, true}}) {
        TiledModelIndex index = testing::sampleIndex();
        index.meshCounts = {0, 0, 0, c.count};
        std::ostringstream out;
        ZipWriter zip;
        ASSERT_TRUE(zip.openStream(out));
        EXPECT_EQ(writeTilesXml(index, zip, "tiles.xml"), c.ok) << c.count;
        ASSERT_TRUE(zip.close());
        EXPECT_EQ(out.str().find("tiles.xml") != std::string::npos, c.ok) << c.count;
    }
}

TEST(TiledModelNodes, GeoreferenceNeedsAGlobalDatum) {
    TiledModelIndex index;
    EXPECT_FALSE(isGeoreferenced(index));  // the local system
    index.crs = CoordinateSystem("EPSG::4326");
    EXPECT_TRUE(isGeoreferenced(index));
}

}  // namespace tiled_model_nodes_test
}  // namespace orb
