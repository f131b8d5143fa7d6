// The export commands driven headless through their dialog doubles, on small chunks made in
// memory: the files they write read back by independent tools (Assimp, GDAL), one file per frame
// locally and over the network, and refusals that write nothing.

#include "commands/export/export_commands.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSettings>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>

#include "commands/export/camera_export_commands.h"
#include "commands/export/chunk_export_commands.h"
#include "commands/export/dem_export_command.h"
#include "commands/export/export_command.h"
#include "commands/export/frame_export_commands.h"
#include "commands/export/model_export_command.h"
#include "commands/export/testing/export_command_doubles.h"
#include "commands/framework/command_types.h"
#include "crs/testing/geotiff_fixture.h"
#include "dem/elevation.h"
#include "document/components/masks.h"
#include "document/components/mesh_model.h"
#include "document/components/testing/mesh_fixtures.h"
#include "document/model/camera.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/marker.h"
#include "document/model/photo.h"
#include "document/model/sensor.h"
#include "formats/mesh/testing/assimp_oracle.h"
#include "formats/raster_export/testing/terrain_dem.h"
#include "foundation/testing/test_scratch_directory.h"
#include "project/loading/workspace.h"
#include "tasks/export/orthomosaic_export_task.h"
#include "tasks/export/testing/export_scene.h"
#include "tasks/network_base_path.h"

