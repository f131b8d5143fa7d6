#include "dialogs/export/export_dialogs.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QSettings>
#include <QTest>
#include <QTimer>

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
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "foundation/testing/test_scratch_directory.h"
#include "ortho/orthomosaic.h"
#include "tasks/export/testing/panorama_scene.h"

namespace orb {
namespace export_dialogs_test {

using testing::ChunkSpec;

constexpr int kPlyMesh = 4;

// The export dialogs installed over the export commands' doubles (the settings in a scratch
// folder), removed again at the end.
struct Installed {
    Installed() { previous = installExportCommandDialogs(nullptr); }
    ~Installed() { installCommandDialogs(previous); }
    testing::ApplicationFirst application;
    testing::ExportDoubles doubles;
    std::shared_ptr<CommandDialogs> previous;
};

// Runs `act` on the dialog of type D once it is up as the modal window (checked every 10 ms
// while the caller's exec runs); `seen` tells whether it came.
template <class D>
class WhenShown {
  public:
    explicit WhenShown(std::function<void(D&)> act) : act_(std::move(act)) {
        timer_.setInterval(10);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            if (auto* d = qobject_cast<D*>(QApplication::activeModalWidget())) {
                timer_.stop();
                seen = true;
                act_(*d);
            }
        });
        timer_.start();
    }
    bool seen = false;

  private:
    std::function<void(D&)> act_;
    QTimer timer_;
};

TEST(ExportCommandDialogs, OkWritesTheTaskFramesAndSettings) {
    Installed installed;
    const auto chunk = testing::exportChunk({.frames = 3});
    CommandExportModel command;
    command.exportTask.format = kPlyMesh;
    command.exportTask.path = "/tmp/model{frame}.ply";
    WhenShown<ExportModelDialog> user([](ExportModelDialog& d) {
        testing::clickOn(testing::child<QCheckBox>(&d, "checkExportNormals"));
        testing::clickOn(testing::child<QRadioButton>(&d, "radioFrameRange"));
        testing::typeInto(testing::child<QLineEdit>(&d, "editFrameRange"), "1,3");
        testing::pressOk(&d);
    });
    EXPECT_TRUE(command.configureChunk(chunk));
    EXPECT_TRUE(user.seen);
    EXPECT_FALSE(command.exportTask.exportNormals);
    EXPECT_EQ(command.frameIndices, (std::set<std::uint64_t>{0, 2}));
    QSettings settings;
    EXPECT_EQ(settings.value("main/ply/save_normals").toInt(), 0);
    EXPECT_EQ(installed.doubles.dialogs->configured, 0);  // not handed on
}

TEST(ExportCommandDialogs, CancelRunsNothingAndStoresNothing) {
    Installed installed;
    const auto chunk = testing::exportChunk({.frames = 3});
    CommandExportModel command;
    command.exportTask.format = kPlyMesh;
    command.exportTask.path = "/tmp/model{frame}.ply";
    WhenShown<ExportModelDialog> user([](ExportModelDialog& d) {
        testing::clickOn(testing::child<QCheckBox>(&d, "checkExportNormals"));
        testing::pressCancel(&d);
    });
    EXPECT_FALSE(command.configureChunk(chunk));
    EXPECT_TRUE(user.seen);
    EXPECT_TRUE(command.exportTask.exportNormals);
    EXPECT_TRUE(command.frameIndices.empty());
    QSettings settings;
    EXPECT_FALSE(settings.contains("main/ply/save_normals"));
}

