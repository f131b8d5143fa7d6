// The tiled model file's stream writer and the TLS and tile archive exports.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "document/components/mesh_model.h"
#include "document/components/texture.h"
#include "formats/mesh/mesh_reader.h"
#include "formats/zip/zip_reader.h"
#include "foundation/testing/log_capture.h"
#include "foundation/testing/test_scratch_directory.h"
#include "foundation/xml_document.h"
#include "tiled/lod_tree_exporter.h"
#include "tiled/testing/tile_fixture.h"
#include "tiled/testing/tiled_source_file.h"
#include "tiled/tile_archive_exporter.h"
#include "tiled/tile_record.h"
#include "tiled/tiled_model.h"
#include "tiled/tiled_model_builder.h"
#include "tiled/tiled_model_export.h"
#include "tiled/tls_exporter.h"

namespace orb {
namespace tiled_model_export_test {

// Binary mode keeps the bytes as stored. A file that cannot be opened gives an empty string and no
// error, so it is the comparison with known bytes that notices a missing file.
std::string fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

using SourceFile = testing::TiledSourceFile;

TEST(TiledModelWriter, StreamRouteWritesAtTheCallersPosition) {
    std::ostringstream out;
    TiledModelWriter writer;
    writer.setStream(&out);
    ASSERT_TRUE(writer.writeHeader());
    // The explicit length 16 is needed because the literal holds zero bytes, at which a plain C
    // string would end. The bytes are the four magic bytes, a zero word and the header's own
    // length 16 as a 64-bit little-endian number.
    EXPECT_EQ(out.str(), std::string("\x54\x4C\x01\x02\0\0\0\0\x10\0\0\0\0\0\0\0", 16));
    EXPECT_EQ(writer.stream->tellp(), 16);
    // An empty string succeeds without adding a byte, so no length prefix or terminator goes out
    // with a string; the record written next still starts at byte 16.
    EXPECT_TRUE(writer.writeString(""));
    EXPECT_EQ(out.str().size(), 16u);

    // A mesh goes out as it is held, without normals or colours, with its texture.
    auto mesh = std::make_shared<Mesh>();
    for (const vector3<float>& p : {vector3<float>{5, 6, 7}, {6, 6, 7}, {5, 7, 7}}) {
        Mesh::Vertex v;
        v.position = p;
        v.color = {1, 2, 3};
        mesh->vertices.push_back(v);
        mesh->texVertices.push_back({0.5f, 0.5f});
    }
    // With the flag set and a colour on each vertex the mesh has something to leave out, and the
    // record must still decode.
    mesh->hasVertexColors = true;
    Mesh::Face f;
    f.v = {0, 1, 2};
    mesh->faces = {f};
    mesh->texFaces = {{{0, 1, 2}, 0}};
    MeshModel model;
    model.setMesh(mesh);
    model.setTexture(0, Texture::fromData(testing::encodedTexture(4, 4)));
    ASSERT_TRUE(writer.writeMesh(model));
    // The record begins straight after the 16 header bytes, so both the text and the stated length
    // leave those out. The decoder is given the exact size of one record.
    std::istringstream in(out.str().substr(16));
    std::vector<std::shared_ptr<TilePage>> pages;
    std::string reason;
    ASSERT_TRUE(decodeTileRecord(in, out.str().size() - 16, pages, &reason)) << reason;
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0]->vertices[0].z, 7.0f);
    EXPECT_EQ(pages[0]->texture.width, 4u);

    // With the caller's stream in a failed state, each of the three write calls has to report it
    // through its return value. The failed state is set last because nothing can be written
    // afterwards.
    out.setstate(std::ios::failbit);
    EXPECT_FALSE(writer.writeString("x"));
    EXPECT_FALSE(writer.writeHeader());
    EXPECT_FALSE(writer.writeMesh(model));
}

TEST(TiledModelExport, LevelOrderTakesEachDepthInPreOrder) {
    ScratchDirectory dir;
    SourceFile source(dir / "tiled_model.tls");
    TiledExportSource src;
    ASSERT_TRUE(src.open(source.path));
    // Node 0 has the children 1 and 4, and node 1 has 2 and 3. Depth 0 gives 0, depth 1 gives 1
    // and 4, depth 2 gives 2 and 3, while a plain pre-order walk would give 0, 1, 2, 3, 4.
    EXPECT_EQ(levelOrder(src.index), (std::vector<std::int32_t>{0, 1, 4, 2, 3}));
    EXPECT_EQ(levelOrder(src.index, 1), (std::vector<std::int32_t>{1, 2, 3}));
    // The fixture's ids run from 0 to 4, so 5 is the first one out of range and must give an empty
    // list.
    EXPECT_TRUE(levelOrder(src.index, 5).empty());
}

