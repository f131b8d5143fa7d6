// The entries of Tools > Import as a person meets them in the real main window, with only the
// operating system's file dialog replaced: each entry opened from the menu, its open-file dialog
// answered with a file in a scratch folder (cameras and markers written by our own export, shapes
// and a DEM made by GDAL's tools), its questions answered, and what arrived in the chunk checked.
// A camera import that succeeds goes on to the Build Points dialog; cancelled and failed imports
// (empty, truncated and wrong-kind files) say why and leave the project and its modified flag as
// they were. Refine Markers, in no menu, is reached by its action.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QTest>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/job_runners.h"
#include "app/main_actions.h"
#include "app/main_window.h"
#include "app/testing/file_dialog_answers.h"
#include "app/testing/tool_runs.h"
#include "app/testing/window_fixture.h"
#include "commands/framework/abstract_command.h"
#include "crs/coordinate_system.h"
#include "dem/elevation.h"
#include "dialogs/progress/progress_dialog.h"
#include "dialogs/progress/testing/dialog_steps.h"
#include "document/components/point_cloud.h"
#include "document/components/shapes.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/frame_base.h"
#include "document/model/marker.h"
#include "formats/cameras/camera_xml.h"
#include "foundation/progress.h"
#include "foundation/testing/child_process.h"
#include "foundation/testing/log_capture.h"
#include "foundation/testing/test_scratch_directory.h"
#include "gui/model_view/model_view.h"
#include "gui/models/scene.h"
#include "project/loading/workspace.h"
#include "tasks/export/camera_export_task.h"
#include "tasks/export/dem_export_task.h"
#include "tasks/export/dem_import_task.h"
#include "tasks/export/testing/export_scene.h"

namespace orb {
namespace import_roads_test {

using testing::drainEvents;
using testing::fillAlignedChunk;
using testing::press;
using testing::readBytes;
using testing::Refusal;
using testing::WhenShown;

// What an import may change, as text: the cameras' poses, the markers and scale bars, the current
// frame's shapes and elevation model.
std::string snapshot(Chunk& chunk) {
    std::ostringstream out;
    out.precision(17);
    for (const std::shared_ptr<CameraBase>& camera : chunk.cameras()) {
        out << camera->label() << ":";
        if (camera->hasTransform(0)) {
            const Matrix4x4 t = camera->transform(0);
            for (int r = 0; r < 3; ++r) {
                out << " " << t(r, 0) << " " << t(r, 1) << " " << t(r, 2) << " " << t(r, 3);
            }
        }
        out << "\n";
    }
    for (const std::shared_ptr<MarkerBase>& marker : chunk.markers()) {
        out << "marker " << marker->label() << "\n";
    }
    out << "scale bars " << chunk.scalebarCount() << "\n";
    const std::shared_ptr<Frame> frame = chunk.currentFrame();
    const std::shared_ptr<Shapes> shapes = frame ? frame->shapes() : nullptr;
    out << "shapes " << (shapes ? shapes->shapes().size() : 0) << "\n";
    out << "elevation " << chunk.hasElevation() << "\n";
    return out.str();
}

// The camera import's question over a chunk of tie points and nothing built on them, and over
// one about to read a Bundler file, which brings tie points of its own.
const std::string kTiePointsQuestion =
    "Importing cameras removes the tie points of the chunk. Continue?";
const std::string kBundlerTiePointsQuestion =
    "Importing cameras removes the tie points of the chunk. The file's tie points take their "
    "place. Continue?";

// Two cameras "IMG_1.JPG" and "IMG_2.JPG" of a 100 x 100 sensor, aligned `shift` apart from the
// fixture's poses, with a tie point.
void labelledChunk(const std::shared_ptr<Chunk>& chunk, double shift) {
    fillAlignedChunk(chunk, false, false);
    int n = 0;
    for (const std::shared_ptr<CameraBase>& camera : chunk->cameras()) {
        camera->setLabel("IMG_" + std::to_string(++n) + ".JPG");
        Matrix4x4 pose = camera->transform(0);
        pose(0, 3) += shift;
        pose(2, 3) += 2 * shift;
        camera->setTransform(pose);
    }
}

// Why a tool of GDAL cannot make the fixtures; empty when both are there.
std::string gdalMissing() {
    for (const char* tool : {"/usr/bin/ogr2ogr", "/usr/bin/gdal_translate"}) {
        if (!QFile::exists(QString::fromLatin1(tool))) {
            return std::string(tool) + " (Debian gdal-bin) is not installed";
        }
    }
    return {};
}

class ImportRoadsTest : public testing::FileDialogFixture {
  protected:
    ImportRoadsTest() : FileDialogFixture({"open", "files"}) {}

    // Tools > Import > `text`, clicked as a person does (the entry must be offered).
    void importEntry(const char* text) { clickMenu("menuTools", "menuImport", text); }

    // Each failing file in turn answers the entry's dialog: the one box `message` starts with
    // (none for a cancel), and the chunk and the modified flag as before.
    void expectRefused(const char* entry, Chunk& chunk, const std::vector<Refusal>& refusals) {
        FileDialogFixture::expectRefused([&] { importEntry(entry); },
                                         [&] { return snapshot(chunk); }, refusals,
                                         [this] { return takeBoxes(); });
    }

    // Import Cameras of `path`, `filter` left chosen (empty: the one preselected), its question
    // answered Yes and the Build Points dialog that follows cancelled: the texts of the boxes
    // shown and whether Build Points came.
    struct CameraImport {
        std::vector<std::string> boxes;
        bool buildPoints = false;
    };
    CameraImport importCameras(const std::string& path, const char* filter) {
        files->answers = {{QString::fromStdString(path)}};
        files->filterLeft = filter;
        boxes.answers = {QMessageBox::Yes};
        WhenShown buildPoints("BuildPointsDialog",
                              [](QDialog& d) { press(d, QDialogButtonBox::Cancel); });
        importEntry("Import Cameras...");
        return {takeBoxes(), buildPoints.seen == 1};
    }