TEST(ExportCommandDialogs, PointsAndChanRunTheirDialogs) {
    Installed installed;
    const auto chunk = testing::exportChunk({.frames = 2, .referenced = true});
    CommandExportPoints points;
    points.exportTask.format = 2;
    WhenShown<ExportPointsDialog> pointsUser([](ExportPointsDialog& d) {
        testing::clickOn(testing::child<QRadioButton>(&d, "radioFrameCurrent"));
        testing::pressOk(&d);
    });
    EXPECT_TRUE(commandDialogs().configureChunk(points, chunk));
    EXPECT_TRUE(pointsUser.seen);
    EXPECT_EQ(points.frameIndices, (std::set<std::uint64_t>{0}));

    CommandExportCameras cameras;
    cameras.exportTask.format = TaskExportCameras::Chan;
    cameras.exportTask.orderRotate = 3;  // not remembered: the dialog opens on "XYZ"
    WhenShown<ExportChanDialog> chanUser([](ExportChanDialog& d) {
        auto* rotate = testing::child<QComboBox>(&d, "comboOrderRotate");
        EXPECT_EQ(rotate->currentText(), "XYZ");
        rotate->setFocus();
        QTest::keyClick(rotate, Qt::Key_Down);
        testing::pressOk(&d);
    });
    EXPECT_TRUE(commandDialogs().configureChunk(cameras, chunk));
    EXPECT_TRUE(chanUser.seen);
    EXPECT_EQ(cameras.exportTask.orderRotate, 1);
    EXPECT_EQ(installed.doubles.dialogs->configured, 0);
}

TEST(ExportCommandDialogs, DemTaskTakesTheRasterDialogsChoices) {
    Installed installed;
    const auto chunk = testing::exportChunk({.frames = 2});
    auto dem = std::make_shared<Elevation>();
    CoordinateSystem utm;
    ASSERT_TRUE(utm.init("EPSG::32633"));
    dem->setCoordinateSystem(utm);
    dem->setSize(100, 50);
    dem->setExtent({500000, 5001000}, {502000, 5000000});
    chunk->currentFrame()->setElevation(dem);
    CommandExportDem command;  // its task names no system: the DEM's own is shown
    command.exportTask.tileWidth = 512;
    WhenShown<ExportRasterDialog> user([](ExportRasterDialog& d) {
        testing::typeInto(testing::child<QLineEdit>(&d, "editNoData"), "-1");
        testing::clickOn(testing::child<QCheckBox>(&d, "checkUserRegion"));
        testing::typeInto(testing::child<QLineEdit>(&d, "editRegionX1"), "501000");
        testing::pressOk(&d);
    });
    EXPECT_TRUE(commandDialogs().configureChunk(command, chunk));
    EXPECT_TRUE(user.seen);
    const TaskExportDem& t = command.exportTask;
    EXPECT_EQ(t.projection.authority(), "EPSG::32633");
    EXPECT_NEAR(t.resolutionX, 20, 1e-6);
    EXPECT_EQ(t.nodataValue, -1.0f);
    EXPECT_EQ(t.tileWidth, 512);
    EXPECT_NEAR(t.region[2], 501000, 1e-6);
    EXPECT_EQ(command.frameIndices, (std::set<std::uint64_t>{0, 1}));
}

TEST(ExportCommandDialogs, DemKmzTaskTakesATileSizeItCanUse) {
    Installed installed;
    const auto chunk = testing::exportChunk({.frames = 1});
    CommandExportDemKmz command;
    command.exportTask.tileWidth = command.exportTask.tileHeight = 300;  // a stored odd size
    command.exportTask.nodataValue = -5;
    WhenShown<ExportRasterKmzDialog> user([](ExportRasterKmzDialog& d) { testing::pressOk(&d); });
    EXPECT_TRUE(commandDialogs().configureChunk(command, chunk));
    EXPECT_TRUE(user.seen);
    EXPECT_EQ(command.exportTask.tileWidth, 256);
    EXPECT_EQ(command.exportTask.tileHeight, 256);
    EXPECT_EQ(command.exportTask.nodataValue, -5.0f);
    EXPECT_EQ(command.frameIndices, (std::set<std::uint64_t>{0}));
}

