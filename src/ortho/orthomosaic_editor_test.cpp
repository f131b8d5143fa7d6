#include "ortho/orthomosaic_editor.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "document/components/shapes.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "formats/raster/testing/gdal_raster_oracle.h"
#include "foundation/exceptions.h"
#include "foundation/testing/log_capture.h"
#include "foundation/testing/test_scratch_directory.h"
#include "ortho/testing/blend_scene.h"

namespace orb {
namespace orthomosaic_editor_test {

namespace fs = std::filesystem;
using ortho_testing::ScenePhoto;

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The file's inode: a file rewritten through a temporary gets a new one.
ino_t inodeOf(const std::string& path) {
    struct stat s {};
    return ::stat(path.c_str(), &s) == 0 ? s.st_ino : 0;
}

// Three tiles of 32 x 32 over a 96 x 32 mosaic of two levels, disabled blending (each pixel
// from its partition's photo): A (key 1, value 100) on columns 0..63 with its nadir at
// (16, 16), B (key 2, value 200) on columns 32..95 with its nadir at (80, 16). The mosaic
// belongs to a frame with a shapes component.
struct Scene {
    ScratchDirectory dir;
    std::shared_ptr<Chunk> chunk = Chunk::create();
    std::shared_ptr<Orthomosaic> mosaic;
    std::shared_ptr<Shapes> shapes = std::make_shared<Shapes>();

    Scene() {
        mosaic = ortho_testing::sceneMosaic(dir.path(), 96, 32, 32, 2, ImageDataType::U8,
                                            ChannelLayout::kGray, Orthomosaic::kDisabledBlending);
        ortho_testing::writeSceneBlock<unsigned char>(
            *mosaic, dir / "images0.zip",
            {{1, 0, 0, 64, 32, 100, 16, 16}, {2, 32, 0, 64, 32, 200, 80, 16}});
        chunk->addFrame();
        mosaic->setFrame(chunk->frameAt(0));
        chunk->frameAt(0)->setShapes(shapes);
    }

    // A polygon over the map rectangle of columns [c0, c1) and rows [r0, r1) with a patch.
    int patchRectangle(double c0, double r0, double c1, double r1, std::set<std::uint32_t> keys,
                       bool excluded = false) {
        const auto shape = shapes->addShape();
        shape->type = Shape::Polygon;
        shape->setVertices(std::vector<vector2<double>>{
            {c0, 32 - r0}, {c1, 32 - r0}, {c1, 32 - r1}, {c0, 32 - r1}});
        auto patch = std::make_shared<Orthomosaic::Patch>();
        patch->imageKeys = std::move(keys);
        patch->excluded = excluded;
        mosaic->setPatch(shape->id, patch);
        return shape->id;
    }

    unsigned char valueAt(int c, int r) const {
        Image image;
        typed_image<unsigned char> mask;
        mosaic->readRegion(0, std::uint64_t(c), std::uint64_t(r), 1, 1, image, mask);
        return typed_image<unsigned char>(image).at(0, 0, 0);
    }