namespace orb {
namespace export_commands_test {

namespace fs = std::filesystem;
using orb::testing::ExportDoubles;

// A chunk of `frames` frames, each holding the 2 x 2 grid model, in a saved workspace.
std::shared_ptr<Chunk> modelChunk(std::size_t frames, std::shared_ptr<Workspace>& workspace) {
    workspace = std::make_shared<Workspace>();
    std::shared_ptr<Chunk> chunk = workspace->addChunk();  // with its first frame
    // addChunk() already made frame 0, so the first round fills that one and later rounds add
    // theirs: for 3 frames two are added and frameCount() is 3, not 4. With 0 the chunk would
    // still have its one frame, without a model.
    for (std::size_t i = 0; i < frames; ++i) {
        auto model = std::make_shared<MeshModel>();
        model->setMesh(mesh_test::gridMesh(2));
        (i == 0 ? chunk->frameAt(0) : chunk->addFrame())->setModel(model);
    }
    return chunk;
}

// A file that can't be opened gives an empty string instead of an error, so a caller looking for
// text in it fails its check. Binary mode keeps the bytes as written, which the comparisons with
// whole file contents need.
std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(ExportCommandPaths, NumbersTheFileNameBeforeItsExtension) {
    struct Case {
        const char* path;
        std::size_t number;
        const char* expected;
    };
    // The number goes before the last dot of the file name, not of the whole path: the dot in the
    // folder out.d is left alone, and a.b.tif with 12 becomes a.b12.tif. Without an extension the
    // number ends the name. Backslashes come back as slashes, and a path that holds {frame} comes
    // back without a number.
    const Case kCases[] = {
        {"/out/model.obj", 3, "/out/model3.obj"},
        {"/out/model", 1, "/out/model1"},
        {"/out.d/model", 2, "/out.d/model2"},
        {"C:\\out\\model.ply", 1, "C:/out/model1.ply"},
        {"/out/a.b.tif", 12, "/out/a.b12.tif"},
        {"/out/model{frame}.obj", 4, "/out/model{frame}.obj"},
        {"model.obj", 2, "model2.obj"},
    };
    for (const Case& c : kCases) {
        EXPECT_EQ(numberedFramePath(c.path, c.number), c.expected) << c.path;
    }
}

TEST(ExportCommandFrames, AChoiceOfFramesThatNoneExistsIsRefusedNotWidened) {
    std::shared_ptr<Workspace> workspace;
    const auto chunk = modelChunk(3, workspace);
    ASSERT_EQ(chunk->frameCount(), 3u);
    // An empty choice stands for every frame, so a choice that matches nothing can't be passed on
    // as an empty list: it would read as all three frames. That is why the last check wants an
    // exception.
    EXPECT_EQ(exportFrames(chunk, {}).size(), 3u);
    // Frame 7 doesn't exist and is dropped, and the rest come back in the chunk's order, 0 before
    // 2, although 2 was asked for first.
    const auto some = exportFrames(chunk, {2, 0, 7});
    ASSERT_EQ(some.size(), 2u);
    EXPECT_EQ(some[0]->index(), 0u);
    EXPECT_EQ(some[1]->index(), 2u);
    EXPECT_THROW(exportFrames(chunk, {3, 9}), std::runtime_error);
}

TEST(ExportCommandFactories, MakeTheExportCommandClasses) {
    const ExportDoubles doubles;
    struct Case {
        int type;
        const char* job;
    };
    const Case kCases[] = {{22, "ExportCameras"},
                           {24, "ExportDem"},
                           {25, "ExportDemKmz"},
                           {28, "ExportMasks"},
                           {29, "ExportMatches"},
                           {30, "ExportModel"},
                           {31, "ExportOrthomosaic"},
                           {32, "ExportOrthomosaicKmz"},
                           {33, "ExportOrthomosaicMBTiles"},
                           {34, "ExportOrthomosaicWw"},
                           {35, "ExportOrthomosaicXyz"},
                           {36, "ExportOrthophotos"},
                           {37, "ExportPanorama"},
                           {38, "ExportPoints"},
                           {39, "ExportReport"},
                           {40, "ExportShapes"},
                           {41, "ExportTexture"},
                           {42, "ExportTiledModel"}};
    for (const Case& c : kCases) {
        const auto byType = createCommandByType(c.type);
        ASSERT_TRUE(byType) << c.type;
        // Type and name alone would also fit a plain task command, so the cast is what shows that
        // the registered maker was used.
        EXPECT_NE(dynamic_cast<ExportCommand*>(byType.get()), nullptr) << c.type;
        EXPECT_EQ(byType->type(), c.type);
        EXPECT_EQ(byType->name(), c.job);
        const auto byName = createCommandByName(c.job);
        ASSERT_TRUE(byName) << c.job;
        EXPECT_EQ(byName->type(), c.type) << c.job;
    }
    // The tiled members keep their format through a batch file's job name.
    const auto kmz = createCommandByName("ExportOrthomosaicKmz");
    // The tiled orthomosaic types share one class, so the type handed to its constructor has to
    // reach the format parameter. A batch makes the command from the job name alone, and without
    // this the name's format would be lost.
    ParamMap params;
    kmz->parameters(params);
    EXPECT_EQ(params.at("format").toInt(), 1);
    const auto demKmz = createCommandByName("ExportDemKmz");
    ParamMap demParams;
    demKmz->parameters(demParams);
    EXPECT_EQ(demParams.at("format").toInt(), 1);
    EXPECT_EQ(demParams.at("tile_width").toInt(), 256);
    // Local-only commands say so.
    EXPECT_FALSE(createCommandByType(26)->supportsNetwork(nullptr));
    // The null chunk shows that the answer comes from the command itself, not from what a chunk
    // holds.
    EXPECT_FALSE(createCommandByType(27)->supportsNetwork(nullptr));
    EXPECT_FALSE(createCommandByType(40)->supportsNetwork(nullptr));
}

TEST(ExportModelCommand, WritesOneFileThatAssimpReadsAndRemembersTheFormat) {
    const ExportDoubles doubles;
    const ScratchDirectory out;
    std::shared_ptr<Workspace> workspace;
    const auto chunk = modelChunk(1, workspace);
    const std::string path = out.path() + "/grid.obj";
    doubles.choosers->places = {path};
    CommandExportModel command;
    ASSERT_TRUE(command.executeChunk(chunk)) << ::testing::PrintToString(doubles.dialogs->errors);
    // The file came first, with every format offered and the remembered one (none yet: OBJ)
    // preselected; the options after it.
    ASSERT_EQ(doubles.choosers->asked.size(), 1u);
    EXPECT_EQ(doubles.choosers->asked[0].preselected, "Wavefront OBJ (*.obj)");
    EXPECT_EQ(doubles.choosers->asked[0].key, "export");
    // rfind with position 0 can match at the very start only, so the result 0 means that the
    // filter list begins with these formats in this order.
    EXPECT_EQ(doubles.choosers->asked[0].filters.rfind("Wavefront OBJ (*.obj);;3DS models", 0), 0u);
    EXPECT_EQ(doubles.dialogs->configured, 1);
    ASSERT_TRUE(fs::exists(path));
    if (assimp_oracle::available()) {
        // The grid has 2 x 2 cells of two triangles, 8 in all, and the oracle gives a position for
        // each of their 3 corners: 24, not the 9 points of the grid.
        EXPECT_EQ(assimp_oracle::read(path).positions.size(), 8u * 3u);
    }
    // A model without textures or colours keeps those options off.
    EXPECT_FALSE(command.exportTask.exportTexture);
    EXPECT_FALSE(command.exportTask.exportColors);
    QSettings settings;
    // The format is remembered by its number, 1 for the OBJ file written here, and the options
    // under keys that carry the format's name, so that one format's choices don't overwrite
    // another's.
    EXPECT_EQ(settings.value("main/format_model").toInt(), 1);
    EXPECT_FALSE(settings.contains("main/obj/save_cameras"));  // OBJ carries no cameras
    EXPECT_TRUE(settings.contains("main/obj/save_normals"));
}

TEST(ExportModelCommand, SeveralFramesGetOneFileEachLocallyAndOverTheNetwork) {
    const ExportDoubles doubles;
    const ScratchDirectory out;
    std::shared_ptr<Workspace> workspace;
    const auto chunk = modelChunk(3, workspace);
    const std::string path = out.path() + "/grid.ply";
    doubles.choosers->places = {path};
    doubles.choosers->chosenFilter = "Stanford PLY (*.ply)";
    doubles.dialogs->enter = [&](AbstractCommand& c) {
        auto& model = dynamic_cast<CommandExportModel&>(c);
        EXPECT_EQ(model.exportTask.format, 4);  // the filter chosen decided
        // Indices count from 0 and file names from 1, and the number follows the frame, not its
        // place in the choice: frames 0 and 2 write grid1.ply and grid3.ply, with no grid2.ply.
        model.frameIndices = {0, 2};
    };
    CommandExportModel local;
    ASSERT_TRUE(local.executeChunk(chunk)) << ::testing::PrintToString(doubles.dialogs->errors);
    EXPECT_TRUE(fs::exists(out.path() + "/grid1.ply"));
    EXPECT_FALSE(fs::exists(out.path() + "/grid2.ply"));
    EXPECT_TRUE(fs::exists(out.path() + "/grid3.ply"));
    EXPECT_FALSE(fs::exists(path));
    if (assimp_oracle::available()) {
        EXPECT_EQ(assimp_oracle::read(out.path() + "/grid3.ply").positions.size(), 8u * 3u);
    }

    // Over the network: a record per frame, each with its own file.
    CommandExportModel remote;
    remote.exportTask.path = path;
    remote.frameIndices = {0, 1, 2};
    std::vector<NetworkTask> records;
    ASSERT_TRUE(remote.createChunkTasks(records, {chunk}));
    ASSERT_EQ(records.size(), 3u);
    std::set<std::string> paths;
    for (const NetworkTask& r : records) {
        EXPECT_EQ(r.name, "ExportModel");
        ASSERT_EQ(r.frames.size(), 1u);
        // One entry with one frame in it means that running this record exports a single frame to
        // the record's own path, so the records can run in any order without sharing a file.
        EXPECT_EQ(r.frames.begin()->second.size(), 1u);
        paths.insert(r.params.at("path").toString());
    }
    EXPECT_EQ(paths, (std::set<std::string>{out.path() + "/grid1.ply", out.path() + "/grid2.ply",
                                            out.path() + "/grid3.ply"}));
    // One frame keeps the path as chosen.
    remote.frameIndices = {1};
    // The chunk still has three frames, but the choice holds one, and that count decides: frame 1
    // goes to grid.ply, not grid2.ply. The old records are cleared so that the size below counts
    // this call's alone.
    records.clear();
    ASSERT_TRUE(remote.createChunkTasks(records, {chunk}));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].params.at("path").toString(), path);
}