TEST(ExportCommandDialogs, OrthophotosAskTheFolderAfterTheDialog) {
    Installed installed;
    const auto chunk = testing::exportChunk({.frames = 1});
    auto mosaic = std::make_shared<Orthomosaic>();
    CoordinateSystem utm;
    ASSERT_TRUE(utm.init("EPSG::32633"));
    mosaic->setCoordinateSystem(utm);
    mosaic->setSize(20, 10);
    mosaic->setExtent({500000, 5000500}, {501000, 5000000});
    chunk->currentFrame()->setOrthomosaic(mosaic);
    CommandExportOrthophotos command;
    command.choice.fileTemplate = "{filename}.tif";
    std::vector<bool> asked;  // folder or file, per question
    std::string answer = "/out";
    const OutputPlaceChooser old =
        setOutputPlaceChooser([&](QWidget*, bool folder, const QString&) {
            asked.push_back(folder);
            return answer;
        });
    {
        WhenShown<ExportOrthophotosDialog> user(
            [](ExportOrthophotosDialog& d) { testing::pressOk(&d); });
        EXPECT_TRUE(commandDialogs().configureChunk(command, chunk));
        EXPECT_TRUE(user.seen);
    }
    EXPECT_EQ(asked, (std::vector<bool>{true}));
    EXPECT_EQ(command.choice.applyTo, 2);
    EXPECT_EQ(command.choice.outputFolder, "/out");
    EXPECT_TRUE(command.choice.outputFile.empty());
    EXPECT_EQ(command.exportTask.projection.authority(), "EPSG::32633");
    EXPECT_NEAR(command.exportTask.resolutionX, 50, 1e-6);

    answer.clear();  // the folder question cancelled: the export is cancelled
    {
        WhenShown<ExportOrthophotosDialog> user(
            [](ExportOrthophotosDialog& d) { testing::pressOk(&d); });
        EXPECT_FALSE(commandDialogs().configureChunk(command, chunk));
    }
    setOutputPlaceChooser(old);
}

TEST(ExportCommandDialogs, MasksOfTheCurrentPhotoAskForOneFile) {
    Installed installed;
    const auto chunk = testing::exportChunk({.frames = 1});
    CommandExportMasks command;
    command.choice.currentCamera = 7;
    command.choice.fileTemplate = "{filename}_mask.png";
    command.choice.outputFolder = "/earlier";
    std::vector<bool> asked;
    const OutputPlaceChooser old =
        setOutputPlaceChooser([&](QWidget*, bool folder, const QString&) {
            asked.push_back(folder);
            return std::string("/out/mask.png");
        });
    WhenShown<ExportMasksDialog> user([](ExportMasksDialog& d) { testing::pressOk(&d); });
    EXPECT_TRUE(commandDialogs().configureChunk(command, chunk));
    setOutputPlaceChooser(old);
    EXPECT_TRUE(user.seen);
    EXPECT_EQ(asked, (std::vector<bool>{false}));
    EXPECT_EQ(command.choice.applyTo, 0);
    EXPECT_EQ(command.choice.outputFile, "/out/mask.png");
    EXPECT_TRUE(command.choice.outputFolder.empty());  // no earlier folder left to confuse
}

TEST(ExportCommandDialogs, DepthAsksOneFolderForTheTemplates) {
    Installed installed;
    const auto chunk = testing::exportChunk({.frames = 1});
    CommandExportDepth command;
    const OutputPlaceChooser old = setOutputPlaceChooser(
        [](QWidget*, bool folder, const QString&) { return folder ? std::string("/out") : ""; });
    WhenShown<ExportDepthDialog> user([](ExportDepthDialog& d) { testing::pressOk(&d); });
    EXPECT_TRUE(commandDialogs().configureChunk(command, chunk));
    setOutputPlaceChooser(old);
    EXPECT_TRUE(user.seen);
    EXPECT_EQ(command.choice.outputFolder, "/out");
    EXPECT_EQ(command.choice.applyTo, 2);
}

TEST(ExportCommandDialogs, MatchesRunTheirDialog) {
    Installed installed;
    const auto chunk = testing::exportChunk({.frames = 1});
    CommandExportMatches command;
    WhenShown<ExportMatchesDialog> user([](ExportMatchesDialog& d) {
        testing::clickOn(testing::child<QCheckBox>(&d, "checkUseLabels"));
        testing::pressOk(&d);
    });
    EXPECT_TRUE(commandDialogs().configureChunk(command, chunk));
    EXPECT_TRUE(user.seen);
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
    const Case kCases[] = {{{north}, {false}, "/out/north.jpg", "/out/north.jpg", {north}},
                           {{}, {true}, "/out", "/out/{group}-{frame}.jpg", {}}};
    for (const Case& c : kCases) {
        CommandExportPanorama command;
        command.exportTask.groups = c.groups;
        std::vector<bool> asked;
        const OutputPlaceChooser old =
            setOutputPlaceChooser([&](QWidget*, bool folder, const QString&) {
                asked.push_back(folder);
                return c.answer;
            });
        WhenShown<ExportPanoramaDialog> user(
            [](ExportPanoramaDialog& d) { EXPECT_EQ(testing::pressOk(&d), QString()); });
        EXPECT_TRUE(command.configureChunk(chunk));
        setOutputPlaceChooser(old);
        EXPECT_TRUE(user.seen);
        EXPECT_EQ(asked, c.asked);
        EXPECT_EQ(command.exportTask.path, c.path);
        EXPECT_EQ(command.exportTask.groups, c.taskGroups);
        EXPECT_EQ(command.frameIndices, (std::set<std::uint64_t>{0}));
    }
}