    unsigned int keyAt(int c, int r) const {
        typed_image<unsigned int> keys;
        mosaic->readPartition(std::uint64_t(c), std::uint64_t(r), 1, 1, keys);
        return keys.at(0, 0, 0);
    }
};

TEST(OrthomosaicEditor, BuildWritesEveryTileFromThePartition) {
    Scene s;
    OrthomosaicEditor editor(s.mosaic);
    editor.build(ProgressCallback());
    // The seam lies in the middle tile, where both photos cover: the nearer nadir wins.
    EXPECT_EQ(s.keyAt(10, 16), 1u);
    EXPECT_EQ(s.keyAt(40, 16), 1u);
    EXPECT_EQ(s.keyAt(60, 16), 2u);
    EXPECT_EQ(s.keyAt(90, 16), 2u);
    EXPECT_EQ(s.valueAt(10, 16), 100);
    EXPECT_EQ(s.valueAt(40, 16), 100);
    EXPECT_EQ(s.valueAt(60, 16), 200);
    Image image;
    typed_image<unsigned char> mask;
    s.mosaic->readRegion(1, 0, 0, 48, 16, image, mask);  // the coarser level too
    EXPECT_EQ(typed_image<unsigned char>(image).at(2, 3, 0), 100);
    EXPECT_EQ(mask.at(47, 15, 0), 255);
}

TEST(OrthomosaicEditor, ColourTilesGoThroughJpegWithTheirMasks) {
    ScratchDirectory dir;
    auto m = ortho_testing::sceneMosaic(dir.path(), 96, 32, 32, 2, ImageDataType::U8,
                                        ChannelLayout::kRGB, Orthomosaic::kMosaicBlending);
    ortho_testing::writeSceneBlock<unsigned char>(
        *m, dir / "images0.zip", {{1, 0, 0, 64, 32, 100, 16, 16}, {2, 32, 0, 60, 32, 200, 80, 16}});
    OrthomosaicEditor(m).build(ProgressCallback());
    Image image;
    typed_image<unsigned char> mask;
    m->readRegion(0, 0, 0, 96, 32, image, mask);
    const typed_image<unsigned char> rgb(image);
    for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(rgb.at(10, 16, k), 100 + k, 3);
        EXPECT_NEAR(rgb.at(85, 16, k), 200 + k, 3);
    }
    EXPECT_EQ(mask.at(91, 16, 0), 255);
    EXPECT_EQ(mask.at(92, 16, 0), 0);  // no photo: transparent, whatever JPEG holds there
}

TEST(OrthomosaicEditor, KeysThatMatchNoTileWriteNothing) {
    Scene s;
    OrthomosaicEditor editor(s.mosaic);
    testing::LogCapture log;
    editor.buildMosaic({{7, 7}}, ProgressCallback());
    EXPECT_NE(log.out().find("selected 0 tiles"), std::string::npos);
    EXPECT_FALSE(fs::exists(s.mosaic->tiles[0].path));
}

// Replaces a patch while the update runs, as a user's edit in the meantime would.
class EditingProgress : public ProgressCallback {
  public:
    EditingProgress(Orthomosaic& m, int id) : mosaic(m), shape(id) {}
    void setProgress(double) const override {
        if (!done) {
            done = true;
            auto patch = std::make_shared<Orthomosaic::Patch>();
            patch->imageKeys = {2};
            mosaic.setPatch(shape, patch);
        }
    }
    Orthomosaic& mosaic;
    int shape;
    mutable bool done = false;
};

TEST(OrthomosaicEditor, APatchMovesTheSeamAndRewritesOnlyTheTilesItTouches) {
    Scene s;
    OrthomosaicEditor(s.mosaic).build(ProgressCallback());
    std::vector<std::string> before;
    std::vector<ino_t> inodes;
    for (const auto& tile : s.mosaic->tiles) {
        before.push_back(slurp(tile.path) + slurp(tile.mask));
        inodes.push_back(inodeOf(tile.path));
    }
    ASSERT_EQ(s.valueAt(40, 16), 100);
    // B forced over columns 36..43 of rows 4..27, inside the middle tile only.
    const int moved = s.patchRectangle(36, 4, 44, 28, {2});
    // A point's patch and the patch of a missing shape are not applied and stay.
    const auto point = s.shapes->addShape();
    point->setVertices(std::vector<vector2<double>>{{40, 16}});
    auto kept = std::make_shared<Orthomosaic::Patch>();
    kept->imageKeys = {1};
    s.mosaic->setPatch(point->id, kept);
    s.mosaic->setPatch(999, kept);
    // A patch replaced while the update runs stays for the next one.
    const int edited = s.patchRectangle(50, 0, 53, 4, {1});

    OrthomosaicEditor editor(s.mosaic);
    const std::set<int> removed = editor.update(EditingProgress(*s.mosaic, edited));
    EXPECT_EQ(removed, std::set<int>{moved});
    EXPECT_EQ(s.mosaic->patchIds(), (std::set<int>{point->id, edited, 999}));
    ASSERT_NE(s.mosaic->patch(edited), nullptr);
    EXPECT_EQ(s.mosaic->patch(edited)->imageKeys, std::set<std::uint32_t>{2});

    // Inside the polygon's pixel centres B, just outside A as before.
    EXPECT_EQ(s.keyAt(36, 16), 2u);
    EXPECT_EQ(s.keyAt(43, 16), 2u);
    EXPECT_EQ(s.keyAt(35, 16), 1u);
    EXPECT_EQ(s.keyAt(44, 16), 1u);
    EXPECT_EQ(s.keyAt(40, 3), 1u);
    EXPECT_EQ(s.keyAt(40, 4), 2u);
    EXPECT_EQ(s.valueAt(40, 16), 200);
    EXPECT_EQ(s.valueAt(35, 16), 100);
    // The untouched tiles kept their files, bytes and all; the middle one was rewritten.
    for (const std::size_t t : {0u, 2u}) {
        EXPECT_EQ(slurp(s.mosaic->tiles[t].path) + slurp(s.mosaic->tiles[t].mask), before[t]);
        EXPECT_EQ(inodeOf(s.mosaic->tiles[t].path), inodes[t]);
    }
    EXPECT_NE(slurp(s.mosaic->tiles[1].path), before[1]);
}

TEST(OrthomosaicEditor, OverlappingPatchesAndExcludedPhotos) {
    Scene s;
    OrthomosaicEditor editor(s.mosaic);
    editor.build(ProgressCallback());
    // The higher id decides where two polygons overlap; excluding every photo leaves no photo.
    const int low = s.patchRectangle(34, 2, 46, 10, {2});
    const int high = s.patchRectangle(40, 2, 50, 10, {1});
    ASSERT_LT(low, high);
    s.patchRectangle(70, 20, 74, 24, {1, 2}, true);
    (void)editor.applyPatches(ProgressCallback());  // the patches stay: applied, not cleared
    EXPECT_EQ(s.keyAt(36, 5), 2u);
    EXPECT_EQ(s.keyAt(42, 5), 1u);  // both polygons: the higher id's A
    EXPECT_EQ(s.keyAt(72, 22), 0xFFFFFFFFu);
    Image image;
    typed_image<unsigned char> mask;
    s.mosaic->readRegion(0, 72, 22, 1, 1, image, mask);
    EXPECT_EQ(mask.at(0, 0, 0), 0);
    EXPECT_EQ(s.mosaic->patchIds().size(), 3u);
}

TEST(OrthomosaicEditor, PatchesNeedAFrameAndAShapesComponent) {
    Scene s;
    OrthomosaicEditor(s.mosaic).build(ProgressCallback());
    s.patchRectangle(36, 4, 44, 28, {2});
    const std::string before = slurp(s.mosaic->tiles[1].mask);
    s.chunk->frameAt(0)->removeShapes();
    {
        testing::LogCapture log;
        OrthomosaicEditor editor(s.mosaic);
        EXPECT_TRUE(editor.update(ProgressCallback()).empty());
        EXPECT_NE(log.out().find("no shape layer"), std::string::npos);
    }
    EXPECT_EQ(slurp(s.mosaic->tiles[1].mask), before);
    EXPECT_EQ(s.mosaic->patchIds().size(), 1u);
    auto orphan = ortho_testing::sceneMosaic(s.dir.path(), 96, 32, 32, 2, ImageDataType::U8,
                                             ChannelLayout::kGray, Orthomosaic::kDisabledBlending);
    OrthomosaicEditor lone(orphan);
    EXPECT_THROW((void)lone.applyPatches(ProgressCallback()), null_frame);
}

TEST(OrthomosaicEditor, AFailedRebuildLeavesEveryTileWhole) {
    Scene s;
    OrthomosaicEditor(s.mosaic).build(ProgressCallback());
    std::vector<std::string> before;
    for (const auto& tile : s.mosaic->tiles) {
        before.push_back(slurp(tile.path));
    }
    const auto files =
        std::distance(fs::directory_iterator(s.dir.path()), fs::directory_iterator());
    // libtiff refuses internal tiles that are not multiples of 16 once the file was begun.
    s.mosaic->tiffTileWidth = 17;
    OrthomosaicEditor editor(s.mosaic);
    EXPECT_THROW(editor.buildMosaic({{0, 0}, {1, 0}, {2, 0}}, ProgressCallback()),
                 std::runtime_error);
    for (std::size_t t = 0; t < before.size(); ++t) {
        EXPECT_EQ(slurp(s.mosaic->tiles[t].path), before[t]);
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(s.dir.path()), fs::directory_iterator()), files);
}

