// The orthomosaic, tiled orthomosaic, points and report export commands run headless through
// their dialog doubles; what they write is read back by GDAL and poppler, one file per frame.

#include "commands/export/frame_export_commands.h"

#include <gtest/gtest.h>

#include <QSettings>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "commands/export/camera_export_commands.h"
#include "commands/export/testing/export_command_doubles.h"
#include "crs/testing/geotiff_fixture.h"
#include "document/model/camera.h"
#include "document/model/chunk.h"
#include "document/model/color_transform.h"
#include "document/model/frame.h"
#include "document/model/frame_base.h"
#include "document/model/photo.h"
#include "formats/mesh/testing/mesh_format_fixtures.h"
#include "formats/raster/testing/gdal_raster_oracle.h"
#include "formats/zip/zip_writer.h"
#include "ortho/orthomosaic_editor.h"
#include "ortho/testing/blend_scene.h"
#include "tasks/export/testing/export_scene.h"
#include "tiled/testing/tiled_source_file.h"
#include "tiled/tiled_model.h"
#include "tiled/tiled_model_cache.h"

namespace orb {
namespace frame_export_commands_test {

namespace fs = std::filesystem;
using orb::testing::ExportDoubles;
using orb::testing::runHeadless;

// Bare names in a sorted set, so a comparison doesn't depend on the order in which the directory
// is read. Subfolders are listed by name and not entered, and one unexpected extra file makes the
// equality fail.
std::set<std::string> namesIn(const std::string& folder) {
    std::set<std::string> out;
    for (const auto& entry : fs::directory_iterator(folder)) {
        out.insert(entry.path().filename().string());
    }
    return out;
}

// The shared mosaic of 96 x 32 one-metre pixels in UTM 33N (x 0 to 96, y 0 to 32), grey.
std::shared_ptr<Orthomosaic> sceneMosaic(const std::string& tiles) {
    return ortho_testing::builtUtmSceneMosaic(tiles, ChannelLayout::kGray);
}

// The export scene's chunk, its first frame holding the mosaic; with `frames` 2 a second frame
// holds a mosaic of its own.
std::shared_ptr<Chunk> mosaicChunk(const std::string& folder, int frames) {
    // The tile folders are made under `folder` itself, beside whatever a test writes there. Tests
    // that list the exported files therefore export into a subfolder "out", or the listing would
    // contain tiles0 and tiles1 too.
    const auto chunk = export_test::sceneChunk();
    chunk->frameAt(0)->setOrthomosaic(sceneMosaic(folder + "/tiles0"));
    if (frames > 1) {
        const auto second = chunk->addFrame();
        second->setOrthomosaic(sceneMosaic(folder + "/tiles1"));
        // The same photos in the second frame, so that camera templates name its files.
        for (const auto& camera : chunk->frameAt(0)->cameras()) {
            const auto photo = Photo::create();
            photo->setPath(camera->photo(0)->path());
            // The camera is looked up by its key in the second frame, since the loop runs over the
            // first frame's camera objects. A new Photo with the same path goes into slot 0, so
            // the frames share file names but no photo object.
            second->cameraByKey(camera->key)->setPhoto(photo, 0);
        }
    }
    return chunk;
}

// Exports twice into one folder. The first pass chooses the second frame alone and gets the plain
// name mosaic.tif; the second chooses both frames and gets mosaic1.tif and mosaic2.tif. A number
// is added only when several frames are written.
TEST(ExportOrthomosaicCommand, WritesAGeoTiffPerFrameThatGdalReads) {
    const std::string missing = raster_test::gdalToolsMissing();
    if (!missing.empty()) {
        GTEST_SKIP() << missing;
    }
    const ExportDoubles doubles;
    const ScratchDirectory dir;
    const auto chunk = mosaicChunk(dir.path(), 2);
    fs::create_directory(dir.path() + "/out");
    for (const bool both : {false, true}) {
        doubles.choosers->places = {dir.path() + "/out/mosaic.tif"};
        doubles.dialogs->enter = [&](AbstractCommand& c) {
            auto& command = dynamic_cast<CommandExportOrthomosaic&>(c);
            // Frame indices count from 0 while the numbers in file names count from 1: indices {0,
            // 1} give mosaic1.tif and mosaic2.tif.
            command.frameIndices =
                both ? std::set<std::uint64_t>{0, 1} : std::set<std::uint64_t>{1};
        };
        CommandExportOrthomosaic command;
        ASSERT_TRUE(runHeadless(command, chunk))
            << ::testing::PrintToString(doubles.dialogs->errors);
    }
    // The whole folder is compared after both passes, so this also shows that the second run left
    // the unnumbered file of the first in place.
    EXPECT_EQ(namesIn(dir.path() + "/out"),
              (std::set<std::string>{"mosaic.tif", "mosaic1.tif", "mosaic2.tif"}));
    for (const char* name : {"mosaic.tif", "mosaic1.tif", "mosaic2.tif"}) {
        // Size and system come from GDAL and not from the project's own reader, so an error shared
        // by writer and reader can't hide. The 96 x 32 pixels show that the export kept the
        // mosaic's own pixel size by default.
        const raster_test::GdalInfo info = raster_test::gdalInfo(dir.path() + "/out/" + name);
        ASSERT_TRUE(info.ok) << name;
        EXPECT_EQ(info.width, 96) << name;
        EXPECT_EQ(info.height, 32) << name;
        EXPECT_EQ(info.epsg, 32633) << name;
    }
    QSettings settings;
    // No code in this test sets a tile width, so the stored 1024 is the task's default, written
    // back when the dialog was accepted.
    EXPECT_EQ(settings.value("main/orthomosaic/tile_width").toInt(), 1024);
}

TEST(ExportOrthomosaicCommand, PixelSizesThatAreNotFiniteAreRefused) {
    const ExportDoubles doubles;
    const ScratchDirectory dir;
    const auto chunk = mosaicChunk(dir.path(), 1);
    // The dialog double runs this after the defaults are in place and before the entries are
    // checked, as a user typing into the dialog would. NaN compares false with everything, so a
    // plain "less than or equal to zero" check would let it through.
    doubles.dialogs->enter = [&](AbstractCommand& c) {
        auto& command = dynamic_cast<CommandExportOrthomosaic&>(c);
        command.exportTask.resolutionX = std::nan("");
        command.exportTask.resolutionY = std::nan("");
    };
    CommandExportOrthomosaic command;
    EXPECT_FALSE(runHeadless(command, chunk));
    // The count is asserted and not just expected, because the next line indexes the first error
    // and must not run on an empty list.
    ASSERT_EQ(doubles.dialogs->errors.size(), 1u);
    EXPECT_NE(doubles.dialogs->errors[0].find("resolution_x"), std::string::npos);
    EXPECT_FALSE(fs::exists(dir.path() + "/mosaic.tif"));
    // Refused before the dialog's entries are remembered or the file is asked for.
    EXPECT_FALSE(QSettings().contains("main/orthomosaic/tile_width"));
    EXPECT_TRUE(doubles.choosers->asked.empty());
}

TEST(ExportOrthomosaicTilesCommand, MembersWriteTheirArchivesWithTheirTileSizes) {
    const std::string missing = raster_test::gdalToolsMissing();
    if (!missing.empty()) {
        GTEST_SKIP() << missing;
    }
    const ExportDoubles doubles;
    const ScratchDirectory dir;
    const auto chunk = mosaicChunk(dir.path(), 1);
    {
        // The size is stored before the command exists, so the command has to pick it up from the
        // settings. The scope ends this QSettings object before the export starts.
        QSettings settings;
        settings.setValue("main/ortho_xyz_tile_size", 512);
    }
    const std::string path = dir.path() + "/mosaic.mbtiles";
    doubles.dialogs->enter = [&](AbstractCommand& c) {
        auto& command = dynamic_cast<CommandExportOrthomosaicTiles&>(c);
        // One stored number fills both sides of the tile: 512 becomes the width and the height.
        // Changing both to 256 afterwards makes the value written back differ from the one read,
        // so the last settings check can't pass on the old 512.
        EXPECT_EQ(command.exportTask.tileWidth, 512);
        EXPECT_EQ(command.exportTask.tileHeight, 512);
        command.exportTask.tileWidth = command.exportTask.tileHeight = 256;
    };
    doubles.choosers->places = {path};  // the file, asked after the options
    CommandExportOrthomosaicTiles command(33);
    EXPECT_EQ(command.name(), "ExportOrthomosaicMBTiles");
    ASSERT_TRUE(runHeadless(command, chunk)) << ::testing::PrintToString(doubles.dialogs->errors);
    ASSERT_EQ(doubles.choosers->asked.size(), 1u);
    EXPECT_EQ(doubles.choosers->asked[0].filters, "MBTiles (*.mbtiles)");
    EXPECT_EQ(doubles.choosers->asked[0].key, "export");
    const raster_test::GdalInfo info = raster_test::gdalInfo(path);
    ASSERT_TRUE(info.ok);
    // The mosaic lies in EPSG 32633 and the archive in EPSG 3857, so the command's grid has
    // replaced the mosaic's own system and the export has reprojected the pixels.
    EXPECT_EQ(info.epsg, 3857);
    QSettings settings;
    EXPECT_EQ(settings.value("main/ortho_xyz_tile_size").toInt(), 256);
    // The network records carry the task's own name, which the nodes make.
    std::vector<NetworkTask> records;
    // Built from the command that has just run, without a second dialog. The command's name is
    // ExportOrthomosaicMBTiles, but the record must carry ExportOrthomosaic, and its format
    // parameter tells the member apart.
    ASSERT_TRUE(command.createChunkTasks(records, {chunk}));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].name, "ExportOrthomosaic");
    EXPECT_EQ(records[0].params.at("format").toInt(), 3);
    // Type 31 is outside the range the constructor takes, so the failure comes at construction.
    // Type 32 can be constructed and fails only when asked for its grid, as the next test shows.
    EXPECT_THROW(CommandExportOrthomosaicTiles(31), std::out_of_range);
}