    ScratchDirectory scratch;
};

// The chunk's cameras a little off where they stood, as another alignment leaves them.
void nudgeCameras(Chunk& chunk) {
    for (const std::shared_ptr<CameraBase>& camera : chunk.cameras()) {
        Matrix4x4 pose = camera->transform(0);
        pose(0, 3) += 0.5;
        camera->setTransform(pose);
    }
}

// The cameras of our own export move the chunk's cameras to their poses, and the Build Points
// dialog follows at once for the same chunk.
TEST_F(ImportRoadsTest, ImportCamerasTakesOurExportAndGoesOnToBuildPoints) {
    const auto source = Chunk::create();
    labelledChunk(source, 5);
    const std::string path = scratch / "cameras.xml";
    CameraXmlWriter writer;
    ASSERT_TRUE(writer.exportCameras(path, source.get()));
    labelledChunk(document()->addChunk(), 0);
    const std::shared_ptr<Chunk> chunk = settled();

    files->answers = {{QString::fromStdString(path)}};
    boxes.answers = {QMessageBox::Yes};
    WhenShown buildPoints("BuildPointsDialog",
                          [](QDialog& d) { press(d, QDialogButtonBox::Cancel); });
    importEntry("Import Cameras...");
    EXPECT_EQ(buildPoints.seen, 1);
    EXPECT_EQ(takeBoxes(), std::vector<std::string>{kTiePointsQuestion});
    ASSERT_EQ(files->asked.size(), 1u);
    EXPECT_EQ(files->asked[0].caption, "");
    EXPECT_EQ(files->asked[0].filter,
              "Kestrin XML (*.xml);;BINGO (*.dat);;Bundler (*.out);;Realviz RZML (*.rzml);;"
              "VisionMap Detailed Report (*.txt)");
    EXPECT_EQ(files->asked[0].preselected, "Kestrin XML (*.xml)");
    for (int i = 0; i < 2; ++i) {
        const vector3<double> want = source->cameraAt(i)->center(0);
        const vector3<double> got = chunk->cameraAt(i)->center(0);
        EXPECT_NEAR(got.x, want.x, 1e-9) << i;
        EXPECT_NEAR(got.z, want.z, 1e-9) << i;
    }
    EXPECT_EQ(QSettings().value("main/format_import_cameras").toInt(), 0);
    EXPECT_TRUE(window->documentModified());
}

// Cancelled, empty, truncated and wrong-kind files: the reason shown (none for a cancel), the
// cameras where they were, no Build Points dialog and the project still unmodified.
TEST_F(ImportRoadsTest, ImportCamerasCancelledOrFailedChangesNothingAndBuildsNoPoints) {
    const auto source = Chunk::create();
    labelledChunk(source, 5);
    source->addMarker()->setLabel("GCP");
    CameraXmlWriter writer;
    std::ostringstream whole;
    ASSERT_TRUE(writer.exportCameras(whole, source.get()));
    std::ostringstream markersOnly;
    ASSERT_TRUE(CameraXmlWriter().exportMarkers(markersOnly, source.get()));
    const std::string text = whole.str();
    labelledChunk(document()->addChunk(), 0);
    Chunk& chunk = *settled();
    chunk.currentFrame()->removePointCloud();  // nothing to lose: no question before the file
    unmodified();

    WhenShown buildPoints("BuildPointsDialog",
                          [](QDialog& d) { press(d, QDialogButtonBox::Cancel); });
    // The box names the file and, in brackets, the reason (a reader's message may go on).
    const auto refused = [](const char* named, const std::string& file, const std::string& why) {
        return Refusal{named, file, "Can't import file: " + file + " (" + why};
    };
    expectRefused("Import Cameras...", chunk,
                  {{"cancelled", "", ""},
                   refused("missing", scratch / "missing.xml", "No such file or directory"),
                   refused("empty", scratch.write("empty.xml", ""),
                           "The camera file cannot be read: Empty XML text"),
                   refused("truncated", scratch.write("cut.xml", text.substr(0, text.size() / 2)),
                           "The camera file cannot be read: Malformed XML at line "),
                   refused("markers only", scratch.write("markers.xml", markersOnly.str()),
                           "no pose of a camera of the chunk in it"),
                   refused("a KML file", scratch.write("shapes.xml", "<kml><Document/></kml>"),
                           "Not a camera file: the root element is \"kml\"")});
    EXPECT_EQ(buildPoints.seen, 0);
}

// Our own Bundler export of a survey imported back under the Bundler filter: a georeferenced
// chunk keeps its system and its cameras stand where their references say, a local chunk takes
// the file's coordinates; each goes on to Build Points. A Bundler file written in degrees, whose
// cameras miss its tie points, is refused with the reason and changes nothing.
TEST_F(ImportRoadsTest, ImportCamerasTakesABundlerFileBackWhereTheCamerasStood) {
    for (const bool georeferenced : {true, false}) {
        SCOPED_TRACE(georeferenced ? "georeferenced" : "local");
        const auto project = std::make_shared<Workspace>();
        scene->setWorkspace(project);
        const std::shared_ptr<Chunk> source = export_test::surveyChunk();
        const std::shared_ptr<Chunk> chunk = export_test::surveyChunk();
        if (georeferenced) {
            export_test::referenceSurvey(*source);
            export_test::referenceSurvey(*chunk);
        }
        TaskExportCameras exported;
        exported.format = TaskExportCameras::Bundler;
        exported.path = scratch / "survey.out";
        exported.applyToChunk(source, ProgressCallback());
        nudgeCameras(*chunk);
        ASSERT_TRUE(project->insertChunk(chunk));
        (void)settled();

        const CameraImport run = importCameras(exported.path, "Bundler (*.out)");
        EXPECT_EQ(run.boxes, std::vector<std::string>{kBundlerTiePointsQuestion});
        EXPECT_TRUE(run.buildPoints);
        EXPECT_EQ(QSettings().value("main/format_import_cameras").toInt(), 2);
        const CoordinateSystem crs = chunk->frameBase()->crs();
        EXPECT_EQ(crs.authority(), georeferenced ? "EPSG::32633" : "");
        EXPECT_EQ(crs.isLocal(), !georeferenced);
        const Matrix4x4 world = chunk->frameBase()->transform().matrix();
        for (std::size_t i = 0; i < chunk->cameraCount(); ++i) {
            ASSERT_TRUE(chunk->cameraAt(i)->hasTransform());
            if (georeferenced) {
                const vector3<double> at =
                    crs.project(transformPoint(world, chunk->cameraAt(i)->center(0)));
                const vector3<double> want = source->cameraAt(i)->reference().location;
                EXPECT_NEAR(at.x, want.x, 1e-3) << i;
                EXPECT_NEAR(at.y, want.y, 1e-3) << i;
                EXPECT_NEAR(at.z, want.z, 1e-3) << i;
            }
        }
        const vector3<double> a = transformPoint(world, chunk->cameraAt(0)->center(0));
        const vector3<double> b = transformPoint(world, chunk->cameraAt(2)->center(0));
        EXPECT_NEAR(std::hypot(a.x - b.x, a.y - b.y, a.z - b.z), 20, 1e-3) << "S1 to S3";
        EXPECT_TRUE(window->documentModified());
    }

    // In degrees: refused, the chunk and its flag as they were, no Build Points.
    const auto project = std::make_shared<Workspace>();
    scene->setWorkspace(project);
    const std::shared_ptr<Chunk> source = export_test::surveyChunk();
    export_test::referenceSurvey(*source);
    TaskExportCameras exported;
    exported.format = TaskExportCameras::Bundler;
    exported.path = scratch / "degrees.out";
    ASSERT_TRUE(exported.coordinates.init("EPSG::4326"));
    exported.applyToChunk(source, ProgressCallback());
    const std::shared_ptr<Chunk> chunk = export_test::surveyChunk();
    export_test::referenceSurvey(*chunk);
    ASSERT_TRUE(project->insertChunk(chunk));
    (void)settled();
    chunk->currentFrame()->removePointCloud();  // nothing to lose: no question before the file
    unmodified();
    files->filterLeft = "Bundler (*.out)";
    WhenShown buildPoints("BuildPointsDialog",
                          [](QDialog& d) { press(d, QDialogButtonBox::Cancel); });
    expectRefused("Import Cameras...", *chunk,
                  {{"in degrees", exported.path,
                    "Can't import file: " + exported.path +
                        " (its cameras see its tie points 133.7 pixels from where it says"}});
    EXPECT_EQ(buildPoints.seen, 0);
    EXPECT_EQ(chunk->frameBase()->crs().authority(), "EPSG::32633");
}

// The survey georeferenced in WGS 84, as a drone's photos place it: each camera's reference its
// true position in degrees.
void referenceSurveyInDegrees(Chunk& chunk) {
    export_test::referenceSurvey(chunk);
    const CoordinateSystem utm = export_test::utm33n();
    CoordinateSystem wgs84;
    ASSERT_TRUE(wgs84.init("EPSG::4326"));
    chunk.setCrs(wgs84);
    for (const std::shared_ptr<CameraBase>& camera : chunk.cameras()) {
        CameraReference r = camera->reference();
        r.location = CoordinateSystem::transform(r.location, utm, wgs84);
        camera->setReference(r);
    }
}

// The valid tie points of the chunk's current frame.
std::uint64_t validTiePoints(const Chunk& chunk) {
    const std::shared_ptr<PointCloud> cloud = chunk.currentFrame()->pointCloud();
    return cloud && cloud->points() ? PointCloud::Points::validCount(*cloud->points()) : 0;
}

// The format read follows the name chosen, whatever filter was left from an earlier import:
// "cams.xml" under the remembered Bundler filter is our XML, "cams.out" under the XML filter a
// Bundler file; each moves the cameras where the file has them, remembers its format and goes on
// to Build Points.
TEST_F(ImportRoadsTest, ImportCamerasReadsTheFormatTheChosenNameSays) {
    struct Case {
        const char* named;
        int remembered;
        const char* file;
        int format;
        const char* question;
    };
    const Case cases[] = {
        {"XML under Bundler", 2, "cams.xml", 0, kTiePointsQuestion.c_str()},
        {"Bundler under XML", 0, "cams.out", 2, kBundlerTiePointsQuestion.c_str()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.named);
        scene->setWorkspace(std::make_shared<Workspace>());
        const std::shared_ptr<Chunk> source = export_test::surveyChunk();
        const std::shared_ptr<Chunk> chunk = export_test::surveyChunk();
        const std::string path = scratch / c.file;
        if (c.format == 0) {
            ASSERT_TRUE(CameraXmlWriter().exportCameras(path, source.get()));
        } else {
            TaskExportCameras exported;
            exported.format = TaskExportCameras::Bundler;
            exported.path = path;
            exported.applyToChunk(source, ProgressCallback());
        }
        nudgeCameras(*chunk);
        ASSERT_TRUE(document()->insertChunk(chunk));
        (void)settled();
        QSettings().setValue("main/format_import_cameras", c.remembered);
        // The remembered format's filter left chosen.
        const CameraImport run = importCameras(path, "");
        EXPECT_EQ(run.boxes, std::vector<std::string>{c.question});
        EXPECT_TRUE(run.buildPoints);
        EXPECT_EQ(QSettings().value("main/format_import_cameras").toInt(), c.format);
        // Both read back the poses: the distance of S1 to S3 as the source has it.
        const Matrix4x4 world = chunk->frameBase()->transform().matrix();
        const vector3<double> a = transformPoint(world, chunk->cameraAt(0)->center(0));
        const vector3<double> b = transformPoint(world, chunk->cameraAt(2)->center(0));
        EXPECT_NEAR(std::hypot(a.x - b.x, a.y - b.y, a.z - b.z), 20, 1e-3);
        if (c.format == 0) {
            EXPECT_NEAR(chunk->cameraAt(0)->center(0).x, source->cameraAt(0)->center(0).x, 1e-9);
        }
    }
}

// Import Cameras cancelled through its progress dialog in the read of a large file, in its
// parse or just before the chunk changes: the moment is picked by the job's progress, which waits
// there while the dialog's Cancel is pressed and its question answered Yes; the job stops at that
// report. The cameras, the tie points, the model and the modified flag stay as they were, the
// window says "Aborted by user" as after every cancelled step, and no Build Points dialog comes.
// Not cancelled, the same import moves the cameras and takes the model.
TEST_F(ImportRoadsTest, ImportCamerasCancelledBeforeTheChangeChangesNothing) {
    const auto source = Chunk::create();
    labelledChunk(source, 5);
    const std::string path = scratch / "cameras.xml";
    ASSERT_TRUE(CameraXmlWriter().exportCameras(path, source.get()));
    {
        // Past 6 MiB with comments, so that its read and its parse report several times.
        std::string text = readBytes(path);
        std::string padding;
        while (padding.size() < (std::size_t{6} << 20)) {
            padding += "<!--" + std::string(100, 'c') + "-->\n";
        }
        text.insert(text.find("?>") + 2, padding);
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    }
    // labelledChunk's cameras, with a model.
    const std::shared_ptr<Chunk> chunk = document()->addChunk();
    fillAlignedChunk(chunk, false, true);
    int n = 0;
    for (const std::shared_ptr<CameraBase>& camera : chunk->cameras()) {
        camera->setLabel("IMG_" + std::to_string(++n) + ".JPG");
    }
    (void)settled();
    ASSERT_TRUE(chunk->currentFrame()->model());
    const std::string before = snapshot(*chunk);
    const std::shared_ptr<PointCloud> tiePoints = chunk->currentFrame()->pointCloud();
    const std::string question =
        "Importing cameras removes the tie points and model of the chunk. Continue?";
    const std::string cancelQuestion = "You are going to cancel processing.\nAre you sure?";
    struct Moment {
        const char* named;
        std::function<bool(double)> here;  // the report to cancel at; none matches: no cancel
    };
    const Moment kMoments[] = {
        {"in the read", [](double p) { return p > 0 && p <= 40; }},
        {"in the parse", [](double p) { return p > 40 && p < 90; }},
        {"just before the change", [](double p) { return p == 95; }},
        {"not cancelled", [](double) { return false; }},
    };
    for (const Moment& moment : kMoments) {
        SCOPED_TRACE(moment.named);
        const bool cancels = std::string(moment.named) != "not cancelled";
        std::atomic<bool> reached{false};
        std::atomic<bool> cancelled{false};
        // On the job's thread, at each report: at the moment, it waits for the Cancel.
        const ProgressObserver observer = [&](double percent) {
            if (!reached.load() && moment.here(percent)) {
                reached = true;
                cancelled.wait(false);
            }
        };
        const CommandRunner previous = installCommandRunner(
            [&observer](const CommandResultJob& job) { return runWithResult(job, observer); });
        bool dialogSeen = false;
        testing::onNextModal<ProgressDialog>(
            [&](ProgressDialog& dialog) {
                if (cancels) {
                    EXPECT_TRUE(QTest::qWaitFor([&] { return reached.load(); }, 120000))
                        << "the job never came to the moment";
                    for (QPushButton* b : dialog.findChildren<QPushButton*>()) {
                        if (b->text() == QStringLiteral("Cancel")) {
                            QTest::mouseClick(b, Qt::LeftButton);
                        }
                    }
                }
                cancelled = true;
                cancelled.notify_all();
            },
            &dialogSeen);
        files->answers = {{QString::fromStdString(path)}};
        boxes.answers = {QMessageBox::Yes, QMessageBox::Yes};
        WhenShown buildPoints("BuildPointsDialog",
                              [](QDialog& d) { press(d, QDialogButtonBox::Cancel); });
        importEntry("Import Cameras...");
        drainEvents();
        (void)installCommandRunner(previous);
        EXPECT_TRUE(dialogSeen);
        if (cancels) {
            EXPECT_TRUE(reached.load());
            EXPECT_EQ(takeBoxes(),
                      (std::vector<std::string>{question, cancelQuestion, "Aborted by user"}));
            EXPECT_EQ(snapshot(*chunk), before);
            EXPECT_TRUE(chunk->currentFrame()->model()) << "the model went";
            EXPECT_EQ(chunk->currentFrame()->pointCloud(), tiePoints);
            EXPECT_EQ(buildPoints.seen, 0);
            EXPECT_FALSE(window->documentModified());
        } else {
            EXPECT_EQ(takeBoxes(), std::vector<std::string>{question});
            EXPECT_NE(snapshot(*chunk), before);
            EXPECT_FALSE(chunk->currentFrame()->model()) << "the model stayed";
            EXPECT_EQ(buildPoints.seen, 1);
            EXPECT_TRUE(window->documentModified());
        }
    }
}

// A BINGO file whose record of one camera holds a number that is no number ("8,5", which was
// read as 8): the import takes the other record, leaves that camera unposed, and the console says
// which field of which file it could not read.
TEST_F(ImportRoadsTest, ImportCamerasSaysWhichNumbersOfTheFileAreNone) {
    labelledChunk(document()->addChunk(), 0);
    const std::shared_ptr<Chunk> chunk = settled();
    const auto oria = [](const char* photo, const char* x) {
        char line[256];
        std::snprintf(line, sizeof line, "ORIA%-16s%14s%14s%11s%10s%10s%10s%-16s", photo, x,
                      "2.000", "10.000", "0.0000", "0.0000", "0.0000", "S0");
        return std::string(line) + "\n";
    };
    const std::string path =
        scratch.write("ori.dat", oria("IMG_1.JPG", "1.000") + oria("IMG_2.JPG", "8,5"));
    testing::LogCapture log;
    const CameraImport run = importCameras(path, "BINGO (*.dat)");
    EXPECT_EQ(run.boxes, std::vector<std::string>{kTiePointsQuestion});
    EXPECT_TRUE(run.buildPoints);
    EXPECT_TRUE(chunk->cameraAt(0)->hasTransform(0));
    EXPECT_FALSE(chunk->cameraAt(1)->hasTransform(0)) << "its record is left out, not put at 8";
    EXPECT_NE(log.all().find("Warning: BINGO file " + path +
                             ": 1 row and 1 field could not be read, the first on line 2: "
                             "\"8,5\" is no number"),
              std::string::npos)
        << log.all();
}

// The question comes before the tie points go and says that they go: No keeps the cameras and
// every tie point; Yes imports, and the tie points, whose cameras lost their old poses, are
// disabled as it said.
TEST_F(ImportRoadsTest, ImportCamerasSaysItRemovesTheTiePointsBeforeTheyGo) {
    const std::shared_ptr<Chunk> source = export_test::surveyChunk();
    const std::string path = scratch / "cameras.xml";
    ASSERT_TRUE(CameraXmlWriter().exportCameras(path, source.get()));
    const std::shared_ptr<Chunk> chunk = export_test::surveyChunk();
    ASSERT_TRUE(document()->insertChunk(chunk));
    (void)settled();
    const std::uint64_t tiePoints = validTiePoints(*chunk);
    ASSERT_EQ(tiePoints, 25u);
    const std::string before = snapshot(*chunk);
    WhenShown buildPoints("BuildPointsDialog",
                          [](QDialog& d) { press(d, QDialogButtonBox::Cancel); });

    files->answers = {{QString::fromStdString(path)}};
    boxes.answers = {QMessageBox::No};
    importEntry("Import Cameras...");
    ASSERT_EQ(boxes.asked.size(), 1u);
    EXPECT_EQ(boxes.asked[0].icon, QMessageBox::Question);
    EXPECT_EQ(takeBoxes(), std::vector<std::string>{kTiePointsQuestion});
    EXPECT_EQ(buildPoints.seen, 0);
    EXPECT_EQ(snapshot(*chunk), before);
    EXPECT_EQ(validTiePoints(*chunk), tiePoints);
    EXPECT_FALSE(window->documentModified());

    files->answers = {{QString::fromStdString(path)}};
    boxes.answers = {QMessageBox::Yes};
    importEntry("Import Cameras...");
    EXPECT_EQ(takeBoxes(), std::vector<std::string>{kTiePointsQuestion});
    EXPECT_EQ(buildPoints.seen, 1);
    EXPECT_EQ(validTiePoints(*chunk), 0u);
    EXPECT_TRUE(window->documentModified());
}

// Export Cameras as Bundler of a chunk georeferenced in WGS 84, as a drone's photos leave it:
// the question says the file is in local metres and no output system is asked (degrees would
// read back nowhere); Import Cameras of the file then puts the cameras back where their
// references say, the chunk keeping its system.
TEST_F(ImportRoadsTest, ABundlerExportOfAChunkInDegreesImportsBack) {
    const std::shared_ptr<Chunk> chunk = export_test::surveyChunk();
    referenceSurveyInDegrees(*chunk);
    ASSERT_TRUE(document()->insertChunk(chunk));
    (void)settled();
    const std::string path = scratch / "survey.out";
    auto saved = std::make_shared<testing::QueuedFiles>(QStringList{"save"});
    saved->answer(path);
    saved->filterLeft = "Bundler (*.out)";
    boxes.answers = {QMessageBox::Yes};
    {
        testing::ScopedFileDialogs exporting(saved);
        WhenShown projection("ProjectionDialog",
                             [](QDialog& d) { press(d, QDialogButtonBox::Ok); });
        clickMenu("menuTools", "menuExport", "Export Cameras...");
        ASSERT_TRUE(
            QTest::qWaitFor([] { return QApplication::activeModalWidget() == nullptr; }, 60000));
        drainEvents();
        EXPECT_EQ(projection.seen, 0);
    }
    const std::vector<std::string> asked = takeBoxes();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].rfind("The cameras and tie points are written in local coordinates: "
                             "metres east and north of the chunk's origin",
                             0),
              0u)
        << asked[0];
    ASSERT_TRUE(QFile::exists(QString::fromStdString(path)));