TEST(OrthomosaicEditor, TilesBeyondAnyRealMosaicAreRefused) {
    const std::uint64_t limit = OrthomosaicEditor::kMaxTilePixels;
    EXPECT_NO_THROW(OrthomosaicEditor::requireSize(16384, 16384, limit));
    EXPECT_THROW(OrthomosaicEditor::requireSize(16384, 16385, limit), std::runtime_error);
    EXPECT_THROW(OrthomosaicEditor::requireSize(~0ull, 2, limit), std::runtime_error);
    // A crafted project's giant tile fails before anything is allocated or written.
    Scene s;
    s.mosaic->setSize(40000, 40000);
    s.mosaic->setTileSize(20000, 20000);
    s.mosaic->tiles = {{0, 0, s.dir / "big.tif", s.dir / "big-p.tif"}};
    OrthomosaicEditor editor(s.mosaic);
    try {
        editor.build(ProgressCallback());
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Tile too large: 20000x20000");
    }
    // A small tile whose partition window the level count would make enormous.
    s.mosaic->setLevelCount(20);
    std::vector<std::shared_ptr<OrthomosaicEditor::Level>> levels;
    EXPECT_THROW(editor.blendTile(0, 0, 16, 16, levels, ProgressCallback()), std::runtime_error);
    EXPECT_FALSE(fs::exists(s.dir / "big.tif"));
    EXPECT_FALSE(fs::exists(s.dir / "big-p.tif"));
}