// Each tile pyramid member brings its own grid (system and level-0 tile span), options title
// and file filter; before its dialog an enabled raster transform of the chunk selects the
// palette ("Index color"), a disabled one leaves "None".
TEST(ExportOrthomosaicTilesCommand, MembersCarryTheirGridTitleFilterAndTransform) {
    struct Case {
        int type;
        const char* epsg;
        double spanX;
        double spanY;
        const char* title;
        const char* filter;
    };
    // The full width of the Web Mercator square, about 40,075,017 metres, so a single tile covers
    // the world at level 0. The geographic grid uses 180 degrees a side instead: two tiles span
    // the 360 degrees of longitude and one the 180 of latitude.
    const double world = 2 * 20037508.342789244;
    const Case cases[] = {
        {33, "EPSG::3857", world, world, "Export MBTiles", "MBTiles (*.mbtiles)"},
        {34, "EPSG::4326", 180, 180, "Export World Wind Tiles", "World Wind Tiles (*.zip)"},
        {35, "EPSG::3857", world, world, "Export Google Map Tiles", "Google Map Tiles (*.zip)"},
    };
    const ExportDoubles doubles;
    const ScratchDirectory dir;
    const auto chunk = mosaicChunk(dir.path(), 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        CommandExportOrthomosaicTiles command(c.type);
        const WebTileGrid grid = command.tileGrid();
        CoordinateSystem expected;
        ASSERT_TRUE(expected.init(c.epsg));
        EXPECT_TRUE(grid.crs == expected);
        // The projection is already set by the constructor: no dialog has run and no chunk has
        // been given at this point.
        EXPECT_TRUE(command.exportTask.projection == expected);
        EXPECT_DOUBLE_EQ(grid.levelResolution(0).x, c.spanX);
        EXPECT_DOUBLE_EQ(grid.levelResolution(0).y, c.spanY);
        EXPECT_STREQ(command.optionsTitle(), c.title);
        EXPECT_STREQ(command.fileFilter(), c.filter);
        for (const bool enabled : {false, true}) {
            // A new transform for each pass, disabled first and then enabled. The enabled flag is
            // the only difference between the two, so it alone must decide the palette.
            auto transform = std::make_shared<ColorTransform>();
            transform->enabled = enabled;
            chunk->frameBase()->setRasterTransform(transform);
            // A value that is neither of the expected ones (0 and 2), so the check below also
            // fails if the dialog never opened.
            int seen = -1;
            // The dialog is turned down after `enter` has looked at the task. configureChunk then
            // returns false, which is expected here, and nothing is exported.
            doubles.dialogs->acceptConfiguration = false;
            doubles.dialogs->enter = [&](AbstractCommand& entered) {
                seen = dynamic_cast<CommandExportOrthomosaicTiles&>(entered)
                           .exportTask.rasterTransform;
            };
            // A new command each time, so the palette chosen in one pass can't carry over into the
            // next.
            CommandExportOrthomosaicTiles fresh(c.type);
            EXPECT_FALSE(fresh.configureChunk(chunk));
            EXPECT_EQ(seen, enabled ? 2 : 0);
        }
    }
    // The cast to void discards the result on purpose; only the exception counts. The title of the
    // same type is a null pointer and not an empty string, so callers must test it before use.
    EXPECT_THROW((void)CommandExportOrthomosaicTiles(32).tileGrid(), std::logic_error);
    EXPECT_EQ(CommandExportOrthomosaicTiles(32).optionsTitle(), nullptr);
}