// The save dialog of the command choosers: the answer given, and what it was asked (filters,
// the folder key and the preselected filter); the filter left chosen is `chosenFilter` when set.
struct SaveChooser : CommandChoosers {
    std::string answer;
    std::string chosenFilter;
    std::vector<std::string> filters, keys, preselected;
    std::string saveFile(const std::string&, const std::string& filter,
                         const std::string& key) override {
        filters.push_back(filter);
        keys.push_back(key);
        preselected.push_back("");
        return answer;
    }
    std::string saveFileChoosingFilter(const std::string&, const std::string& filter,
                                       const std::string& key, std::string& selected) override {
        filters.push_back(filter);
        keys.push_back(key);
        preselected.push_back(selected);
        if (!chosenFilter.empty()) {
            selected = chosenFilter;
        }
        return answer;
    }
};

struct ChoosersInstalled {
    ChoosersInstalled() : chooser(std::make_shared<SaveChooser>()) {
        previous = installCommandChoosers(chooser);
    }
    ~ChoosersInstalled() { (void)installCommandChoosers(previous); }
    std::shared_ptr<SaveChooser> chooser;
    std::shared_ptr<CommandChoosers> previous;
};

// The report's options come first, then its PDF file (folder key "export"); a cancelled file
// dialog cancels the command but keeps the title and description the options stored.
TEST(ExportCommandDialogs, ReportAsksItsPdfAfterItsOptions) {
    Installed installed;
    ChoosersInstalled choosers;
    const auto chunk = testing::exportChunk({.frames = 1});
    for (const std::string answer : {"/out/report.pdf", ""}) {
        CommandExportReport command;
        choosers.chooser->answer = answer;
        choosers.chooser->filters.clear();
        WhenShown<ExportReportDialog> user([&](ExportReportDialog& d) {
            EXPECT_TRUE(choosers.chooser->filters.empty()) << "the file before the options";
            testing::typeInto(testing::child<QLineEdit>(&d, "editTitle"), "Survey 7");
            EXPECT_EQ(testing::pressOk(&d), QString());
        });
        EXPECT_EQ(commandDialogs().configureChunk(command, chunk), !answer.empty());
        EXPECT_TRUE(user.seen);
        EXPECT_EQ(choosers.chooser->filters,
                  std::vector<std::string>{"PDF Documents (*.pdf);;All Files (*.*)"});
        EXPECT_EQ(choosers.chooser->keys.back(), "export");
        EXPECT_EQ(command.exportTask.path, answer);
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
    ChoosersInstalled choosers;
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
    const Case cases[] = {
        {-1, 1, "", layer, false, false, true, 1, true},
        {7, 1, "", file, false, false, true, 0, true},
        {0, 1, archive, file, true, true, true, 2, true},
        {1, 3, "", layer, true, false, true, 1, true},
        {1, 1, archive, layer, true, true, false, 2, false},
    };
    for (const Case& c : cases) {
        QSettings().clear();
        if (c.stored >= 0) {
            QSettings().setValue("main/format_tiled_model", c.stored);
        }
        const auto chunk = testing::exportChunk({.frames = c.frames});
        CommandExportTiledModel command;
        QSettings settings;
        command.exportTask.format =
            setting::kFormatTiledModel.value(settings, command.exportTask.format);
        choosers.chooser->answer = "/out/tiles.zip";
        choosers.chooser->chosenFilter = c.chosenFilter;
        choosers.chooser->preselected.clear();
        bool meshShown = false;
        WhenShown<ExportTiledModelDialog> user([&](ExportTiledModelDialog& d) {
            meshShown = testing::child<QComboBox>(&d, "comboMeshFormat")->isVisible();
            if (c.acceptOptions) {
                EXPECT_EQ(testing::pressOk(&d), QString());
            } else {
                testing::pressCancel(&d);
            }
        });
        EXPECT_EQ(commandDialogs().configureChunk(command, chunk), c.configured) << c.stored;
        EXPECT_EQ(choosers.chooser->preselected, std::vector<std::string>{c.preselected});
        EXPECT_EQ(user.seen, c.options) << c.stored << " " << c.frames;
        EXPECT_EQ(meshShown, c.meshShown) << c.stored << " " << c.frames;
        EXPECT_EQ(command.exportTask.format, c.format);
        EXPECT_EQ(QSettings().value("main/format_tiled_model").toInt(), c.format) << c.stored;
        EXPECT_EQ(command.exportTask.path, "/out/tiles.zip");
    }
}

// A file-name template typed in the options is remembered as soon as they are accepted, so that a
// cancelled folder or file dialog keeps it for the next time (the panorama's, the orthophotos').
TEST(ExportCommandDialogs, ATypedTemplateIsKeptWhenTheFolderDialogIsCancelled) {
    Installed installed;
    const ScratchDirectory dir;
    const OutputPlaceChooser old =
        setOutputPlaceChooser([](QWidget*, bool, const QString&) { return std::string(); });
    const auto typeTemplate = [](QDialog& d, const char* text) {
        testing::typeInto(testing::child<QLineEdit>(&d, "editTemplate"), text);
        EXPECT_EQ(testing::pressOk(&d), QString());
    };
    {
        const auto chunk = export_test::panoramaChunk(dir.path(), {1, "south", false});
        CommandExportPanorama command;
        WhenShown<ExportPanoramaDialog> user(
            [&](ExportPanoramaDialog& d) { typeTemplate(d, "pano-{frame}.png"); });
        EXPECT_FALSE(commandDialogs().configureChunk(command, chunk));
        EXPECT_TRUE(user.seen);
        EXPECT_EQ(QSettings().value("main/panorama/export_template").toString(),
                  QStringLiteral("pano-{frame}.png"));
    }
    {
        const auto chunk = testing::exportChunk({.frames = 1});
        auto mosaic = std::make_shared<Orthomosaic>();
        CoordinateSystem utm;
        ASSERT_TRUE(utm.init("EPSG::32633"));
        mosaic->setCoordinateSystem(utm);
        mosaic->setSize(20, 10);
        mosaic->setExtent({500000, 5000500}, {501000, 5000000});
        chunk->currentFrame()->setOrthomosaic(mosaic);
        CommandExportOrthophotos command;
        command.choice.fileTemplate = "{filename}.tif";
        WhenShown<ExportOrthophotosDialog> user(
            [&](ExportOrthophotosDialog& d) { typeTemplate(d, "ortho_{filename}.tif"); });
        EXPECT_FALSE(commandDialogs().configureChunk(command, chunk));
        EXPECT_TRUE(user.seen);
        EXPECT_EQ(QSettings().value("main/orthophotos/export_template").toString(),
                  QStringLiteral("ortho_{filename}.tif"));
    }
    setOutputPlaceChooser(old);
}

TEST(ExportCommandDialogs, HandsOnWhatHasNoDialogHere) {
    Installed installed;
    const auto chunk = testing::exportChunk({.frames = 1});
    installed.doubles.dialogs->acceptConfiguration = false;
    CommandExportCameras xml;  // only CHAN has options
    CommandExportPoints oc3;
    oc3.exportTask.format = 10;  // OC3 asks nothing: accepted as it is
    CommandBuildDem dem;         // a processing command: its dialog is another library's
    EXPECT_FALSE(commandDialogs().configureChunk(xml, chunk));
    EXPECT_TRUE(commandDialogs().configureChunk(oc3, chunk));
    EXPECT_FALSE(commandDialogs().configureChunk(dem, chunk));
    EXPECT_EQ(installed.doubles.dialogs->configured, 2);
    commandDialogs().showError("shown");
    EXPECT_EQ(installed.doubles.dialogs->errors, (std::vector<std::string>{"shown"}));
}

}  // namespace export_dialogs_test
}  // namespace orb