TEST(ExportModelCommand, NetworkRecordsNameFilesBelowTheRootOnly) {
    const ExportDoubles doubles;
    const ScratchDirectory root;
    std::shared_ptr<Workspace> workspace;
    const auto chunk = modelChunk(2, workspace);
    const ScopedNetworkBasePath guard(root.path());
    struct Case {
        std::string path;
        bool refused;
    };
    // The last path begins with the root's text and still leaves it: out/../.. climbs from
    // root/out to the root's parent. Comparing prefixes alone would let it through, so the dots
    // have to be resolved first. The accepted path loses the root and gains the frame number,
    // out/grid1.obj and out/grid2.obj.
    const Case kCases[] = {
        {root.path() + "/out/grid.obj", false},
        {root.path() + "/../grid.obj", true},
        {"/elsewhere/grid.obj", true},
        {root.path() + "/out/../../grid.obj", true},
    };
    for (const Case& c : kCases) {
        CommandExportModel command;
        command.exportTask.path = c.path;
        std::vector<NetworkTask> records;
        if (c.refused) {
            EXPECT_THROW(command.createChunkTasks(records, {chunk}), task_parameter_error)
                << c.path;
            // A refused call leaves no records behind, or a caller that catches the exception
            // would be left holding part of a job.
            EXPECT_TRUE(records.empty()) << c.path;
            continue;
        }
        ASSERT_TRUE(command.createChunkTasks(records, {chunk})) << c.path;
        ASSERT_EQ(records.size(), 2u);
        EXPECT_EQ(records[0].params.at("path").toString(), "out/grid1.obj");
        EXPECT_EQ(records[1].params.at("path").toString(), "out/grid2.obj");
    }
}