TEST(OrthomosaicEditor, PolygonFillAndTileSelection) {
    // A triangle over an 8 x 4 mask of one unit per pixel (y down): the even-odd rule at pixel
    // centres.
    typed_image<unsigned char> mask(8, 4, 1);
    OrthomosaicEditor::rasterizePolygon({{1, 0}, {7, 0}, {1, 4}}, mask, {0, 0}, {8, 4});
    const char* rows[] = {"01111100", "01111000", "01100000", "01000000"};
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 8; ++c) {
            EXPECT_EQ(mask.at(c, r, 0), rows[r][c] == '1' ? 255 : 0) << c << ", " << r;
        }
    }
    // Edges through pixel centres: a crossing belongs to the pixel right of it, so the left
    // edge's pixel stays out and the right edge's comes in.
    OrthomosaicEditor::rasterizePolygon({{2.5, 0}, {5.5, 0}, {5.5, 4}, {2.5, 4}}, mask, {0, 0},
                                        {8, 4});
    EXPECT_EQ(mask.at(2, 1, 0), 0);
    EXPECT_EQ(mask.at(3, 1, 0), 255);
    EXPECT_EQ(mask.at(5, 1, 0), 255);
    EXPECT_EQ(mask.at(6, 1, 0), 0);

    Scene s;
    OrthomosaicEditor editor(s.mosaic);
    EXPECT_TRUE(editor.tilesOfPolygon({}).empty());
    EXPECT_EQ(editor.tilesOfPolygon({{36, 10}, {44, 20}}), std::set<std::size_t>{1});
    // Touching the edge between two tiles selects both.
    EXPECT_EQ(editor.tilesOfPolygon({{32, 10}, {20, 20}}), (std::set<std::size_t>{0, 1}));
    EXPECT_EQ(editor.tilesOfPolygon({{31.9, 10}, {20, 20}}), std::set<std::size_t>{0});
}

TEST(OrthomosaicEditor, GdalReadsARebuiltTile) {
    const std::string missing = raster_test::gdalToolsMissing();
    if (!missing.empty()) {
        GTEST_SKIP() << missing;
    }
    Scene s;
    OrthomosaicEditor(s.mosaic).build(ProgressCallback());
    s.patchRectangle(36, 4, 44, 28, {2});
    OrthomosaicEditor(s.mosaic).update(ProgressCallback());
    const std::string& path = s.mosaic->tiles[1].path;
    // Two levels: level 1 image and mask, then level 0's (GDAL counts directories from 1).
    const raster_test::GdalInfo coarse = raster_test::gdalInfo(path);
    ASSERT_TRUE(coarse.ok);
    EXPECT_EQ(coarse.width, 16);
    EXPECT_EQ(coarse.type, "Byte");
    const std::string level0 = "GTIFF_DIR:3:" + path;
    const raster_test::GdalInfo info = raster_test::gdalInfo(level0);
    ASSERT_TRUE(info.ok);
    EXPECT_EQ(info.width, 32);
    EXPECT_EQ(info.height, 32);
    EXPECT_EQ(info.geoTransform, (std::vector<double>{32, 1, 0, 32, 0, -1}));
    EXPECT_EQ(raster_test::gdalValuesAt(level0, {{3, 16}, {4, 16}, {11, 16}, {12, 16}}),
              (std::vector<double>{100, 200, 200, 100}));
}

}  // namespace orthomosaic_editor_test
}  // namespace orb
