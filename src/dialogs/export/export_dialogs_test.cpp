/*
 * Runs export commands with their option dialogs and checks what accepting or cancelling leaves in
 * the task, the frame set and the stored settings. Installed puts the export layer over scripted
 * doubles: the choosers answer file and folder questions from a prepared list and record them, and
 * the wrapped dialogs count what is handed down to them. A WhenShown is set up before the command
 * is configured, because the dialog is modal and its callback is the only place where the test can
 * act on it. Tests that call configureChunk on the command also cover its file question and the
 * order of the questions, while those that go through commandDialogs() reach the option dialog
 * directly.
 */
#include "dialogs/export/export_dialogs.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QSettings>
#include <QTest>

#include <algorithm>
#include <functional>

#include "commands/export/camera_export_commands.h"
#include "commands/export/chunk_export_commands.h"
#include "commands/export/dem_export_command.h"
#include "commands/export/export_settings.h"
#include "commands/export/frame_export_commands.h"
#include "commands/export/model_export_command.h"
#include "commands/export/testing/export_command_doubles.h"
#include "commands/framework/command_rows.h"
#include "commands/processing/build_dem_command.h"
#include "commands/processing/command_choosers.h"
#include "dem/elevation.h"
#include "dialogs/export/export_chan_dialog.h"
#include "dialogs/export/export_depth_dialog.h"
#include "dialogs/export/export_masks_dialog.h"
#include "dialogs/export/export_matches_dialog.h"
#include "dialogs/export/export_model_dialog.h"
#include "dialogs/export/export_orthophotos_dialog.h"
#include "dialogs/export/export_panorama_dialog.h"
#include "dialogs/export/export_points_dialog.h"
#include "dialogs/export/export_raster_dialog.h"
#include "dialogs/export/export_raster_kmz_dialog.h"
#include "dialogs/export/export_report_dialog.h"
#include "dialogs/export/export_tiled_model_dialog.h"
#include "dialogs/export/testing/export_dialog_test_support.h"
#include "dialogs/progress/testing/dialog_steps.h"
#include "document/components/masks.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "foundation/testing/test_scratch_directory.h"
#include "ortho/orthomosaic.h"
#include "tasks/export/testing/export_scene.h"
#include "tasks/export/testing/panorama_scene.h"
#include "tiled/tiled_model.h"