// The comment box of a format that carries one opens on the note every file of ours names its
// maker with, the orthomosaic's tile description too, until the user writes another.
TEST(ExportCommandComments, OpenOnTheNoteTheOrthomosaicDescriptionGives) {
    struct Case {
        const char* file;
        const char* filter;
        bool model;
    };
    const Case cases[] = {
        {"grid.fbx", "Autodesk FBX (*.fbx)", true},
        {"points.pdf", "Adobe PDF (*.pdf)", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const ExportDoubles doubles;
        const ScratchDirectory out;
        std::shared_ptr<Workspace> workspace;
        const auto chunk = c.model ? modelChunk(1, workspace) : export_test::sceneChunk();
        doubles.choosers->places = {out.path() + "/" + c.file};
        doubles.choosers->chosenFilter = c.filter;
        // Both start with values that fail the checks below, so a dialog that never opened can't
        // pass for one with the right comment.
        std::string shown;
        bool commentOn = false;
        // The double runs enter before it answers with a refusal, so the lambda still sees the
        // options as the dialog opened with them, and no file has to be written to look at them.
        doubles.dialogs->acceptConfiguration = false;
        doubles.dialogs->enter = [&](AbstractCommand& entered) {
            if (c.model) {
                shown = dynamic_cast<CommandExportModel&>(entered).exportTask.comment;
                commentOn = dynamic_cast<CommandExportModel&>(entered).exportTask.exportComment;
            } else {
                shown = dynamic_cast<CommandExportPoints&>(entered).exportTask.comment;
                commentOn = dynamic_cast<CommandExportPoints&>(entered).exportTask.exportComment;
            }
        };
        std::unique_ptr<AbstractCommand> command;
        if (c.model) {
            command = std::make_unique<CommandExportModel>();
        } else {
            command = std::make_unique<CommandExportPoints>();
        }
        EXPECT_FALSE(command->executeChunk(chunk));  // the options dialog cancelled
        EXPECT_TRUE(commentOn);
        // The first check ties the comment to the orthomosaic's description and the second fixes
        // the text itself; with the first alone, both could change together unnoticed.
        EXPECT_EQ(shown, TaskExportOrthomosaic().description);
        EXPECT_EQ(shown, "Generated by Kestrin Orbisculp");
    }
}

TEST(ExportModelCommand, AFailedExportIsReportedAsFailure) {
    const ExportDoubles doubles;
    const ScratchDirectory out;
    std::shared_ptr<Workspace> workspace;
    const auto chunk = modelChunk(1, workspace);
    doubles.choosers->places = {out.path() + "/missing/grid.obj"};
    CommandExportModel command;
    EXPECT_FALSE(command.executeChunk(chunk));
    EXPECT_FALSE(doubles.dialogs->errors.empty());
    EXPECT_FALSE(fs::exists(out.path() + "/missing"));
}

TEST(ExportModelCommand, KmzIsRefusedForAChunkThatIsNotGeoreferenced) {
    const ExportDoubles doubles;
    const ScratchDirectory out;
    std::shared_ptr<Workspace> workspace;
    const auto chunk = modelChunk(1, workspace);
    doubles.choosers->places = {out.path() + "/grid.kmz"};
    doubles.choosers->chosenFilter = "Google Earth KMZ (*.kmz)";
    CommandExportModel command;
    EXPECT_FALSE(command.executeChunk(chunk));
    // Said once the file was chosen, with the information box; no options, no file, and the
    // refused format is not remembered.
    EXPECT_EQ(doubles.choosers->informed,
              std::vector<std::string>{"KMZ export is supported for georeferenced models only."});
    EXPECT_TRUE(doubles.dialogs->errors.empty());
    EXPECT_EQ(doubles.dialogs->configured, 0);
    EXPECT_TRUE(fs::is_empty(out.path()));
    // An export that succeeds stores this key, as the OBJ test shows, so the check also needs
    // settings that don't carry over from an earlier test.
    EXPECT_FALSE(QSettings().contains("main/format_model"));
}

TEST(ExportModelCommand, NotApplicableWithoutAModelAndNoDialogShown) {
    const ExportDoubles doubles;
    auto chunk = Chunk::create();
    // The chunk has a frame but no model in it, so it is the lack of a model, not of a frame, that
    // makes the command not applicable. That ends in a quiet false, with no error, unlike an
    // export that fails.
    chunk->addFrame();
    CommandExportModel command;
    EXPECT_FALSE(command.executeChunk(chunk));
    EXPECT_EQ(doubles.dialogs->configured, 0);
    EXPECT_TRUE(doubles.dialogs->errors.empty());
}

// A chunk of one frame with the terrain DEM (UTM 33N, 600 x 500 cells of 0.5 m), in a workspace.
struct DemChunk {
    explicit DemChunk(const std::string& folder) : terrain(folder) {
        chunk->frameAt(0)->setElevation(terrain.dem);
    }
    // Members are initialised in the order they are declared, and chunk's initialiser uses
    // workspace, so workspace has to stay above it. The constructor's body runs after them all,
    // when chunk is there to take the elevation.
    raster_export_test::TerrainDem terrain;
    std::shared_ptr<Workspace> workspace = std::make_shared<Workspace>();
    std::shared_ptr<Chunk> chunk = workspace->addChunk();
};

TEST(ExportDemCommand, WritesAGeoTiffThatGdalReadsAndKeepsTheSettings) {
    if (!geotiff_fixture::haveTool("gdalinfo")) {
        GTEST_SKIP() << "gdalinfo (gdal-bin) is not installed";
    }
    const ExportDoubles doubles;
    const ScratchDirectory tiles;
    const ScratchDirectory out;
    const DemChunk dem(tiles.path());
    const std::string path = out.path() + "/dem.tif";
    {
        QSettings settings;
        // Text that doesn't parse as a number has to leave the task's own default, -32767, in
        // place rather than turn into 0, which is a valid height.
        settings.setValue("main/elevation/nodata_value", "not a number");
        settings.setValue("main/elevation/write_world", 1);
    }
    doubles.dialogs->enter = [&](AbstractCommand& c) {
        auto& command = dynamic_cast<CommandExportDem&>(c);
        EXPECT_EQ(command.exportTask.nodataValue, -32767.0f);  // an unreadable setting keeps it
        EXPECT_TRUE(command.exportTask.writeWorld);
        // The DEM spans 600 x 0.5 m by 500 x 0.5 m, that is 300 m by 250 m, so pixels of 1 m give
        // the 300 x 250 that gdalinfo has to report. At the DEM's own cell size it would be 600 x
        // 500.
        command.exportTask.resolutionX = 1;
        command.exportTask.resolutionY = 1;
    };
    doubles.choosers->places = {path};
    CommandExportDem command;
    ASSERT_TRUE(command.executeChunk(dem.chunk))
        << ::testing::PrintToString(doubles.dialogs->errors);
    const std::string info = geotiff_fixture::run("gdalinfo " + geotiff_fixture::quote(path));
    EXPECT_NE(info.find("Size is 300, 250"), std::string::npos) << info;
    EXPECT_TRUE(fs::exists(out.path() + "/dem.tfw"));
    QSettings settings;
    EXPECT_EQ(settings.value("main/elevation/nodata_value").toString(), "-32767");
}

TEST(ExportDemCommand, PixelSizesThatAreNotFiniteAreRefusedBeforeAnyFile) {
    const ExportDoubles doubles;
    // The DEM gets a folder of its own, so that the check for an empty out folder sees nothing but
    // what the export wrote. Declared before the chunk, the folder object is also destroyed after
    // it.
    const ScratchDirectory tiles;
    const ScratchDirectory out;
    const DemChunk dem(tiles.path());
    // NaN is the awkward one: it compares false with everything, so a test such as size < 0 lets
    // it pass, as it does infinity. The refusal has to ask for a finite value as well as one that
    // isn't negative.
    const double kCases[] = {std::numeric_limits<double>::quiet_NaN(),
                             std::numeric_limits<double>::infinity(), -1.0};
    for (const double bad : kCases) {
        doubles.dialogs->errors.clear();
        doubles.dialogs->enter = [&](AbstractCommand& c) {
            auto& command = dynamic_cast<CommandExportDem&>(c);
            command.exportTask.resolutionX = bad;
            command.exportTask.resolutionY = 1;
        };
        doubles.choosers->places = {out.path() + "/dem.tif"};
        CommandExportDem command;
        EXPECT_FALSE(command.executeChunk(dem.chunk)) << bad;
        EXPECT_EQ(doubles.dialogs->errors.size(), 1u) << bad;
        EXPECT_TRUE(fs::is_empty(out.path())) << bad;
        // Refused before the dialog's entries are remembered or the file is asked for.
        EXPECT_FALSE(QSettings().contains("main/elevation/tile_width")) << bad;
        EXPECT_TRUE(doubles.choosers->asked.empty()) << bad;
    }
    // Just inside: a small finite size runs.
    doubles.dialogs->enter = [&](AbstractCommand& c) {
        auto& command = dynamic_cast<CommandExportDem&>(c);
        command.exportTask.resolutionX = 2;
        command.exportTask.resolutionY = 2;
    };
    doubles.choosers->places = {out.path() + "/dem.tif"};
    CommandExportDem command;
    EXPECT_TRUE(command.executeChunk(dem.chunk))
        << ::testing::PrintToString(doubles.dialogs->errors);
    EXPECT_TRUE(fs::exists(out.path() + "/dem.tif"));
}

TEST(ExportDemKmzCommand, NeedsAGeoreferencedChunk) {
    const ExportDoubles doubles;
    const ScratchDirectory tiles;
    const DemChunk dem(tiles.path());
    CommandExportDemKmz kmz;
    EXPECT_FALSE(kmz.applicable(dem.chunk));
    // The same command is asked again once the chunk has its georeference, so applicable() has to
    // look at the chunk on each call and can't keep its first answer.
    export_test::georeference(*dem.chunk);
    EXPECT_TRUE(kmz.applicable(dem.chunk));
    CommandExportDem plain;
    EXPECT_TRUE(plain.applicable(dem.chunk));
}

TEST(ExportDemKmzCommand, WritesTheSuperOverlayOfSquareTiles) {
    if (!geotiff_fixture::haveTool("unzip")) {
        GTEST_SKIP() << "unzip is not installed";
    }
    const ExportDoubles doubles;
    const ScratchDirectory tiles;
    const ScratchDirectory out;
    const DemChunk dem(tiles.path());
    export_test::georeference(*dem.chunk);
    const std::string path = out.path() + "/dem.kmz";
    doubles.dialogs->enter = [&](AbstractCommand& c) {
        auto& command = dynamic_cast<CommandExportDemKmz&>(c);
        EXPECT_EQ(command.exportTask.tileWidth, 256);
    };
    doubles.choosers->places = {path};
    CommandExportDemKmz command;
    ASSERT_TRUE(command.executeChunk(dem.chunk))
        << ::testing::PrintToString(doubles.dialogs->errors);
    const std::string listing = geotiff_fixture::run("unzip -Z1 " + geotiff_fixture::quote(path));
    EXPECT_NE(listing.find("doc.kml"), std::string::npos) << listing;
    EXPECT_EQ(QSettings().value("main/dem_kmz_tile_size").toInt(), 256);
}

TEST(ExportMarkersCommand, AFileThatCannotBeWrittenIsAFailure) {
    const ExportDoubles doubles;
    const ScratchDirectory out;
    std::shared_ptr<Workspace> workspace;
    auto chunk = modelChunk(1, workspace);
    chunk->addMarker()->setLabel("point 1");
    std::string path = out.path() + "/markers.xml";
    doubles.choosers->places = {path};
    CommandExportMarkers good;
    ASSERT_TRUE(good.executeChunk(chunk)) << ::testing::PrintToString(doubles.dialogs->errors);
    EXPECT_NE(read(path).find("point 1"), std::string::npos);

    path = out.path() + "/no such folder/markers.xml";
    doubles.choosers->places = {path};
    CommandExportMarkers bad;
    EXPECT_FALSE(bad.executeChunk(chunk));
    ASSERT_EQ(doubles.dialogs->errors.size(), 1u);
    EXPECT_EQ(doubles.dialogs->errors[0], "Can't export markers");

    // A batch runs the job's processChunk: the file is written there too, failures thrown.
    CommandExportMarkers batch;
    batch.path = out.path() + "/batch.xml";
    // A batch has no dialog to show an error in, so processChunk() throws where executeChunk()
    // returns false. The progress callback is empty here, and the export has to cope with that.
    batch.processChunk(chunk, ProgressCallback());
    EXPECT_NE(read(batch.path).find("point 1"), std::string::npos);
    batch.path = path;
    EXPECT_THROW(batch.processChunk(chunk, ProgressCallback()), std::runtime_error);
    // A chunk without markers has nothing to write: a file of none is no export.
    std::shared_ptr<Workspace> plain;
    batch.path = out.path() + "/none.xml";
    // EXPECT_THROW would check the type alone; the catch is written out so that the message can be
    // compared with kNoMarkers. Another kind of exception isn't caught here and fails the test.
    try {
        batch.processChunk(modelChunk(1, plain), ProgressCallback());
        ADD_FAILURE() << "a file of no marker written";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), CommandExportMarkers::kNoMarkers);
    }
    EXPECT_FALSE(std::filesystem::exists(batch.path));
}