TEST(ExportPointsCommand, WritesOneTextFilePerFrame) {
    const ExportDoubles doubles;
    const ScratchDirectory dir;
    const auto chunk = export_test::sceneChunk();
    // A second frame with the tie points of another such chunk.
    const auto other = export_test::sceneChunk();
    // The local pointer keeps the cloud alive while it changes hands. It is taken out of its first
    // frame before the second one gets it, so the cloud doesn't belong to two frames at once.
    const auto cloud = other->frameAt(0)->pointCloud();
    other->frameAt(0)->removePointCloud();
    chunk->addFrame()->setPointCloud(cloud);
    {
        // The XYZ options remembered: colours off, normals on.
        QSettings settings;
        // Only the colours flag is stored. The normals checked below are on because a missing key
        // leaves the default.
        settings.setValue("main/points/export_colors", 0);
    }
    doubles.choosers->places = {dir.path() + "/points.xyz"};
    // The chosen filter decides the format: with no format stored OBJ would be preselected, yet
    // the task must open on format 4.
    doubles.choosers->chosenFilter = "XYZ Point Cloud (*.txt *.xyz)";
    doubles.dialogs->enter = [&](AbstractCommand& c) {
        auto& command = dynamic_cast<CommandExportPoints&>(c);
        // The options open on the format chosen with the file, and its remembered options.
        EXPECT_EQ(command.exportTask.format, 4);
        EXPECT_TRUE(command.exportTask.exportNormals);
        EXPECT_FALSE(command.exportTask.exportColors);
        EXPECT_FALSE(command.exportTask.exportComment);  // XYZ has no comment
        EXPECT_FALSE(command.exportTask.densePoints);    // the chunk has no dense cloud
    };
    CommandExportPoints command;
    ASSERT_TRUE(runHeadless(command, chunk)) << ::testing::PrintToString(doubles.dialogs->errors);
    // The file first, the stored format (none: OBJ) preselected; no dense cloud: no OC3.
    ASSERT_EQ(doubles.choosers->asked.size(), 1u);
    EXPECT_EQ(doubles.choosers->asked[0].preselected, "Wavefront OBJ (*.obj)");
    EXPECT_EQ(doubles.choosers->asked[0].key, "export");
    EXPECT_EQ(doubles.choosers->asked[0].filters.find("OC3"), std::string::npos);
    // Two semicolons separate the entries of a Qt file filter list, so finding them before the
    // potree entry shows that it is an entry of its own and not the first.
    EXPECT_NE(doubles.choosers->asked[0].filters.find(";;potree (*.zip)"), std::string::npos);
    EXPECT_EQ(namesIn(dir.path()), (std::set<std::string>{"points1.xyz", "points2.xyz"}));
    for (const char* name : {"points1.xyz", "points2.xyz"}) {
        std::ifstream in(dir.path() + "/" + name);
        std::size_t lines = 0;
        for (std::string line; std::getline(in, line);) {
            // Blank lines don't count, so a newline at the end of the file makes no difference.
            // Each file must hold exactly four lines of text, which also rules out a header line.
            lines += line.empty() ? 0 : 1;
        }
        EXPECT_EQ(lines, 4u) << name;
    }
    QSettings settings;
    EXPECT_EQ(settings.value("main/format_points").toInt(), 4);
    // Only options that the format offers are written back. A key for the comment would appear
    // here if the command stored every field regardless of format.
    EXPECT_TRUE(settings.contains("main/points/export_colors"));    // XYZ offers colours
    EXPECT_FALSE(settings.contains("main/points/export_comment"));  // but no comment
}