TEST(TiledModelExport, SourcesThatCannotBeReadAreRefused) {
    ScratchDirectory dir;
    SourceFile source(dir / "tiled_model.tls");
    std::string bytes = fileBytes(source.path);
    std::string header = bytes;
    // The byte changed is the last of the four magic bytes, which is 2 in a file the header check
    // accepts.
    header[3] = 3;  // another format version
    struct Case {
        const char* what;
        std::string path;
        const char* line;
    };
    // The first two cases stop at opening and the third at the index. The index trailer is looked
    // for in the last 32 bytes, so a file 8 bytes shorter no longer has the trailer's magic where
    // the reader expects it.
    const Case cases[] = {
        {"missing", dir / "missing.tls", "can't open TLS file\n"},
        {"wrong header", dir.write("header.tls", header), "can't open TLS file\n"},
        {"index cut off", dir.write("cut.tls", bytes.substr(0, bytes.size() - 8)),
         "can't load TLS index\n"},
    };
    for (const auto& c : cases) {
        testing::LogCapture log;
        TlsExporter exporter;
        EXPECT_FALSE(exporter.exportFile(c.path, dir / "out.tls", ProgressCallback())) << c.what;
        // The capture is new for each case and the comparison is exact, so a second message for
        // the same failure would also fail the test.
        EXPECT_EQ(log.out(), c.line) << c.what;
        EXPECT_FALSE(std::filesystem::exists(dir / "out.tls")) << c.what;
    }
}

TEST(TlsExporter, CopiesRecordsInLevelOrderWithTheExportIndex) {
    ScratchDirectory dir;
    SourceFile source(dir / "tiled_model.tls");
    TlsExporter exporter;
    Matrix4x4 m = Matrix4x4::identity();
    m.m[3] = 1000.5;
    exporter.setTransform(m);
    auto model = std::make_shared<TiledModel>();
    model->addTile(source.path);
    testing::LogCapture log;
    const std::string out = dir / "copy.tls";
    ASSERT_TRUE(exporter.exportTiles(model, out, ProgressCallback()));
    const std::string copy = fileBytes(out);
    EXPECT_EQ(copy.substr(0, 16), fileBytes(source.path).substr(0, 16));
    // Records in level order 0, 1, 4, 2 straight after the header; node 3 has none.
    std::size_t at = 16;
    // The running position checks that the records follow each other without a gap: each must
    // start where the one before it ended.
    for (int n : {0, 1, 4, 2}) {
        EXPECT_EQ(copy.substr(at, source.records[static_cast<std::size_t>(n)].size()),
                  source.records[static_cast<std::size_t>(n)])
            << n;
        at += source.records[static_cast<std::size_t>(n)].size();
    }
    TiledModelData data(out);
    ASSERT_TRUE(data.loadIndex());
    const TiledModelIndex& index = data.index;
    ASSERT_EQ(index.nodes.size(), 5u);
    EXPECT_EQ(index.offsets[0], 16u);
    // Node 4 follows node 1 directly, before node 2, which shows that the offsets follow level
    // order and not the order of ids.
    EXPECT_EQ(index.offsets[4], 16u + source.records[0].size() + source.records[1].size());
    // Size 0 is what marks a node without a record. Its offset then points at no tile data, and
    // the range check on loading passes over it.
    EXPECT_EQ(index.sizes[3], 0u);
    EXPECT_EQ(index.offsets[3], at);  // where the index begins
    EXPECT_EQ(index.transform.m[3], 1000.5);
    // A system of kind none stores an empty text: the coordinate block's length field is 0.
    const std::size_t block = copy.rfind(std::string("\x54\x4C\x07\x08", 4));
    // The search for the magic runs from the end of the file because the tile records in front may
    // hold the same four bytes by chance.
    ASSERT_NE(block, std::string::npos);
    EXPECT_EQ(copy.substr(block + 16, 4), std::string(4, '\0'));
}