// The marker export, which no task runs, keeps off the photos and the project's own files too.
TEST(ExportMarkersCommand, APhotoOrTheProjectFileIsRefusedAndKept) {
    const ExportDoubles doubles;
    const ScratchDirectory out;
    std::shared_ptr<Workspace> workspace;
    auto chunk = modelChunk(1, workspace);
    chunk->addMarker()->setLabel("point 1");
    const auto camera = chunk->addCamera();
    const auto photo = Photo::create();
    // Both targets are real files with known contents, so that the end of the test can compare
    // bytes: an export that opened its target for writing before checking it would have emptied
    // the file, even if it then reported the refusal.
    photo->setPath(out.write("IMG_0001.JPG", "photo"));
    // The photo is set through the frame, looked up by the camera's key, so the export has to go
    // through the frames to learn which files are photos.
    chunk->frameAt(0)->cameraByKey(camera->key)->setPhoto(photo, 0);
    workspace->setPath(out.write("site.orx", "project"));
    for (const std::string& target : {out.path() + "/IMG_0001.JPG", out.path() + "/site.orx"}) {
        SCOPED_TRACE(target);
        doubles.dialogs->errors.clear();
        doubles.choosers->places = {target};
        CommandExportMarkers command;
        EXPECT_FALSE(command.executeChunk(chunk));
        ASSERT_EQ(doubles.dialogs->errors.size(), 1u);
        EXPECT_NE(doubles.dialogs->errors[0].find("\"" + target + "\" would write over the"),
                  std::string::npos)
            << doubles.dialogs->errors[0];
    }
    EXPECT_EQ(read(out.path() + "/IMG_0001.JPG"), "photo");
    EXPECT_EQ(read(out.path() + "/site.orx"), "project");
}

