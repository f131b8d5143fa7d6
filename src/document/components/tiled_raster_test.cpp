/*
 * Checks the tiled raster helpers: level geometry, tile records, metadata properties and the
 * copying of files. Input is built inside each test, and tests that need paths or files work in a
 * scratch directory of their own. The round-trip tests read XML, write what they read into a
 * second document and read that again. ASSERT guards results that later lines index or
 * dereference, while EXPECT lets the remaining checks run on.
 */
#include "document/components/tiled_raster.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "document/photos/meta_data.h"
#include "foundation/testing/test_scratch_directory.h"
#include "foundation/xml_document.h"

namespace orb {
namespace tiled_raster_test {

TEST(TiledRaster, LevelGeometryFollowsTheAnchor) {
    // 10 x 4 pixels of 2 x 3 units: level 1 has 5 x 2 pixels of 4 x 6 units.
    const GridExtent extent{100, 50, 120, 38};
    const TiledGrid grid{10, 4, 4, 4, 3};
    struct Case {
        LevelAnchor anchor;
        int level;
        vector2<double> topLeft, bottomRight;
    };
    // The bottom right follows from whole pixels of the level: 10 columns at level 2 make 10 / 4,
    // rounded up to 3, and 100 + 3 * 8 = 124. Under pixelCentre the whole level moves with its top
    // left, so 99 + 5 * 4 = 119 and 51.5 - 2 * 6 = 39.5. Level -1 keeps the bounds of level 0.
    const Case cases[] = {
        {LevelAnchor::corner, 0, {100, 50}, {120, 38}},
        {LevelAnchor::corner, 1, {100, 50}, {120, 38}},
        {LevelAnchor::corner, 2, {100, 50}, {124, 38}},  // 3 pixels of 8 units
        {LevelAnchor::pixelCentre, 0, {100, 50}, {120, 38}},
        // Half a level-1 pixel minus half a level-0 pixel: 1 unit left, 1.5 up.
        {LevelAnchor::pixelCentre, 1, {99, 51.5}, {119, 39.5}},
        {LevelAnchor::pixelCentre, -1, {100, 50}, {120, 38}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level);
        const vector2<double> a = levelTopLeft(extent, grid, c.level, c.anchor);
        const vector2<double> b = levelBottomRight(extent, grid, c.level, c.anchor);
        EXPECT_DOUBLE_EQ(a.x, c.topLeft.x);
        EXPECT_DOUBLE_EQ(a.y, c.topLeft.y);
        EXPECT_DOUBLE_EQ(b.x, c.bottomRight.x);
        EXPECT_DOUBLE_EQ(b.y, c.bottomRight.y);
    }
    CoordinateSystem local;
    ASSERT_TRUE(local.init("LOCAL"));
    // Level 1 pixels are 4 x 6 units, and the expected 5 is the mean of the two sides.
    EXPECT_DOUBLE_EQ(levelResolution(local, extent, grid, 1, LevelAnchor::corner), 5);
    EXPECT_EQ(levelResolution(local, extent, TiledGrid{}, 0, LevelAnchor::corner), 0);
}

TEST(TiledRaster, TileRecordsKeepOnlyFilesInsideTheFolder) {
    ScratchDirectory dir;
    // The confined folder sits one level down, so ../out.tif still points into the scratch
    // directory yet outside that folder.
    std::filesystem::create_directories(dir / "c");
    XMLDocument doc("root");
    ASSERT_TRUE(
        doc.fromString("<root><tiles>"
                       "<tile x=\"1\" y=\"2\"><path>a.tif</path><mask>a.bin</mask></tile>"
                       "<tile><path>b.tif</path></tile>"               // no mask: kept, (0, 0)
                       "<tile x=\"3\"><path>../out.tif</path></tile>"  // tile refused
                       "<tile x=\"4\"><path>d.tif</path><mask>/etc/x</mask></tile>"  // mask refused
                       "<tile x=\"5\"><mask>e.bin</mask></tile>"                     // no tile file
                       "</tiles></root>"));
    // Neither the archive nor any listed file is created in this test, so records are accepted or
    // refused by their paths alone.
    ConfinedFolder folder(archiveEntryFolder(dir / "c/archive.zip"));
    const std::vector<TileRecord> list = readTileRecords(*doc.root, folder, {"path", "mask"});
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].x, 1u);
    EXPECT_EQ(list[0].y, 2u);
    // The files follow the order of the tag list, path then mask, as full paths under the
    // archive's folder.
    EXPECT_EQ(list[0].files, (std::vector<std::string>{dir / "c/a.tif", dir / "c/a.bin"}));
    EXPECT_EQ(list[1].x, 0u);
    // An absent mask leaves an empty string in its slot, so files[1] can be read for both records.
    EXPECT_EQ(list[1].files, (std::vector<std::string>{dir / "c/b.tif", ""}));