TEST(ExportReportCommand, WritesAPdfThatPdfinfoReads) {
    if (!geotiff_fixture::haveTool("pdfinfo")) {
        GTEST_SKIP() << "pdfinfo (poppler-utils) is not installed";
    }
    const ExportDoubles doubles;
    const ScratchDirectory dir;
    const auto chunk = export_test::sceneChunk();
    const std::string path = dir.path() + "/report.pdf";
    doubles.dialogs->enter = [&](AbstractCommand& c) {
        auto& command = dynamic_cast<CommandExportReport&>(c);
        command.exportTask.title = "Quarry survey";
    };
    doubles.choosers->places = {path};
    CommandExportReport command;
    ASSERT_TRUE(runHeadless(command, chunk)) << ::testing::PrintToString(doubles.dialogs->errors);
    // The path is quoted because it becomes part of a shell command line. pdfinfo prints a
    // "Pages:" line only for a document it could parse, so finding it stands for a readable PDF.
    const std::string info = geotiff_fixture::run("pdfinfo " + geotiff_fixture::quote(path));
    EXPECT_NE(info.find("Pages:"), std::string::npos) << info;
    EXPECT_EQ(namesIn(dir.path()), std::set<std::string>{"report.pdf"});
}

TEST(ExportOrthophotosCommand, WritesAGeoTiffPerPhotoAndFrameThatGdalReads) {
    const std::string missing = raster_test::gdalToolsMissing();
    if (!missing.empty()) {
        GTEST_SKIP() << missing;
    }
    const ExportDoubles doubles;
    const ScratchDirectory dir;
    const auto chunk = mosaicChunk(dir.path(), 2);
    fs::create_directory(dir.path() + "/out");
    doubles.dialogs->enter = [&](AbstractCommand& c) {
        auto& command = dynamic_cast<CommandExportOrthophotos&>(c);
        // The template is checked before anything is changed, so this is the default; it is then
        // stored once the export is accepted.
        EXPECT_EQ(command.choice.fileTemplate, "{filename}.tif");
        command.choice.applyTo = 2;
    };
    // The place is a folder here and not a file, as the names come from the template.
    doubles.choosers->places = {dir.path() + "/out"};
    CommandExportOrthophotos command;
    ASSERT_TRUE(runHeadless(command, chunk)) << ::testing::PrintToString(doubles.dialogs->errors);
    // Camera 0 is in no mosaic; each frame's photos get the frame's number.
    EXPECT_EQ(namesIn(dir.path() + "/out"),
              (std::set<std::string>{"IMG_00021.tif", "IMG_00031.tif", "IMG_00022.tif",
                                     "IMG_00032.tif"}));
    const raster_test::GdalInfo info = raster_test::gdalInfo(dir.path() + "/out/IMG_00022.tif");
    ASSERT_TRUE(info.ok);
    EXPECT_EQ(info.epsg, 32633);
    EXPECT_EQ(info.height, 32);
    EXPECT_EQ(QSettings().value("main/orthophotos/export_template").toString(), "{filename}.tif");
}