    nudgeCameras(*chunk);
    unmodified();
    const CameraImport run = importCameras(path, "Bundler (*.out)");
    EXPECT_EQ(run.boxes, std::vector<std::string>{kBundlerTiePointsQuestion});
    EXPECT_TRUE(run.buildPoints);
    const CoordinateSystem crs = chunk->frameBase()->crs();
    EXPECT_EQ(crs.authority(), "EPSG::4326");
    const Matrix4x4 world = chunk->frameBase()->transform().matrix();
    for (std::size_t i = 0; i < chunk->cameraCount(); ++i) {
        const vector3<double> at =
            crs.project(transformPoint(world, chunk->cameraAt(i)->center(0)));
        const vector3<double> want = chunk->cameraAt(i)->reference().location;
        EXPECT_NEAR(at.x, want.x, 1e-8) << i;  // about a millimetre
        EXPECT_NEAR(at.y, want.y, 1e-8) << i;
        EXPECT_NEAR(at.z, want.z, 1e-3) << i;
    }
}

// Markers of our own export arrive with their labels; a file the reader refuses shows "Can't
// import markers" and keeps the chunk's.
TEST_F(ImportRoadsTest, ImportMarkersTakesOurExportAndRefusesWhatHoldsNone) {
    const auto source = Chunk::create();
    labelledChunk(source, 0);
    for (const char* label : {"GCP 1", "GCP 2"}) {
        source->addMarker()->setLabel(label);
    }
    const std::string path = scratch / "markers.xml";
    ASSERT_TRUE(CameraXmlWriter().exportMarkers(path, source.get()));
    std::ostringstream camerasOnly;
    CameraXmlWriter cameras;
    cameras.includeMarkers = false;
    ASSERT_TRUE(cameras.exportCameras(camerasOnly, source.get()));
    labelledChunk(document()->addChunk(), 0);
    const std::shared_ptr<Chunk> chunk = settled();
    chunk->addMarker()->setLabel("old");
    drainEvents();
    window->setDocumentModified(false);

    const std::string text = readBytes(path);
    // The box names the file and, in brackets, the reason (a reader's message may go on).
    const auto refused = [](const char* named, const std::string& file, const std::string& why) {
        return Refusal{named, file, "Can't import markers: " + file + " (" + why};
    };
    expectRefused("Import Markers...", *chunk,
                  {{"cancelled", "", ""},
                   refused("missing", scratch / "missing.xml", "No such file or directory"),
                   refused("empty", scratch.write("empty.xml", ""),
                           "The marker file cannot be read: Empty XML text"),
                   refused("truncated", scratch.write("cut.xml", text.substr(0, text.size() / 2)),
                           "The marker file cannot be read: Malformed XML at line "),
                   refused("cameras only", scratch.write("cameras.xml", camerasOnly.str()),
                           "The marker file holds no markers"),
                   refused("not XML", scratch.write("photo.xml", "\xff\xd8\xff\xe0 JFIF"),
                           "The marker file is no XML text: it holds binary data)"),
                   refused("a KML file", scratch.write("shapes.xml", "<kml><Document/></kml>"),
                           "Not a marker file: the root element is \"kml\")")});

    files->asked.clear();
    files->answers = {{QString::fromStdString(path)}};
    importEntry("Import Markers...");
    EXPECT_TRUE(takeBoxes().empty());
    ASSERT_EQ(files->asked.size(), 1u);
    EXPECT_EQ(files->asked[0].filter, "Kestrin XML (*.xml)");
    EXPECT_EQ(files->asked[0].preselected, "Kestrin XML (*.xml)");
    std::vector<std::string> labels;
    for (const std::shared_ptr<MarkerBase>& marker : chunk->markers()) {
        labels.push_back(marker->label());
    }
    EXPECT_EQ(labels, (std::vector<std::string>{"GCP 1", "GCP 2"}));
    EXPECT_TRUE(window->documentModified());
}