    // Written back relative to the archive, and read again the same.
    XMLDocument out("root");
    const auto tiles = out.root->addChild("tiles");
    for (const TileRecord& t : list) {
        addTileRecord(*tiles, t.x, t.y, {{"path", t.files[0]}, {"mask", t.files[1]}},
                      dir / "c/archive.zip");
    }
    EXPECT_EQ(out.root->findChild("tiles")->children("tile")[0]->findChild("path")->text, "a.tif");
    ConfinedFolder again(archiveEntryFolder(dir / "c/archive.zip"));
    const std::vector<TileRecord> back = readTileRecords(*out.root, again, {"path", "mask"});
    ASSERT_EQ(back.size(), 2u);
    // An empty mask has to survive writing and reading as an empty string, not turn into the
    // folder's own path.
    EXPECT_EQ(back[1].files, list[1].files);
}

TEST(TiledRaster, ABareArchiveNameConfinesToTheCurrentFolder) {
    // The orthomosaic took the folder of "orthomosaic.zip" as "", which confines nothing, and
    // dropped every tile; the elevation model did not confine such a name at all.
    ScratchDirectory dir;
    const ScopedWorkingDirectory here(dir.path());
    // canonical resolves symbolic links, which the path of a temporary folder may contain; the
    // helper is expected to return the resolved form.
    EXPECT_EQ(std::filesystem::path(archiveEntryFolder("m.zip")),
              std::filesystem::canonical(dir.path()));
    XMLDocument doc("root");
    ASSERT_TRUE(
        doc.fromString("<root><tiles><tile><path>t.tif</path></tile>"
                       "<tile><path>../t.tif</path></tile></tiles></root>"));
    ConfinedFolder folder(archiveEntryFolder("m.zip"));
    // t.tif stays and ../t.tif goes: a count of 0 would mean that good tiles are dropped, 2 that
    // nothing is confined.
    ASSERT_EQ(readTileRecords(*doc.root, folder, {"path"}).size(), 1u);
}

TEST(TiledRaster, MetadataKeepsEmptyValuesAndSkipsNamelessProperties) {
    XMLDocument doc("root");
    ASSERT_TRUE(
        doc.fromString("<root><meta><property name=\"a\" value=\"1\"/>"
                       "<property name=\"empty\" value=\"\"/><property value=\"x\"/>"
                       "</meta></root>"));
    const auto meta = readMetaProperties(*doc.root);
    ASSERT_NE(meta, nullptr);
    EXPECT_EQ(meta->size(), 2u);
    // The fallback "unset" tells a property stored with an empty value from one that is missing.
    EXPECT_EQ(meta->value("empty", "unset"), "");
    XMLDocument out("root");
    addMetaProperties(*out.root, *meta);
    const auto back = readMetaProperties(*out.root);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->size(), 2u);
    EXPECT_EQ(back->value("a"), "1");
    XMLDocument none("root");
    EXPECT_EQ(readMetaProperties(*none.root), nullptr);  // the component keeps its own
    // Empty metadata leaves no meta element, so reading it back falls under the null case above.
    addMetaProperties(*none.root, MetaData());
    EXPECT_EQ(none.root->findChild("meta"), nullptr);
}

TEST(TiledRaster, CopiesRefuseNameClashesAndKeepFilesInTheirOwnFolder) {
    ScratchDirectory dir;
    std::filesystem::create_directories(dir / "a/sub");
    const std::string a = dir.write("a/t.tif", "tile");
    const std::string b = dir.write("a/sub/t.tif", "other");
    std::vector<std::string> targets;
    // Both sources end in t.tif, so in one flat target folder the second would overwrite the
    // first.
    EXPECT_FALSE(copyComponentFiles({a, b}, dir / "b", false, ProgressCallback(), targets));
    EXPECT_FALSE(std::filesystem::exists(dir / "b"));  // refused before anything
    // An empty name stands for no file: it keeps its slot, so that targets lines up with the
    // sources.
    ASSERT_TRUE(copyComponentFiles({a, ""}, dir / "b", false, ProgressCallback(), targets));
    EXPECT_EQ(targets, (std::vector<std::string>{dir / "b/t.tif", ""}));
    // Source and target are the same file here; the call has to succeed and hand back that path.
    ASSERT_TRUE(copyComponentFiles({a}, dir / "a", false, ProgressCallback(), targets));
    EXPECT_EQ(targets[0], dir / "a/t.tif");
    ASSERT_TRUE(copyComponentFiles({a}, dir / "l", true, ProgressCallback(), targets));
    // equivalent holds only for two paths to one file, so a plain copy with the same content would
    // fail here.
    EXPECT_TRUE(std::filesystem::equivalent(a, dir / "l/t.tif"));
    EXPECT_FALSE(
        copyComponentFiles({dir / "a/missing.tif"}, dir / "m", false, ProgressCallback(), targets));
}

}  // namespace tiled_raster_test
}  // namespace orb