TEST(ExportTextureCommand, FramesAndPagesGetNamesOfTheirOwn) {
    if (!geotiff_fixture::haveTool("gdalinfo")) {
        GTEST_SKIP() << "gdalinfo (gdal-bin) is not installed";
    }
    const ExportDoubles doubles;
    const ScratchDirectory dir;
    auto chunk = Chunk::create();
    // The first frame's model has two texture pages and the second one has a single page. Page 0
    // gets no suffix and page 1 gets "_1", hence model1.png and model1_1.png for frame 1, but only
    // model2.png for frame 2.
    chunk->addFrame()->setModel(mesh_format_test::texturedGrid(1, {0, 1}));
    chunk->addFrame()->setModel(mesh_format_test::texturedGrid(1, {0}));
    doubles.choosers->places = {dir.path() + "/model.png"};
    CommandExportTexture command;
    ASSERT_TRUE(runHeadless(command, chunk)) << ::testing::PrintToString(doubles.dialogs->errors);
    // The task numbers frames and pages itself; the command adds no second number.
    EXPECT_EQ(namesIn(dir.path()),
              (std::set<std::string>{"model1.png", "model1_1.png", "model2.png"}));
    const std::string info =
        geotiff_fixture::run("gdalinfo " + geotiff_fixture::quote(dir.path() + "/model1_1.png"));
    // The second page is the one opened, because it shows that a page with a suffix is a complete
    // image of its own.
    EXPECT_NE(info.find("Size is 4, 4"), std::string::npos) << info;
}