// A marker file whose marker location holds a number that is no number ("nan", which read as 0):
// the markers come in, that one without a reference, and the console says which value of which
// file it could not read.
TEST_F(ImportRoadsTest, ImportMarkersSaysWhichNumbersOfTheFileAreNone) {
    const auto source = Chunk::create();
    labelledChunk(source, 0);
    for (const char* label : {"GCP 1", "GCP 2"}) {
        const auto marker = source->addMarker();
        marker->setLabel(label);
        MarkerReference r;
        r.location = {label[4] == '1' ? 1011.5 : 1021.5, 2.5, 3.5};
        r.hasLocation = true;
        marker->setReference(r);
    }
    std::ostringstream text;
    ASSERT_TRUE(CameraXmlWriter().exportMarkers(text, source.get()));
    std::string file = text.str();
    const std::size_t at = file.find("z=\"3.5\"");
    ASSERT_NE(at, std::string::npos);
    const std::string path = scratch.write("markers.xml", file.replace(at, 7, "z=\"nan\""));
    labelledChunk(document()->addChunk(), 0);
    const std::shared_ptr<Chunk> chunk = settled();

    testing::LogCapture log;
    files->answers = {{QString::fromStdString(path)}};
    importEntry("Import Markers...");
    EXPECT_TRUE(takeBoxes().empty());
    ASSERT_EQ(chunk->markerCount(), 2u);
    EXPECT_FALSE(chunk->markerAt(0)->reference().hasLocation) << "not put at a height of 0";
    EXPECT_EQ(chunk->markerAt(1)->reference().location.x, 1021.5);
    EXPECT_NE(log.all().find("Warning: marker file " + path +
                             ": 1 entry and 1 value could not be read, the first at marker "
                             "\"GCP 1\", attribute \"z\": \"nan\" is no number"),
              std::string::npos)
        << log.all();
}