namespace orb {
namespace export_dialogs_test {

using testing::ChunkSpec;

// The model task's format number once the PLY filter has been chosen in the file dialog.
constexpr int kPlyMesh = 4;

// The export dialogs installed over the export commands' doubles (the settings in a scratch
// folder), removed again at the end.
struct Installed {
    // The body runs after the members are built, so the layer wraps the doubles' dialogs and a
    // question handed on shows up in their counters. The null parent gives dialogs without a
    // parent window.
    Installed() { previous = installExportCommandDialogs(nullptr); }
    // Runs before the members are destroyed, so the wrapped dialogs are back in place while the
    // doubles still exist. Without this the layer would stay installed for the next test.
    ~Installed() { installCommandDialogs(previous); }
    // Member order matters: the application is built before the doubles and destroyed after them,
    // since members are destroyed in reverse order.
    testing::ApplicationFirst application;
    testing::ExportDoubles doubles;
    std::shared_ptr<CommandDialogs> previous;
};

using testing::WhenShown;

// Follows an accepted model export from the file question through the options to the task. The
// choices must arrive in three places: the task's fields, the command's frame set and the
// settings.
TEST(ExportCommandDialogs, OkWritesTheTaskFramesAndSettings) {
    Installed installed;
    const auto chunk = testing::exportChunk({.frames = 3});
    // The file first, its filter choosing PLY: the options open on PLY's.
    installed.doubles.choosers->places = {"/tmp/model{frame}.ply"};
    // The double reports this as the filter the user picked, and the format follows from it.
    installed.doubles.choosers->chosenFilter = "Stanford PLY (*.ply)";
    CommandExportModel command;
    // Must exist before configureChunk is called: that call does not return until the dialog
    // closes, so the clicks have to come from this callback.
    WhenShown<ExportModelDialog> user([](ExportModelDialog& d) {
        testing::click(testing::child<QCheckBox>(&d, "checkExportNormals"));
        testing::click(testing::child<QRadioButton>(&d, "radioFrameRange"));
        // The field counts frames from 1 while the command's set counts from 0, so "1,3" becomes
        // {0, 2} and the middle one of the three frames is left out.
        testing::typeInto(testing::child<QLineEdit>(&d, "editFrameRange"), "1,3");
        testing::pressOk(d);
    });
    EXPECT_TRUE(command.configureChunk(chunk));
    EXPECT_TRUE(user.seen);
    EXPECT_EQ(command.exportTask.format, kPlyMesh);
    // The {frame} placeholder stays in the path as typed; configuring does not expand it.
    EXPECT_EQ(command.exportTask.path, "/tmp/model{frame}.ply");
    EXPECT_FALSE(command.exportTask.exportNormals);
    EXPECT_EQ(command.frameIndices, (std::set<std::uint64_t>{0, 2}));
    QSettings settings;
    // The normals choice is stored under a key that contains the format, here ply. One click
    // turned the box off, hence 0.
    EXPECT_EQ(settings.value("main/ply/save_normals").toInt(), 0);
    EXPECT_EQ(installed.doubles.dialogs->configured, 0);  // not handed on
}

// The same file answer and the same click as in the accepted case, but ended with Cancel: the
// changed check box must reach neither the task nor the settings.
TEST(ExportCommandDialogs, CancelRunsNothingAndStoresNothing) {
    Installed installed;
    const auto chunk = testing::exportChunk({.frames = 3});
    installed.doubles.choosers->places = {"/tmp/model{frame}.ply"};
    installed.doubles.choosers->chosenFilter = "Stanford PLY (*.ply)";
    CommandExportModel command;
    WhenShown<ExportModelDialog> user([](ExportModelDialog& d) {
        testing::click(testing::child<QCheckBox>(&d, "checkExportNormals"));
        testing::press(d, QDialogButtonBox::Cancel);
    });
    EXPECT_FALSE(command.configureChunk(chunk));
    EXPECT_TRUE(user.seen);
    // Still the task's default, although the box was cleared in the dialog: the task is written on
    // acceptance, not while the user edits.
    EXPECT_TRUE(command.exportTask.exportNormals);
    EXPECT_TRUE(command.frameIndices.empty());
    QSettings settings;
    // Tests for the key itself, because reading an absent key as a number gives 0, which would
    // look like a stored "off".
    EXPECT_FALSE(settings.contains("main/ply/save_normals"));
}

// Both commands are configured through commandDialogs() directly, so no file place has to be
// prepared and only the option dialogs run.
TEST(ExportCommandDialogs, PointsAndChanRunTheirDialogs) {
    Installed installed;
    const auto chunk = testing::exportChunk({.frames = 2, .referenced = true});
    CommandExportPoints points;
    // A format that has options, unlike format 10 in the last test, which is accepted without a
    // dialog.
    points.exportTask.format = 2;
    WhenShown<ExportPointsDialog> pointsUser([](ExportPointsDialog& d) {
        testing::click(testing::child<QRadioButton>(&d, "radioFrameCurrent"));
        testing::pressOk(d);
    });
    EXPECT_TRUE(commandDialogs().configureChunk(points, chunk));
    EXPECT_TRUE(pointsUser.seen);
    // The current frame of this chunk is its first, so one of the two frames is left: index 0.
    EXPECT_EQ(points.frameIndices, (std::set<std::uint64_t>{0}));

    CommandExportCameras cameras;
    cameras.exportTask.format = TaskExportCameras::Chan;
    cameras.exportTask.orderRotate = 3;  // not remembered: the dialog opens on "XYZ"
    WhenShown<ExportChanDialog> chanUser([](ExportChanDialog& d) {
        auto* rotate = testing::child<QComboBox>(&d, "comboOrderRotate");
        EXPECT_EQ(rotate->currentText(), "XYZ");
        rotate->setFocus();
        // One step down from the first entry, "XYZ" at index 0, selects index 1, and the task
        // takes that index as its rotation order.
        QTest::keyClick(rotate, Qt::Key_Down);
        testing::pressOk(d);
    });
    EXPECT_TRUE(commandDialogs().configureChunk(cameras, chunk));
    EXPECT_TRUE(chanUser.seen);
    EXPECT_EQ(cameras.exportTask.orderRotate, 1);
    EXPECT_EQ(installed.doubles.dialogs->configured, 0);
}

// Covers the three sources of a raster task's values: what the DEM supplies (system and pixel
// size), what the user types (no-data value and region) and what the task already held (tile
// width).
TEST(ExportCommandDialogs, DemTaskTakesTheRasterDialogsChoices) {
    Installed installed;
    const auto chunk = testing::exportChunk({.frames = 2});
    auto dem = std::make_shared<Elevation>();
    CoordinateSystem utm;
    ASSERT_TRUE(utm.init("EPSG::32633"));
    dem->setCoordinateSystem(utm);
    dem->setSize(100, 50);
    // The corners are top left, then bottom right, so y falls from the first to the second. 2000 m
    // over 100 columns and 1000 m over 50 rows both give pixels of 20 m.
    dem->setExtent({500000, 5001000}, {502000, 5000000});
    chunk->currentFrame()->setElevation(dem);
    CommandExportDem command;  // its task names no system: the DEM's own is shown
    command.exportTask.tileWidth = 512;
    WhenShown<ExportRasterDialog> user([](ExportRasterDialog& d) {
        testing::typeInto(testing::child<QLineEdit>(&d, "editNoData"), "-1");
        testing::click(testing::child<QCheckBox>(&d, "checkUserRegion"));
        // Moves the right edge from 502000 to 501000, which halves the width of the region: 1000
        // m, or 50 columns of 20 m.
        testing::typeInto(testing::child<QLineEdit>(&d, "editRegionX1"), "501000");
        testing::pressOk(d);
    });
    EXPECT_TRUE(commandDialogs().configureChunk(command, chunk));
    EXPECT_TRUE(user.seen);
    const TaskExportDem& t = command.exportTask;
    // The task started without a system, so this one can only have come from the DEM by way of the
    // dialog.
    EXPECT_EQ(t.projection.authority(), "EPSG::32633");
    // The pixel size left as shown (20): the DEM's own, which the task takes exactly.
    EXPECT_EQ(t.resolutionX, 0);
    EXPECT_EQ(t.resolutionY, 0);
    EXPECT_EQ(t.nodataValue, -1.0f);
    // Set before the dialog opened and not touched in it: accepting must keep the value instead of
    // resetting it to a default.
    EXPECT_EQ(t.tileWidth, 512);
    // Element 2 of the region is the X1 edge. The comparison has a tolerance because the number
    // passes through the text of an edit field.
    EXPECT_NEAR(t.region[2], 501000, 1e-6);
    // No frame choice was made, so the dialog's initial one applies, and it covers both frames.
    EXPECT_EQ(command.frameIndices, (std::set<std::uint64_t>{0, 1}));
}

TEST(ExportCommandDialogs, DemKmzTaskTakesATileSizeItCanUse) {
    Installed installed;
    const auto chunk = testing::exportChunk({.frames = 1});
    CommandExportDemKmz command;
    command.exportTask.tileWidth = command.exportTask.tileHeight = 300;  // a stored odd size
    command.exportTask.nodataValue = -5;
    WhenShown<ExportRasterKmzDialog> user([](ExportRasterKmzDialog& d) { testing::pressOk(d); });
    EXPECT_TRUE(commandDialogs().configureChunk(command, chunk));
    EXPECT_TRUE(user.seen);
    // 300 is replaced by 256 in both directions just by accepting the dialog. The no-data value of
    // -5, set in the same way, passes through unchanged, so only the tile size is adjusted.
    EXPECT_EQ(command.exportTask.tileWidth, 256);
    EXPECT_EQ(command.exportTask.tileHeight, 256);
    EXPECT_EQ(command.exportTask.nodataValue, -5.0f);
    EXPECT_EQ(command.frameIndices, (std::set<std::uint64_t>{0}));
}

// A mosaic of 20 x 10 pixels of 50 m in UTM 33N.
std::shared_ptr<Orthomosaic> utmMosaic() {
    auto mosaic = std::make_shared<Orthomosaic>();
    CoordinateSystem utm;
    // EXPECT rather than ASSERT, because a fatal GoogleTest assertion returns without a value and
    // so does not compile in a function that returns one.
    EXPECT_TRUE(utm.init("EPSG::32633"));
    mosaic->setCoordinateSystem(utm);
    mosaic->setSize(20, 10);
    // 1000 m over 20 columns and 500 m over 10 rows: the 50 m pixels that the orthophoto options
    // show.
    mosaic->setExtent({500000, 5000500}, {501000, 5000000});
    return mosaic;
}

// The output place follows the options: a folder for several cameras, a file for one (the
// current photo), asked under the default folder key; cancelling it cancels the export.
TEST(ExportCommandDialogs, PerCameraExportsAskTheirPlaceAfterTheOptions) {
    Installed installed;
    testing::AnsweringChoosers& choosers = *installed.doubles.choosers;
    // Three cameras, a model, an orthomosaic and a mask.
    const auto chunk = export_test::sceneChunk();
    chunk->currentFrame()->setOrthomosaic(utmMosaic());
    auto masks = std::make_shared<Masks>();
    auto mask = std::make_shared<Mask>();
    mask->setImage(typed_image<unsigned char>(4, 3, 1));
    // The mask belongs to camera 1, the same key that the mask export below names as its current
    // camera.
    masks->setMask(1, mask, 0);
    chunk->currentFrame()->setMasks(masks);
    {
        CommandExportOrthophotos command;
        choosers.places = {"/out"};
        WhenShown<ExportOrthophotosDialog> user([&](ExportOrthophotosDialog& d) {
            // Runs while the options are still open, so an empty record here proves the order: the
            // place has not been asked for yet.
            EXPECT_TRUE(choosers.asked.empty()) << "the place before the options";
            testing::pressOk(d);
        });
        EXPECT_TRUE(command.configureChunk(chunk));
        EXPECT_TRUE(user.seen);
        ASSERT_EQ(choosers.asked.size(), 1u);
        EXPECT_TRUE(choosers.asked[0].folder);
        EXPECT_EQ(choosers.asked[0].key, "");
        // With no current camera set the options open on the choice 2, which covers several
        // cameras and therefore leads to a folder question.
        EXPECT_EQ(command.choice.applyTo, 2);
        // The folder answer and the file-name template are joined with a slash. {filename} stays
        // in the path, so that one path can serve several cameras.
        EXPECT_EQ(command.exportTask.path, "/out/{filename}.tif");
        EXPECT_EQ(command.exportTask.projection.authority(), "EPSG::32633");
        // The pixel size left as shown (50): the mosaic's own, which the task takes exactly.
        EXPECT_EQ(command.exportTask.resolutionX, 0);
        EXPECT_EQ(command.exportTask.resolutionY, 0);
    }
    {
        // The folder question cancelled: the export is cancelled.
        CommandExportOrthophotos command;
        // With no answers left the double behaves like a user who cancels. The options themselves
        // are accepted, so the false result below comes from the folder question alone.
        choosers.places.clear();
        WhenShown<ExportOrthophotosDialog> user(
            [](ExportOrthophotosDialog& d) { testing::pressOk(d); });
        EXPECT_FALSE(command.configureChunk(chunk));
        EXPECT_TRUE(user.seen);
    }
    {
        CommandExportMasks command;
        // Naming a current camera makes the options open on the single-camera choice, 0. The
        // command then asks for a file, and the task's camera set holds just this key.
        command.choice.currentCamera = 1;
        // The choosers are shared by the blocks of this test, so the record is emptied to make the
        // count below cover this export only.
        choosers.asked.clear();
        choosers.places = {"/out/mask.png"};
        WhenShown<ExportMasksDialog> user([](ExportMasksDialog& d) { testing::pressOk(d); });
        EXPECT_TRUE(command.configureChunk(chunk));
        EXPECT_TRUE(user.seen);
        ASSERT_EQ(choosers.asked.size(), 1u);
        EXPECT_FALSE(choosers.asked[0].folder);
        EXPECT_EQ(choosers.asked[0].key, "");
        EXPECT_EQ(choosers.asked[0].filters,
                  "JPEG (*.jpg);;PNG (*.png);;TIFF (*.tif);;BMP (*.bmp);;All Files (*.*)");
        EXPECT_EQ(command.choice.applyTo, 0);
        EXPECT_EQ(command.exportTask.path, "/out/mask.png");
        EXPECT_EQ(command.exportTask.cameras, KeySet{1});
    }
    {
        CommandExportDepth command;
        choosers.asked.clear();
        choosers.places = {"/out"};
        WhenShown<ExportDepthDialog> user([](ExportDepthDialog& d) { testing::pressOk(d); });
        EXPECT_TRUE(command.configureChunk(chunk));
        EXPECT_TRUE(user.seen);
        ASSERT_EQ(choosers.asked.size(), 1u);
        EXPECT_TRUE(choosers.asked[0].folder);
        EXPECT_EQ(command.choice.outputFolder, "/out");
        // The depth path is built from the chosen folder and a template that ends in _depth.png,
        // while the folder itself is kept in the command's choice.
        EXPECT_EQ(command.exportTask.pathDepth, "/out/{filename}_depth.png");
        EXPECT_EQ(command.choice.applyTo, 2);
    }
}

TEST(ExportCommandDialogs, MatchesRunTheirDialog) {
    Installed installed;
    const auto chunk = testing::exportChunk({.frames = 1});
    CommandExportMatches command;
    WhenShown<ExportMatchesDialog> user([](ExportMatchesDialog& d) {
        testing::click(testing::child<QCheckBox>(&d, "checkUseLabels"));
        testing::pressOk(d);
    });
    EXPECT_TRUE(commandDialogs().configureChunk(command, chunk));
    EXPECT_TRUE(user.seen);
    // A single click turned the option on, so the box was off when the dialog opened, and the
    // choice reached the task.
    EXPECT_TRUE(command.exportTask.useLabels);
}

// One selected station goes to one file (its template unused); every station of the chunk to a
// folder the template is joined to; the task's path follows, and the stations are the command's.
TEST(ExportCommandDialogs, PanoramaAsksAFileForOneStationElseAFolder) {
    Installed installed;
    const ScratchDirectory dir;
    const auto chunk = export_test::panoramaChunk(dir.path(), {1, "south", false});
    const EntityKey north = export_test::groupKeyOf(*chunk, "north");
    // The row of the command names the dialog the library provides.
    EXPECT_TRUE(commandDialogProvided(findCommandRow(CommandExportPanorama::kType)->dialog));
    struct Case {
        KeySet groups;
        std::vector<bool> asked;  // folder or file
        std::string answer;
        std::string path;
        KeySet taskGroups;
    };
    // The first row selects one station: a file question (false), whose answer becomes the path
    // unchanged. The second selects none, which stands for every station: a folder question
    // (true), with /out joined to {group}-{frame}.jpg. The task's set then stays empty instead of
    // being filled with the station keys.
    const Case kCases[] = {{{north}, {false}, "/out/north.jpg", "/out/north.jpg", {north}},
                           {{}, {true}, "/out", "/out/{group}-{frame}.jpg", {}}};
    for (const Case& c : kCases) {
        CommandExportPanorama command;
        command.exportTask.groups = c.groups;
        installed.doubles.choosers->places = {c.answer};
        installed.doubles.choosers->asked.clear();
        WhenShown<ExportPanoramaDialog> user(
            [](ExportPanoramaDialog& d) { EXPECT_EQ(testing::pressOk(d), QString()); });
        EXPECT_TRUE(command.configureChunk(chunk));
        EXPECT_TRUE(user.seen);
        // Comparing the whole list checks both the number of questions and their kind: a second
        // question would fail as surely as one of the wrong kind.
        std::vector<bool> asked;
        for (const testing::AnsweringChoosers::Asked& a : installed.doubles.choosers->asked) {
            asked.push_back(a.folder);
        }
        EXPECT_EQ(asked, c.asked);
        EXPECT_EQ(command.exportTask.path, c.path);
        EXPECT_EQ(command.exportTask.groups, c.taskGroups);
        EXPECT_EQ(command.frameIndices, (std::set<std::uint64_t>{0}));
    }
}

// The report's options come first, then its PDF file (folder key "export"); a cancelled file
// dialog cancels the command but keeps the title and description the options stored.
TEST(ExportCommandDialogs, ReportAsksItsPdfAfterItsOptions) {
    Installed installed;
    testing::AnsweringChoosers& choosers = *installed.doubles.choosers;
    const auto chunk = export_test::sceneChunk();
    // The empty answer plays the cancelled file dialog. Both passes type the same title, so the
    // checks after the call show what survives a cancel.
    for (const std::string answer : {"/out/report.pdf", ""}) {
        CommandExportReport command;
        choosers.places = {answer};
        choosers.asked.clear();
        WhenShown<ExportReportDialog> user([&](ExportReportDialog& d) {
            EXPECT_TRUE(choosers.asked.empty()) << "the file before the options";
            testing::typeInto(testing::child<QLineEdit>(&d, "editTitle"), "Survey 7");
            EXPECT_EQ(testing::pressOk(d), QString());
        });
        // Accepted options are not enough: the command is configured only if a file was given as
        // well.
        EXPECT_EQ(command.configureChunk(chunk), !answer.empty());
        EXPECT_TRUE(user.seen);
        ASSERT_EQ(choosers.asked.size(), 1u);
        EXPECT_EQ(choosers.asked[0].filters, "PDF Documents (*.pdf);;All Files (*.*)");
        EXPECT_EQ(choosers.asked[0].key, "export");
        // The path is checked only when a file was given; the title, the setting and the frames
        // below are checked on both passes.
        if (!answer.empty()) {
            EXPECT_EQ(command.exportTask.path, answer);
        }
        EXPECT_EQ(command.exportTask.title, "Survey 7");
        EXPECT_EQ(QSettings().value("main/report_title").toString(), QStringLiteral("Survey 7"));
        EXPECT_EQ(command.frameIndices, (std::set<std::uint64_t>{0}));
    }
    EXPECT_EQ(installed.doubles.dialogs->configured, 0);
}

// The tiled model's file first: the remembered format preselects its filter and the filter
// chosen decides the format (the typed extension plays no part), remembered even when the options
// that follow are cancelled; the options come only for the tile archive or several frames.
TEST(ExportCommandDialogs, TiledModelAsksTheFileAndFormatThenTheOptionsWhereNeeded) {
    Installed installed;
    testing::AnsweringChoosers& choosers = *installed.doubles.choosers;
    // Two of the three filters share the extension .zip, so the extension alone could not tell
    // format 1 (the layer) from format 2 (the archive).
    const char* const layer = "PhotoMesh Layer (*.zip)";
    const char* const file = "Kestrin Tiled Model (*.tls)";
    const char* const archive = "Kestrin Tile Archive (*.zip)";
    struct Case {
        int stored;  // main/format_tiled_model before; -1 absent
        int frames;
        const char* chosenFilter;  // "" keeps the preselected one
        const char* preselected;
        bool options;  // the option dialog comes
        bool meshShown;
        bool acceptOptions;
        int format;  // the task's, and main/format_tiled_model after
        bool configured;
    };
    // The rows in order: nothing stored preselects the layer, format 1; the unknown number 7 falls
    // back to the .tls file, format 0; choosing the archive brings the options with the mesh
    // choice, even for one frame; three frames bring the options for the layer too, but without
    // the mesh choice; cancelled options leave the command unconfigured, yet format 2 is already
    // in the task and the settings.
    const Case cases[] = {
        {-1, 1, "", layer, false, false, true, 1, true},
        {7, 1, "", file, false, false, true, 0, true},
        {0, 1, archive, file, true, true, true, 2, true},
        {1, 3, "", layer, true, false, true, 1, true},
        {1, 1, archive, layer, true, true, false, 2, false},
    };
    for (const Case& c : cases) {
        // Each case has to start from empty settings: the case before it stored its format, and a
        // stored value of -1 here means that the key is absent.
        QSettings().clear();
        if (c.stored >= 0) {
            QSettings().setValue("main/format_tiled_model", c.stored);
        }
        const auto chunk = testing::exportChunk({.frames = c.frames});
        chunk->currentFrame()->setTiledModel(std::make_shared<TiledModel>());
        CommandExportTiledModel command;
        // The same .zip name answers every case, including the one that ends as format 0, whose
        // filter is for .tls: the filter decides and the name is kept as given.
        choosers.places = {"/out/tiles.zip"};
        choosers.chosenFilter = c.chosenFilter;
        choosers.asked.clear();
        // Stays false when no dialog appears, so the cases without options expect false here as
        // well.
        bool meshShown = false;
        WhenShown<ExportTiledModelDialog> user([&](ExportTiledModelDialog& d) {
            // Read before OK or Cancel is pressed: isVisible is true only while the widget and its
            // parents are shown, so it would be false once the dialog has closed.
            meshShown = testing::child<QComboBox>(&d, "comboMeshFormat")->isVisible();
            if (c.acceptOptions) {
                EXPECT_EQ(testing::pressOk(d), QString());
            } else {
                testing::press(d, QDialogButtonBox::Cancel);
            }
        });
        EXPECT_EQ(command.configureChunk(chunk), c.configured) << c.stored;
        ASSERT_EQ(choosers.asked.size(), 1u);
        EXPECT_EQ(choosers.asked[0].preselected, c.preselected);
        EXPECT_EQ(choosers.asked[0].key, "export");
        EXPECT_EQ(user.seen, c.options) << c.stored << " " << c.frames;
        EXPECT_EQ(meshShown, c.meshShown) << c.stored << " " << c.frames;
        EXPECT_EQ(command.exportTask.format, c.format);
        // Holds for the last case too, where the options were cancelled: the format is stored
        // after the file question, without waiting for the options.
        EXPECT_EQ(QSettings().value("main/format_tiled_model").toInt(), c.format) << c.stored;
        EXPECT_EQ(command.exportTask.path, "/out/tiles.zip");
    }
}

// A file-name template typed in the options is remembered as soon as they are accepted, so that a
// cancelled folder or file dialog keeps it for the next time (the panorama's, the orthophotos').
TEST(ExportCommandDialogs, ATypedTemplateIsKeptWhenTheFolderDialogIsCancelled) {
    Installed installed;
    const ScratchDirectory dir;  // the folder and file questions are cancelled (no places)
    // Takes the QDialog base so that it serves both dialogs, which use the same object name for
    // their template field.
    const auto typeTemplate = [](QDialog& d, const char* text) {
        testing::typeInto(testing::child<QLineEdit>(&d, "editTemplate"), text);
        EXPECT_EQ(testing::pressOk(d), QString());
    };
    {
        const auto chunk = export_test::panoramaChunk(dir.path(), {1, "south", false});
        CommandExportPanorama command;
        WhenShown<ExportPanoramaDialog> user(
            [&](ExportPanoramaDialog& d) { typeTemplate(d, "pano-{frame}.png"); });
        EXPECT_FALSE(command.configureChunk(chunk));
        EXPECT_TRUE(user.seen);
        // One recorded question shows that the command got as far as asking for the place and was
        // cancelled there, not stopped earlier.
        EXPECT_EQ(installed.doubles.choosers->asked.size(), 1u);
        EXPECT_EQ(QSettings().value("main/panorama/export_template").toString(),
                  QStringLiteral("pano-{frame}.png"));
    }
    {
        const auto chunk = export_test::sceneChunk();
        chunk->currentFrame()->setOrthomosaic(utmMosaic());
        CommandExportOrthophotos command;
        WhenShown<ExportOrthophotosDialog> user(
            [&](ExportOrthophotosDialog& d) { typeTemplate(d, "ortho_{filename}.tif"); });
        EXPECT_FALSE(command.configureChunk(chunk));
        EXPECT_TRUE(user.seen);
        // The orthophotos' template has a key of its own, so it does not overwrite the panorama's
        // stored above.
        EXPECT_EQ(QSettings().value("main/orthophotos/export_template").toString(),
                  QStringLiteral("ortho_{filename}.tif"));
    }
}

TEST(ExportCommandDialogs, HandsOnWhatHasNoDialogHere) {
    Installed installed;
    const auto chunk = testing::exportChunk({.frames = 1});
    // Makes the wrapped dialogs refuse, so the result tells who answered: true comes from the
    // export layer itself, false from the dialogs below it.
    installed.doubles.dialogs->acceptConfiguration = false;
    CommandExportCameras xml;  // only CHAN has options: the others are accepted as they are
    CommandExportPoints oc3;
    oc3.exportTask.format = 10;  // OC3 asks nothing: accepted as it is
    CommandBuildDem dem;         // a processing command: its dialog is another library's
    EXPECT_TRUE(commandDialogs().configureChunk(xml, chunk));
    EXPECT_TRUE(commandDialogs().configureChunk(oc3, chunk));
    EXPECT_FALSE(commandDialogs().configureChunk(dem, chunk));
    // Only the DEM build was passed down; the two exports without options were accepted before
    // reaching the wrapped dialogs.
    EXPECT_EQ(installed.doubles.dialogs->configured, 1);
    // A question other than configuring goes through the layer as well, and the wrapped dialogs
    // receive the text unchanged.
    commandDialogs().showError("shown");
    EXPECT_EQ(installed.doubles.dialogs->errors, (std::vector<std::string>{"shown"}));
}

}  // namespace export_dialogs_test
}  // namespace orb