TEST(TlsExporter, NeverWritesOverItsSourceOrLeavesAHalfFile) {
    ScratchDirectory dir;
    SourceFile source(dir / "tiled_model.tls");
    const std::string before = fileBytes(source.path);
    // A hard link has another name but is the same file, so comparing path texts would not
    // recognise it. The target with "./" covers a second spelling of the same path.
    std::filesystem::create_hard_link(source.path, dir / "alias.tls");
    TlsExporter exporter;
    exporter.setTransform(Matrix4x4::identity());
    for (const std::string& target : {source.path, dir / "alias.tls", dir / "./tiled_model.tls"}) {
        testing::LogCapture log;
        EXPECT_FALSE(exporter.exportFile(source.path, target, ProgressCallback())) << target;
        EXPECT_EQ(log.out(), "can't export onto the source file\n");
        EXPECT_EQ(fileBytes(source.path), before) << target;
    }
    // A failed export leaves what the output held and no temporary file beside it.
    const std::string old = dir.write("out.tls", "previous export");
    std::string damaged = before;
    // The cut falls in the middle of the first record: the header is whole, but the rest of the
    // tiles, the index and its trailer are gone.
    damaged.resize(16 + source.records[0].size() / 2);
    const std::string cut = dir.write("cut.tls", damaged);
    testing::LogCapture log;
    EXPECT_FALSE(exporter.exportFile(cut, old, ProgressCallback()));
    EXPECT_EQ(fileBytes(old), "previous export");
    // Counting directory entries finds a leftover under whatever name it was given; one temporary
    // file would make the count 5.
    std::size_t files = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
        (void)e;
        ++files;
    }
    EXPECT_EQ(files, 4u);  // source, alias, cut and out
}

// EXPECT is used here because gtest's ASSERT macros need a function that returns void. After a
// failed read the caller goes on with whatever text there is.
std::string entryText(const std::string& archive, const std::string& name) {
    ZipReader zip;
    EXPECT_TRUE(zip.open(archive));
    std::string text;
    EXPECT_TRUE(zip.readEntry(name, text)) << name;
    return text;
}

std::vector<std::string> entriesOf(const std::string& path) {
    ZipReader zip;
    EXPECT_TRUE(zip.open(path));
    auto names = zip.entryNames();
    // Sorting makes comparisons with a written list independent of the order in which the archive
    // stores its entries.
    std::sort(names.begin(), names.end());
    return names;
}

TEST(TileArchiveExporter, MeshFilesIndexAndCatalogue) {
    ScratchDirectory dir;
    SourceFile source(dir / "tiled_model.tls");
    // PLY writes one file a node; OpenCTM one a texture page (one here).
    const std::pair<int, std::string> formats[] = {{4, ".ply"}, {11, ".ctm"}};
    for (const auto& [format, extension] : formats) {
        SCOPED_TRACE(extension);
        TileArchiveExporter exporter;
        exporter.setTransform(Matrix4x4::identity());
        exporter.setCoordinateSystem(CoordinateSystem("LOCAL"));
        exporter.setMeshFormat(format);
        auto model = std::make_shared<TiledModel>();
        model->addTile(source.path);
        testing::LogCapture log;
        const std::string out = dir / ("tiles" + extension + ".zip");
        ASSERT_TRUE(exporter.exportTiles(model, out, ProgressCallback())) << log.out();
        const auto names = entriesOf(out);
        // Four nodes with records, each a mesh file (and its texture); the index and the
        // catalogue; no KML for a local system.
        std::size_t meshes = 0;
        for (const auto& n : names) {
            // Both extensions are four characters long. The size test comes first because for a
            // shorter name the start position would wrap around and substr would throw.
            meshes += n.size() > 4 && n.substr(n.size() - 4) == extension ? 1 : 0;
            EXPECT_EQ(n.find(".kml"), std::string::npos) << n;
        }
        EXPECT_EQ(meshes, 4u);
        EXPECT_TRUE(std::count(names.begin(), names.end(), "index.dat"));
        EXPECT_TRUE(std::count(names.begin(), names.end(), "tiles.xml"));
        ZipReader zip;
        ASSERT_TRUE(zip.open(out));
        TiledModelIndex back;
        std::string reason;
        ASSERT_TRUE(readIndexEntry(back, zip, "index.dat", &reason)) << reason;
        // The counts are in node order, and the 0 belongs to node 3, which has no record.
        EXPECT_EQ(back.meshCounts, (std::vector<std::uint32_t>{1, 1, 1, 0, 1}));
        // The format number comes back through the mesh tag in the index header: 4 is stored as
        // PLY and 11 as CTM.
        EXPECT_EQ(back.meshFormat, format);
        XMLDocument tiles("x");
        ASSERT_TRUE(tiles.fromString(entryText(out, "tiles.xml")));
        const auto root = tiles.root->findChild("folder");
        ASSERT_NE(root, nullptr);
        EXPECT_EQ(root->findChild("model")->attribute("mesh", ""), "a" + extension);
    }
}