// Shapes made by ogr2ogr: a Shapefile that names its system comes in without a question; KML
// into a frame holding shapes asks to replace them (No adds, Yes replaces); a Shapefile without
// its ".prj" asks its system in the projection dialog (Cancel imports nothing). The dialog opens
// in the folder remembered for "import".
TEST_F(ImportRoadsTest, ImportShapesAsksTheSystemOnlyWhenNoneIsNamedAndReplaceOnlyOverShapes) {
    if (const std::string why = gdalMissing(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    const std::string geojson = scratch.write(
        "in.geojson", R"({"type":"FeatureCollection","features":[)"
                      R"({"type":"Feature","properties":{"NAME":"a"},)"
                      R"("geometry":{"type":"Point","coordinates":[500000,5000000,10]}},)"
                      R"({"type":"Feature","properties":{"NAME":"b"},)"
                      R"("geometry":{"type":"Point","coordinates":[500010,5000010,20]}}]})");
    const auto ogr = [&](const std::vector<std::string>& args) {
        std::vector<std::string> all{"/usr/bin/ogr2ogr"};
        all.insert(all.end(), args.begin(), args.end());
        const testing::ChildOutcome made =
            testing::runChildProcess(all, scratch.path(), "ogr.log", true);
        ASSERT_TRUE(made.succeeded) << made.startError << readBytes(scratch / "ogr.log");
    };
    ogr({"-f", "ESRI Shapefile", "-a_srs", "EPSG:32633", "named.shp", geojson});
    ogr({"-f", "ESRI Shapefile", "bare.shp", geojson});
    ogr({"-f", "KML", "-s_srs", "EPSG:32633", "-t_srs", "EPSG:4326", "points.kml", geojson});
    // GeoJSON is in WGS 84: the Shapefile without a system is one without its ".prj".
    ASSERT_TRUE(QFile::remove(QString::fromStdString(scratch / "bare.prj")));

    labelledChunk(document()->addChunk(), 0);
    const std::shared_ptr<Chunk> chunk = settled();
    CoordinateSystem utm;
    ASSERT_TRUE(utm.init("EPSG::32633"));
    chunk->setCrs(utm);
    drainEvents();
    window->setDocumentModified(false);
    const auto shapeCount = [&] {
        const std::shared_ptr<Shapes> shapes = chunk->currentFrame()->shapes();
        return shapes ? shapes->shapes().size() : 0;
    };
    QSettings().setValue("folders/import", QString::fromStdString(scratch.path()));
    int projectionAnswers = 0;
    QDialogButtonBox::StandardButton projectionButton = QDialogButtonBox::Cancel;
    WhenShown projection("ProjectionDialog", [&](QDialog& d) {
        ++projectionAnswers;
        press(d, projectionButton);
    });
    const auto importShapes = [&](const char* name, std::vector<QMessageBox::StandardButton> say) {
        boxes.answers = std::move(say);
        files->answers = {{QString::fromStdString(scratch / name)}};
        importEntry("Import Shapes...");
        return takeBoxes();
    };
    const std::vector<std::string> replace{"Replace current shapes with new data?"};

    EXPECT_TRUE(importShapes("named.shp", {}).empty());
    EXPECT_EQ(shapeCount(), 2u);
    ASSERT_EQ(files->asked.size(), 1u);
    EXPECT_EQ(files->asked[0].caption, "");
    EXPECT_EQ(files->asked[0].filter, "Shape Files (*.shp);;KML files (*.kml);;DXF files (*.dxf)");
    EXPECT_EQ(files->asked[0].preselected, "");
    EXPECT_EQ(files->asked[0].folder, QString::fromStdString(scratch.path()));
    EXPECT_TRUE(window->documentModified());
    EXPECT_EQ(importShapes("named.shp", {QMessageBox::No}), replace);
    EXPECT_EQ(shapeCount(), 4u);
    EXPECT_EQ(importShapes("named.shp", {QMessageBox::Yes}), replace);
    EXPECT_EQ(shapeCount(), 2u);
    EXPECT_EQ(projectionAnswers, 0);

    // Without a system: the dialog's Cancel leaves the frame and the flag; its OK on the chunk's
    // system adds the file's shapes to those there.
    drainEvents();
    window->setDocumentModified(false);
    EXPECT_TRUE(importShapes("bare.shp", {}).empty());
    EXPECT_EQ(projectionAnswers, 1);
    EXPECT_EQ(shapeCount(), 2u);
    EXPECT_FALSE(window->documentModified());
    projectionButton = QDialogButtonBox::Ok;
    EXPECT_EQ(importShapes("bare.shp", {QMessageBox::No}), replace);
    EXPECT_EQ(projectionAnswers, 2);
    EXPECT_EQ(shapeCount(), 4u);
    EXPECT_TRUE(chunk->currentFrame()->shapes()->crs().isProjected());

    // KML names WGS 84: no dialog, and Yes puts the file's shapes in place of the four.
    EXPECT_EQ(importShapes("points.kml", {QMessageBox::Yes}), replace);
    EXPECT_EQ(projectionAnswers, 2);
    EXPECT_EQ(shapeCount(), 2u);
    EXPECT_TRUE(chunk->currentFrame()->shapes()->crs().isGeographic());
}

// A Shapefile of a polygon with a hole and a multipolygon, as ogr2ogr writes them (one record
// and one table row each), comes in through the window whole: each ring and part a polygon with
// its record's label in its record's layer, and the 3D view draws them with no error.
TEST_F(ImportRoadsTest, ImportShapesTakesGdalsPolygonsWithHolesAndParts) {
    if (const std::string why = gdalMissing(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    const std::string geojson = scratch.write(
        "plots.geojson",
        R"({"type":"FeatureCollection","features":[)"
        R"({"type":"Feature","properties":{"NAME":"yard","LAYER":"Plots"},"geometry":)"
        R"({"type":"Polygon","coordinates":[[[500000,5000000],[500090,5000000],)"
        R"([500090,5000090],[500000,5000000]],[[500050,5000010],[500080,5000010],)"
        R"([500080,5000040],[500050,5000010]]]}},)"
        R"({"type":"Feature","properties":{"NAME":"fields","LAYER":"Farm"},"geometry":)"
        R"({"type":"MultiPolygon","coordinates":[[[[500200,5000000],[500300,5000000],)"
        R"([500300,5000100],[500200,5000000]]],[[[500400,5000000],[500500,5000000],)"
        R"([500500,5000100],[500400,5000000]]]]}}]})");
    const testing::ChildOutcome made = testing::runChildProcess(
        {"/usr/bin/ogr2ogr", "-f", "ESRI Shapefile", "-a_srs", "EPSG:32633", "plots.shp", geojson},
        scratch.path(), "ogr.log", false);
    ASSERT_TRUE(made.succeeded) << readBytes(scratch / "ogr.log");
    labelledChunk(document()->addChunk(), 0);
    const std::shared_ptr<Chunk> chunk = settled();
    CoordinateSystem utm;
    ASSERT_TRUE(utm.init("EPSG::32633"));
    chunk->setCrs(utm);
    drainEvents();
    files->answers = {{QString::fromStdString(scratch / "plots.shp")}};
    const testing::LogCapture log;
    importEntry("Import Shapes...");
    EXPECT_TRUE(takeBoxes().empty());
    ASSERT_TRUE(chunk->currentFrame()->shapes());
    std::vector<std::string> got;
    for (const std::shared_ptr<Shape>& shape : chunk->currentFrame()->shapes()->shapes()) {
        const std::shared_ptr<ShapeGroup> group = shape->group.lock();
        got.push_back(shape->label + " in " + (group ? group->label() : "?") + ", " +
                      std::to_string(shape->vertexList.size()) + " vertices" +
                      (shape->type == Shape::Polygon ? "" : " (not a polygon)"));
    }
    EXPECT_EQ(got, (std::vector<std::string>{
                       "yard in Plots, 3 vertices", "yard in Plots, 3 vertices",
                       "fields in Farm, 3 vertices", "fields in Farm, 3 vertices"}));
    window->modelView()->repaint();
    drainEvents();
    EXPECT_EQ(log.err(), "");
}

// Empty, truncated and wrong-kind shape files, and a cancelled dialog, change nothing.
TEST_F(ImportRoadsTest, ImportShapesRefusesDamagedFilesAndChangesNothing) {
    if (const std::string why = gdalMissing(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    const std::string geojson = scratch.write(
        "in.geojson", R"({"type":"FeatureCollection","features":[{"type":"Feature",)"
                      R"("properties":{},"geometry":{"type":"LineString",)"
                      R"("coordinates":[[500000,5000000],[500100,5000050],[500200,5000000]]}}]})");
    const testing::ChildOutcome made = testing::runChildProcess(
        {"/usr/bin/ogr2ogr", "-f", "ESRI Shapefile", "-a_srs", "EPSG:32633", "line.shp", geojson},
        scratch.path(), "ogr.log", false);
    ASSERT_TRUE(made.succeeded) << readBytes(scratch / "ogr.log");
    const std::string shp = readBytes(scratch / "line.shp");
    ASSERT_GT(shp.size(), 100u);
    // A truncated copy keeps the line's ".shx", ".dbf" and ".prj" beside it.
    for (const char* part : {".shx", ".dbf", ".prj"}) {
        (void)scratch.write(std::string("cut") + part,
                            readBytes(scratch / ("line" + std::string(part))));
    }
    // The same line in WGS 84: a chunk in local coordinates has nowhere to draw it.
    const std::string lonLat = scratch.write(
        "lonlat.geojson", R"({"type":"FeatureCollection","features":[{"type":"Feature",)"
                          R"("properties":{},"geometry":{"type":"LineString",)"
                          R"("coordinates":[[15.0,45.1],[15.001,45.1005],[15.002,45.1]]}}]})");
    const testing::ChildOutcome wgs = testing::runChildProcess(
        {"/usr/bin/ogr2ogr", "-f", "ESRI Shapefile", "-a_srs", "EPSG:4326", "wgs.shp", lonLat},
        scratch.path(), "ogr.log", false);
    ASSERT_TRUE(wgs.succeeded) << readBytes(scratch / "ogr.log");
    labelledChunk(document()->addChunk(), 0);
    Chunk& chunk = *settled();
    ASSERT_TRUE(chunk.frameBase()->crs().isLocal());
    // The box names the file, then the reader's reason (which may go on).
    const auto refused = [](const char* named, const std::string& file, const std::string& why) {
        return Refusal{named, file, "Can't import shapes: " + file + ": " + why};
    };
    expectRefused(
        "Import Shapes...", chunk,
        {{"cancelled", "", ""},
         refused("empty", scratch.write("empty.shp", ""), "the main file ends within its header"),
         refused("truncated", scratch.write("cut.shp", shp.substr(0, shp.size() - 20)),
                 "the main file ends within a record"),
         refused("text named KML", scratch.write("notes.kml", "just some notes"),
                 "Malformed XML at line 1: Document is empty"),
         refused("another extension", scratch.write("line.geojson", readBytes(geojson)),
                 "no shape file by its extension"),
         refused(
             "WGS 84 into local coordinates", scratch / "wgs.shp",
             "Unsupported datum transformation from the shapes' \"GCS_WGS_1984\" to the chunk's "
             "\"Local Coordinates (m)\"")});

    // Where the chunk's system takes them (UTM 33N, on the same datum) they come in, and the
    // 3D view draws them with no error.
    CoordinateSystem utm;
    ASSERT_TRUE(utm.init("EPSG::32633"));
    chunk.setCrs(utm);
    drainEvents();
    files->answers = {{QString::fromStdString(scratch / "wgs.shp")}};
    const testing::LogCapture log;
    importEntry("Import Shapes...");
    EXPECT_TRUE(takeBoxes().empty());
    ASSERT_TRUE(chunk.currentFrame()->shapes());
    EXPECT_EQ(chunk.currentFrame()->shapes()->shapes().size(), 1u);
    window->modelView()->repaint();
    drainEvents();
    EXPECT_EQ(log.err().find("Unsupported datum transformation"), std::string::npos) << log.err();
}

// A GeoTIFF made by gdal_translate becomes the current frame's DEM of a saved project; empty,
// truncated and ungeoreferenced rasters say why and change nothing.
TEST_F(ImportRoadsTest, ImportDemTakesAGdalGeoTiffAndRefusesDamagedOnes) {
    if (const std::string why = gdalMissing(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    const std::string grid = scratch.write("grid.asc",
                                           "ncols 4\nnrows 3\nxllcorner 500000\nyllcorner 5000000\n"
                                           "cellsize 10\nNODATA_value -9999\n"
                                           "1 2 3 4\n5 6 7 8\n9 10 11 -9999\n");
    const auto translate = [&](const std::vector<std::string>& options, const std::string& out) {
        std::vector<std::string> args{"/usr/bin/gdal_translate", "-q"};
        args.insert(args.end(), options.begin(), options.end());
        args.push_back(grid);
        args.push_back(out);
        const testing::ChildOutcome made =
            testing::runChildProcess(args, scratch.path(), "gdal.log", true);
        ASSERT_TRUE(made.succeeded) << made.startError << readBytes(scratch / "gdal.log");
    };
    translate({"-of", "GTiff", "-ot", "Float32", "-a_srs", "EPSG:32633"}, scratch / "dem.tif");
    translate({"-of", "GTiff", "-co", "PROFILE=BASELINE"}, scratch / "plain.tif");
    const std::string dem = readBytes(scratch / "dem.tif");

    labelledChunk(document()->addChunk(), 0);
    const std::shared_ptr<Workspace> saved =
        document()->saveAll(scratch / "project.orx", ProgressCallback());
    ASSERT_TRUE(saved);
    ASSERT_TRUE(window->openProject(QString::fromStdString(scratch / "project.orx")));
    const std::shared_ptr<Chunk> chunk = settled();
    QSettings().setValue("folders/import", QString::fromStdString(scratch.path()));

    // The box names the file and, in brackets, the reason.
    const auto cantOpen = [](const char* named, const std::string& file, const std::string& why) {
        return Refusal{named, file, "Can't open DEM: " + file + " (" + why + ")"};
    };
    const std::string noTiff = "not a TIFF file, or one whose first image cannot be read";
    const std::string noPlace = "the raster has no georeference: no pixel size and tie point";
    expectRefused(
        "Import DEM...", *chunk,
        {{"cancelled", "", ""},
         cantOpen("missing", scratch / "missing.tif", "No such file or directory"),
         cantOpen("empty", scratch.write("empty.tif", ""), noTiff),
         // Cut before the values of its georeference tags, which libtiff then drops.
         cantOpen("truncated", scratch.write("cut.tif", dem.substr(0, dem.size() / 2)), noPlace),
         cantOpen("no georeference", scratch / "plain.tif", noPlace),
         cantOpen("a text file", scratch.write("notes.tif", "not a raster"), noTiff)});

    files->asked.clear();
    files->answers = {{QString::fromStdString(scratch / "dem.tif")}};
    importEntry("Import DEM...");
    EXPECT_TRUE(takeBoxes().empty());
    ASSERT_EQ(files->asked.size(), 1u);
    EXPECT_EQ(files->asked[0].filter, "GeoTIFF Elevation Data (*.tif)");
    EXPECT_EQ(files->asked[0].preselected, "GeoTIFF Elevation Data (*.tif)");
    EXPECT_TRUE(chunk->hasElevation());
    EXPECT_TRUE(window->documentModified());
}

// A DEM this program exported, and GDAL's copy of it, come back into the chunk they came from,
// one in local coordinates (whose export names no system: GeoTIFF has none for it) and one in
// UTM 33N: the same system, extent and heights.
TEST_F(ImportRoadsTest, ImportDemTakesBackTheDemThisProgramExported) {
    if (const std::string why = gdalMissing(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    const std::string grid = scratch.write("grid.asc",
                                           "ncols 4\nnrows 3\nxllcorner 500000\nyllcorner 5000000\n"
                                           "cellsize 10\nNODATA_value -9999\n"
                                           "1 2 3 4\n5 6 7 8\n9 10 11 -9999\n");
    for (const char* system : {"LOCAL", "EPSG::32633"}) {
        SCOPED_TRACE(system);
        const std::string folder = scratch / system;
        ASSERT_TRUE(QDir().mkpath(QString::fromStdString(folder)));
        const std::string source = folder + "/source.tif";
        const testing::ChildOutcome made = testing::runChildProcess(
            {"/usr/bin/gdal_translate", "-q", "-ot", "Float32", grid, source}, folder, "gdal.log",
            true);
        ASSERT_TRUE(made.succeeded) << made.startError << readBytes(folder + "/gdal.log");
        CoordinateSystem crs;
        ASSERT_TRUE(crs.init(system));
        const auto project = std::make_shared<Workspace>();
        labelledChunk(project->addChunk(), 0);
        project->chunks().front()->setCrs(crs);
        ASSERT_TRUE(project->saveAll(folder + "/project.orx", ProgressCallback()));
        ASSERT_TRUE(window->openProject(QString::fromStdString(folder + "/project.orx")));
        const std::shared_ptr<Chunk> chunk = settled();
        // The chunk's DEM, in its system, exported as the Export DEM entry writes it.
        TaskImportDem built;
        built.path = source;
        built.coordinates = crs;
        built.applyToFrame(chunk->currentFrame(), ProgressCallback());
        TaskExportDem exported;
        exported.path = folder + "/ours.tif";
        exported.applyToFrame(chunk->currentFrame(), ProgressCallback());
        const testing::ChildOutcome copied = testing::runChildProcess(
            {"/usr/bin/gdal_translate", "-q", exported.path, folder + "/copy.tif"}, folder,
            "gdal.log", true);
        ASSERT_TRUE(copied.succeeded) << copied.startError << readBytes(folder + "/gdal.log");
        drainEvents();
        window->setDocumentModified(false);

        for (const char* file : {"ours.tif", "copy.tif"}) {
            SCOPED_TRACE(file);
            chunk->currentFrame()->setElevation(std::shared_ptr<Elevation>());
            files->answers = {{QString::fromStdString(folder + "/" + file)}};
            importEntry("Import DEM...");
            EXPECT_TRUE(takeBoxes().empty());
            const std::shared_ptr<Elevation> dem = chunk->currentFrame()->elevation();
            ASSERT_TRUE(dem);
            EXPECT_EQ(dem->crs().isLocal(), crs.isLocal());
            EXPECT_EQ(dem->crs().authority(), crs.authority());
            EXPECT_EQ(dem->width(), 4u);
            EXPECT_EQ(dem->height(), 3u);
            EXPECT_DOUBLE_EQ(dem->topLeft().x, 500000);
            EXPECT_DOUBLE_EQ(dem->topLeft().y, 5000030);
            typed_image<float> cell;
            dem->readRegion(0, 2, 1, 1, 1, cell);
            ASSERT_EQ(cell.width, 1u);
            EXPECT_EQ(cell.data[0], 7.0f);
            EXPECT_TRUE(window->documentModified());
        }
    }
}

// Refine Markers is in no menu: its action is offered while a camera and a selected marker are
// there, and asks the number of selected markers; No runs nothing.
TEST_F(ImportRoadsTest, RefineMarkersIsOfferedForSelectedMarkersAndAsksFirst) {
    labelledChunk(document()->addChunk(), 0);
    const std::shared_ptr<Chunk> chunk = settled();
    QAction* refine = mainActions().action("actionRefineMarkers");
    ASSERT_NE(refine, nullptr);
    EXPECT_FALSE(refine->isEnabled());
    for (int i = 0; i < 4; ++i) {
        chunk->addMarker()->setSelected(i != 2);
    }
    drainEvents();
    window->setDocumentModified(false);
    window->onUpdateUI();
    ASSERT_TRUE(refine->isEnabled());
    const std::string before = snapshot(*chunk);
    boxes.answers = {QMessageBox::No};
    refine->trigger();
    drainEvents();
    EXPECT_EQ(takeBoxes(), std::vector<std::string>{"Refine projections for 3 markers?"});
    EXPECT_EQ(snapshot(*chunk), before);
    EXPECT_FALSE(window->documentModified());
}

}  // namespace import_roads_test
}  // namespace orb