TEST(ExportMatchesCommand, SeveralFramesWriteTheirOwnMeasurementsAndCompanions) {
    const ExportDoubles doubles;
    const ScratchDirectory out;
    auto chunk = export_test::sceneChunk();
    // A second frame with the tie points of another such chunk.
    const auto other = export_test::sceneChunk();
    const auto cloud = other->frameAt(0)->pointCloud();
    other->frameAt(0)->removePointCloud();
    chunk->addFrame()->setPointCloud(cloud);
    CommandExportMatches command;
    command.exportTask.path = out.path() + "/matches.dat";
    command.exportTask.bingoExportGeoin = true;
    std::vector<NetworkTask> records;
    ASSERT_TRUE(command.createChunkTasks(records, {chunk}));
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].params.at("path").toString(), out.path() + "/matches1.dat");
    EXPECT_EQ(records[1].params.at("path").toString(), out.path() + "/matches2.dat");
    // The companion takes the same frame number as the measurements, or the second frame would
    // write over the first one's geoin file. It is a bare name, without the folder: the file
    // checks below find it beside matches2.dat.
    EXPECT_EQ(records[1].params.at("bingo_path_geoin").toString(), "geoin2.dat");

    // The same command now runs locally, so making the records must have left its own path alone.
    // Had it kept matches2.dat, the files would be called matches21.dat and matches22.dat.
    command.processChunk(chunk, ProgressCallback());
    for (const char* name : {"matches1.dat", "matches2.dat", "geoin1.dat", "geoin2.dat"}) {
        EXPECT_TRUE(fs::exists(out.path() + "/" + name)) << name;
    }
    EXPECT_FALSE(fs::exists(out.path() + "/matches.dat"));
}