TEST(TileArchiveExporter, OpenCtmWritesOneFilePerPage) {
    ScratchDirectory dir;
    // With these arguments node 0 has two texture pages, which is why its mesh count below is 2
    // while the other nodes with records keep 1.
    SourceFile source(dir / "tiled_model.tls", 3, 2);
    TileArchiveExporter exporter;
    exporter.setTransform(Matrix4x4::identity());
    exporter.setMeshFormat(11);
    testing::LogCapture log;
    const std::string out = dir / "tiles.zip";
    ASSERT_TRUE(exporter.exportFile(source.path, out, ProgressCallback())) << log.out();
    const auto names = entriesOf(out);
    EXPECT_TRUE(std::count(names.begin(), names.end(), "a.ctm"));
    // The first page keeps the plain node name and the second one gets the number 1, so a node
    // with a single page is named as it is in the other formats.
    EXPECT_TRUE(std::count(names.begin(), names.end(), "a1.ctm"));
    ZipReader zip;
    ASSERT_TRUE(zip.open(out));
    TiledModelIndex back;
    ASSERT_TRUE(readIndexEntry(back, zip, "index.dat"));
    EXPECT_EQ(back.meshCounts, (std::vector<std::uint32_t>{2, 1, 1, 0, 1}));
}

TEST(TileArchiveExporter, AFailedExportLeavesNoArchive) {
    ScratchDirectory dir;
    SourceFile source(dir / "tiled_model.tls");
    const std::string old = dir.write("tiles.zip", "previous archive");
    struct Case {
        const char* what;
        std::string output;
        int format;
    };
    // The first two cases aim at an existing archive, the third at the source file, so both kinds
    // of output are shown to survive a refusal.
    const Case cases[] = {
        {"a format without an archive writer", old, 9},
        {"a format without any writer", old, 99},
        {"the source itself", source.path, 4},
    };
    for (const auto& c : cases) {
        TileArchiveExporter exporter;
        exporter.setTransform(Matrix4x4::identity());
        exporter.setMeshFormat(c.format);
        testing::LogCapture log;
        EXPECT_FALSE(exporter.exportFile(source.path, c.output, ProgressCallback())) << c.what;
        EXPECT_EQ(fileBytes(old), "previous archive") << c.what;
    }
    // Loading the index again shows that the attempt to export onto the source left its trailer
    // and index block readable.
    EXPECT_EQ(TiledModelData(source.path).loadIndex(), true);
    std::size_t files = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
        (void)e;
        ++files;
    }
    // The two are the source and the earlier archive, so none of the three failures left a
    // temporary file.
    EXPECT_EQ(files, 2u);
}

TEST(LODTreeExporter, TilesStartEightLevelsAboveTheBottom) {
    // Up to 8 levels the depth is 0, and beyond that it is the level count less 8: 9 gives 1 and
    // 10 gives 2. The level count is unsigned, so 0 is listed to show that the subtraction does
    // not wrap.
    const std::pair<std::uint32_t, int> cases[] = {{0, 0}, {1, 0}, {8, 0}, {9, 1}, {10, 2}};
    for (const auto& [levels, depth] : cases) {
        EXPECT_EQ(LODTreeExporter::tileDepth(levels), depth) << levels;
    }
}