TEST(ExportTiledModelCommand, WritesOneTiledModelPerFrameThatOurReaderOpens) {
    const ExportDoubles doubles;
    const ScratchDirectory src;
    const ScratchDirectory out;
    // The temporary object is gone at the end of this statement, but the file it wrote stays and
    // is read by both models. It lies in a scratch folder of its own, so it doesn't show up among
    // the exported names.
    static_cast<void>(testing::TiledSourceFile(src.path() + "/source.tls"));
    auto chunk = Chunk::create();
    for (int i = 0; i < 2; ++i) {
        auto model = std::make_shared<TiledModel>();
        model->addTile(src.path() + "/source.tls");
        // Both models share one source file, and this entry alone tells them apart: 10 in the
        // first frame, 11 in the second. Files written in the wrong order, or one frame written
        // twice, would fail the check below.
        model->transform.m[11] = 10 + i;
        chunk->addFrame()->setTiledModel(model);
    }
    doubles.choosers->places = {out.path() + "/m.tls"};
    doubles.choosers->chosenFilter = "Kestrin Tiled Model (*.tls)";
    CommandExportTiledModel command;
    ASSERT_TRUE(runHeadless(command, chunk)) << ::testing::PrintToString(doubles.dialogs->errors);
    EXPECT_EQ(namesIn(out.path()), (std::set<std::string>{"m1.tls", "m2.tls"}));
    for (int i = 0; i < 2; ++i) {
        TiledModelData data(out.path() + "/m" + std::to_string(i + 1) + ".tls");
        // Loading is asserted because the node count and the transform mean nothing without an
        // index.
        ASSERT_TRUE(data.loadIndex()) << i;
        EXPECT_EQ(data.index.nodes.size(), 5u);
        EXPECT_EQ(data.index.transform.m[11], 10 + i);
    }
    EXPECT_EQ(QSettings().value("main/format_tiled_model").toInt(), 0);
}

}  // namespace frame_export_commands_test
}  // namespace orb