TEST(ExportMatchesCommand, AnUncalibratedCameraStopsTheExportWithTheWarning) {
    const ExportDoubles doubles;
    const ScratchDirectory out;
    auto chunk = export_test::sceneChunk();
    // The untouched chunk passes first, so the failure after the next line can come from the zero
    // focal length alone.
    ASSERT_TRUE(CommandExportMatches::checkCalibration(*chunk));
    chunk->sensors().front()->setFocalLength(0, 0);
    EXPECT_FALSE(CommandExportMatches::checkCalibration(*chunk));
    doubles.choosers->places = {out.path() + "/m.dat"};
    CommandExportMatches command;
    EXPECT_FALSE(orb::testing::runHeadless(command, chunk));
    ASSERT_EQ(doubles.dialogs->errors.size(), 1u);
    EXPECT_EQ(doubles.dialogs->errors[0], CommandExportMatches::kCalibrationWarning);
    // Before anything is asked.
    EXPECT_TRUE(doubles.choosers->asked.empty());
    EXPECT_EQ(doubles.dialogs->configured, 0);
    EXPECT_TRUE(fs::is_empty(out.path()));
}

// The measurements' precision opens on what a hundredth of the sensors' pixel needs (0.01 mm:
// 4 places of a millimetre) while the user has chosen none, and is remembered only once the user
// types one, which later exports then open on.
TEST(ExportMatchesCommand, ThePrecisionFollowsThePixelUntilOneIsChosen) {
    // One set of doubles and settings serves all the cases, in order: the 6 typed in the second is
    // what the third has to open on, so the cases can't be reordered or run alone.
    const ExportDoubles doubles;
    const ScratchDirectory out;
    const auto chunk = export_test::sceneChunk();
    struct Case {
        const char* name;
        int typed;  // 0: left as offered
        int offered;
        int stored;  // -1: none stored
    };
    const Case cases[] = {
        {"left as offered", 0, 4, -1},
        {"typed", 6, 4, 6},
        {"remembered, left", 0, 6, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        doubles.choosers->places = {out.path() + "/m.dat"};
        int offered = -1;
        doubles.dialogs->enter = [&](AbstractCommand& command) {
            auto& t = static_cast<CommandExportMatches&>(command).exportTask;
            offered = t.precision;
            if (c.typed != 0) {
                t.precision = c.typed;
            }
        };
        CommandExportMatches command;
        ASSERT_TRUE(orb::testing::runHeadless(command, chunk));
        EXPECT_EQ(offered, c.offered);
        const QSettings settings;
        // A value left as offered mustn't be stored: a stored 4 would look like the user's own
        // choice and be offered for later chunks too, whatever their pixel size.
        EXPECT_EQ(settings.contains("main/matches_export_precision"), c.stored >= 0);
        if (c.stored >= 0) {
            EXPECT_EQ(settings.value("main/matches_export_precision").toInt(), c.stored);
        }
    }
    // The lambda refers to c and offered, which ended with the loop, while doubles lives on;
    // clearing it leaves no call into dead variables.
    doubles.dialogs->enter = nullptr;
}

// "Entire workspace" over the network: records for every chunk, none made when the masks of the
// two chunks' one photo would be one file, by their photo's name or by labels of one name.
TEST(ExportMasksCommand, EntireWorkspaceRecordsKeepTheChunksMasksApart) {
    const ExportDoubles doubles;
    auto workspace = std::make_shared<Workspace>();
    for (int i = 0; i < 2; ++i) {
        const std::shared_ptr<Chunk> chunk = workspace->addChunk();
        chunk->setLabel("chunk " + std::to_string(i));
        const auto camera = chunk->addCamera();
        const auto photo = Photo::create();
        // Both chunks' cameras have a photo of this one path, which is what makes their mask names
        // clash. No such file is made: the test builds records and exports nothing.
        photo->setPath("/data/IMG_0001.JPG");
        const auto frame = chunk->frameAt(0);
        frame->cameraByKey(camera->key)->setPhoto(photo, 0);
        auto masks = std::make_shared<Masks>();
        auto mask = std::make_shared<Mask>();
        mask->setImage(typed_image<unsigned char>(4, 3, 1));
        masks->setMask(camera->key, mask, 0);
        frame->setMasks(masks);
    }
    CommandExportMasks command;
    // With this set, the chunk handed in serves to reach its workspace, and the records cover the
    // workspace's other chunk too.
    command.wholeWorkspace = true;
    // Without the chunk in the name, both masks would go to one file and the later would replace
    // the earlier, so the call throws and adds no record.
    command.exportTask.path = "/out/{filename}_mask.png";
    std::vector<NetworkTask> records;
    EXPECT_THROW(command.createChunkTasks(records, {workspace->chunkAt(0)}), task_parameter_error);
    EXPECT_TRUE(records.empty());
    command.exportTask.path = "/out/{chunklabel}_{filename}_mask.png";
    ASSERT_TRUE(command.createChunkTasks(records, {workspace->chunkAt(0)}));
    // Records for both chunks, not only the one the command ran on.
    EXPECT_EQ(records.size(), 2u);
    // The placeholder helps only while the labels differ. With both chunks called "chunk 0" the
    // two names are the same again, so the check has to compare the finished names, not look for
    // {chunklabel} in the pattern.
    workspace->chunkAt(1)->setLabel("chunk 0");
    records.clear();
    EXPECT_THROW(command.createChunkTasks(records, {workspace->chunkAt(0)}), task_parameter_error);
}

}  // namespace export_commands_test
}  // namespace orb