TEST(LODTreeExporter, OneTileHoldsTheWholeTreeUpToEightLevels) {
    ScratchDirectory dir;
    SourceFile source(dir / "tiled_model.tls", 3);
    LODTreeExporter exporter;
    exporter.setMeshFormat(4);  // PLY, read back below
    testing::LogCapture log;
    const std::string out = dir / "lod.zip";
    ASSERT_TRUE(exporter.exportFile(source.path, out, ProgressCallback())) << log.out();
    // The letter of a name gives the depth and the digits give the child slots on the way down:
    // node 4 sits in slot 3 of the root and becomes b3, and node 2 with the path 0 0 becomes c00.
    const auto names = entriesOf(out);
    // (The reader lists names in lower case.)
    for (const char* name : {"tile/a.ply", "tile/b0.ply", "tile/c00.ply", "tile/b3.ply",
                             "tile/tile.xml", "lodtreeexport.xml"}) {
        EXPECT_TRUE(std::count(names.begin(), names.end(), name)) << name;
    }
    EXPECT_FALSE(std::count(names.begin(), names.end(), "tile/c01.ply"));  // node 3: no record

    XMLDocument tile("x");
    ASSERT_TRUE(tile.fromString(entryText(out, "Tile/Tile.xml")));
    const auto stats = tile.root->findChild("Stats");
    ASSERT_NE(stats, nullptr);
    // Node 3 counts here although it has no record and no mesh file. The largest number of
    // children is 2, which both the root and node 1 have.
    EXPECT_EQ(stats->findChild("NumNodes")->text, "5");
    EXPECT_EQ(stats->findChild("MaxLevel")->text, "3");
    EXPECT_EQ(stats->findChild("MaxNumChildren")->text, "2");
    const auto root = tile.root->findChild("Tile")->findChild("Node");
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->findChild("Center")->attribute("x", ""), "2");
    EXPECT_EQ(root->findChild("ModelPath")->text, "a.ply");
    // The root's quad (x and y 0 to 1 at height 0) stored about the root's centre (2, 2, 2).
    ZipReader zip;
    ASSERT_TRUE(zip.open(out));
    auto reader = MeshReader::create(4);
    MeshModel model;
    ASSERT_TRUE(reader->readFromArchive(&model, zip, "Tile/a.ply", ProgressCallback()));
    // Starting from the empty box lets the first vertex set both corners; a box of zeros would
    // wrongly take in the origin.
    Box3 box = emptyBox();
    for (const auto& v : model.mesh()->vertices) {
        addToBox(box, {v.position.x, v.position.y, v.position.z});
    }
    // The corners are the least values followed by the greatest. In x and y, 0 - 2 = -2 and 1 - 2
    // = -1; in z both are 0 - 2 = -2, as the quad is flat.
    EXPECT_EQ(box, (Box3{-2, -2, -2, -1, -1, -2}));

    XMLDocument tree("x");
    ASSERT_TRUE(tree.fromString(entryText(out, "LODTreeExport.xml")));
    EXPECT_EQ(tree.root->findChild("SRS"), nullptr);  // a local system
    EXPECT_EQ(tree.root->findChild("ModelOriginMode")->text, "NodeCenter");
    EXPECT_EQ(tree.root->findChild("Tile")->attribute("path", ""), "Tile/Tile.xml");
}

TEST(LODTreeExporter, DeepTreesAreCutIntoTilesBelowTheTop) {
    ScratchDirectory dir;
    SourceFile source(dir / "tiled_model.tls", 10);  // tiles at depth 2
    LODTreeExporter exporter;
    exporter.setMeshFormat(4);
    testing::LogCapture log;
    const std::string out = dir / "lod.zip";
    ASSERT_TRUE(exporter.exportFile(source.path, out, ProgressCallback())) << log.out();
    const auto names = entriesOf(out);
    // Nodes 2 and 3 (paths 0 0 and 0 1) are the tiles; node 4 ends above the tile depth.
    EXPECT_EQ(names,
              (std::vector<std::string>{"lodtreeexport.xml", "tile00/c00.jpg", "tile00/c00.ply",
                                        "tile00/tile.xml", "tile01/tile.xml"}));
    XMLDocument tree("x");
    ASSERT_TRUE(tree.fromString(entryText(out, "LODTreeExport.xml")));
    EXPECT_EQ(tree.root->childCount(), 4u);  // Local, ModelOriginMode and two tiles
    // An export onto its own source is refused.
    EXPECT_FALSE(exporter.exportFile(source.path, source.path, ProgressCallback()));
}

}  // namespace tiled_model_export_test
}  // namespace orb
