// The entries that save a file outside the export commands, as a person meets them in the real
// main window with only the operating system's file dialog replaced: the Reference pane's Export
// (delimited text through its "Export CSV" dialog, reference XML, TopoAxis telemetry), Save of
// the camera calibration, of the coordinate system chooser and of a distortion plot, the Console
// pane's Save, the raster calculator's palette, Print Markers and the batch jobs (Capture View
// needs OpenGL: main_window_test.cpp takes it). Each is opened where a user reaches it, its save
// dialog answered with a file in a scratch folder (its caption, filters, the one preselected and
// the folder it opens in checked), and the file written is opened by an independent tool
// (Python's csv module, xmllint, gdalsrsinfo, ImageMagick, pdfinfo). A cancelled dialog leaves
// the project, its modified flag and the folder as they were; a file that cannot be written gets
// the entry's message and leaves nothing behind; the project's own file is refused before
// anything is written.

#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QImage>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QRadioButton>
#include <QSettings>
#include <QTabWidget>
#include <QTest>
#include <QToolBar>
#include <QTreeView>
#include <QTreeWidget>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/main_actions.h"
#include "app/main_window.h"
#include "app/testing/file_dialog_answers.h"
#include "app/testing/tool_runs.h"
#include "app/testing/window_fixture.h"
#include "camera/calibration.h"
#include "crs/coordinate_system.h"
#include "dialogs/progress/testing/dialog_steps.h"
#include "dialogs/reference/calibration_files.h"
#include "document/model/camera_base.h"
#include "document/model/camera_reference.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/frame_base.h"
#include "document/model/photo.h"
#include "document/model/sensor.h"
#include "formats/cameras/calibration_xml.h"
#include "foundation/log.h"
#include "foundation/testing/test_scratch_directory.h"
#include "gui/models/workspace_model.h"
#include "gui/panes/console_pane.h"
#include "gui/panes/reference_pane.h"
#include "gui/panes/workspace_pane.h"
#include "project/loading/workspace.h"

namespace orb {
namespace save_roads_test {

namespace fs = std::filesystem;
using testing::click;
using testing::drainEvents;
using testing::fillAlignedChunk;
using testing::haveTool;
using testing::OfClass;
using testing::press;
using testing::quoted;
using testing::readBytes;
using testing::Refusal;
using testing::runTool;
using testing::ToolRun;
using testing::typeInto;
using testing::WarningCatcher;
using testing::WhenShown;

// The names in a folder, sorted, as one text.
std::string listing(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    std::string out;
    for (const std::string& name : names) {
        out += name + "\n";
    }
    return out;
}

class SaveRoadsTest : public testing::FileDialogFixture {
  protected:
    SaveRoadsTest() : FileDialogFixture({"save"}) {}

    void SetUp() override {
        FileDialogFixture::SetUp();
        // A file dialog of Qt's own, bypassing the program's, fails the test (and is closed, so
        // the test goes on).
        qtDialog = std::make_unique<WhenShown<>>(OfClass{"QFileDialog"}, [](QDialog& d) {
            ADD_FAILURE() << "Qt's own file dialog was opened";
            d.reject();
        });
        fs::create_directories(out);
    }
    void TearDown() override {
        qtDialog.reset();
        FileDialogFixture::TearDown();
    }

    // Each refused answer in turn given to what `save` opens: the one box (`shownBoxes` takes
    // them) whose text starts with `message` (none for a cancel), the output folder, the project
    // and its modified flag as before.
    void expectRefused(const std::function<void()>& save,
                       const std::function<std::vector<std::string>()>& shownBoxes,
                       const std::vector<Refusal>& refusals) {
        FileDialogFixture::expectRefused(
            save, [this] { return listing(out); }, refusals, shownBoxes);
    }

    // The first file dialog asked: no caption, opened in the output folder, with these filters.
    void expectFirstAsked(const QString& filter) {
        ASSERT_FALSE(files->asked.empty());
        EXPECT_EQ(files->asked[0].caption, "");
        EXPECT_EQ(files->asked[0].folder, QString::fromStdString(out));
        EXPECT_EQ(files->asked[0].filter, filter);
    }

    // The entry of the chunk row's context menu in the workspace tree, triggered.
    void chunkEntry(const char* text) {
        QTreeView& tree = *window->workspacePane()->tree();
        QAction* entry = nullptr;
        ASSERT_TRUE(testing::withContextMenu(
            tree, testing::firstRowOfKind(tree, ItemModelWorkspace::TypeChunk),
            [&](QMenu& menu) { entry = testing::menuEntry(menu, {QString::fromLatin1(text)}); }));
        ASSERT_NE(entry, nullptr) << text;
        entry->trigger();
        drainEvents();
    }

    // The document as the guard sees a saved one: its path names a project file on disk.
    std::string projectFile() {
        const std::string file = scratch.write("project.orx", "<document/>");
        document()->setPath(file);
        return file;
    }
    // The project file answered: refused, saying so, before anything is written.
    static Refusal overTheProject(const std::string& file) {
        return {"the project file", file,
                "\"" + file + "\" would write over the project's own files"};
    }

    // Right-clicks the row of the list and picks the entry with that object name from the
    // context menu that comes up, as a person does.
    static void pickFromContextMenu(QListWidget& list, int row, const char* entry) {
        bool picked = false;
        const QModelIndex index = list.model()->index(row, 0);
        QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, list.visualRect(index).center());
        EXPECT_TRUE(testing::withContextMenu(list, index, [&](QMenu& menu) {
            for (QAction* a : menu.actions()) {
                if (a->objectName() == QLatin1String(entry)) {
                    picked = true;
                    EXPECT_TRUE(a->isEnabled()) << entry;
                    QTest::mouseClick(&menu, Qt::LeftButton, {}, menu.actionGeometry(a).center());
                    return;
                }
            }
        }));
        EXPECT_TRUE(picked) << entry;
    }

    ScratchDirectory scratch;
    const std::string out = scratch / "out";
    std::unique_ptr<WhenShown<>> qtDialog;
};

// --- The Reference pane's Export ---

const char* const kReferenceFilters =
    "Character-separated values (*.txt);;Kestrin XML (*.xml);;TopoAxis telemetry (*.tel)";

// The CSV rows a file holds (Python's csv module with the delimiter given): each row's fields
// joined with "|", one row a line, the lines starting with "#" left out; then the header line
// "#Label..." split the same way.
std::string csvRows(const std::string& path, const std::string& delimiter) {
    const ToolRun run = runTool(
        "python3 -c \"import csv, sys\n"
        "lines = open(sys.argv[1], newline='').read().splitlines()\n"
        "head = [l for l in lines if l.startswith('#Label')]\n"
        "for r in csv.reader([l for l in lines if not l.startswith('#')], delimiter=sys.argv[2]):\n"
        "    print('|'.join(r))\n"
        "for r in csv.reader(head, delimiter=sys.argv[2]):\n"
        "    print('|'.join(r))\n\" " +
        quoted(path) + " " + quoted(delimiter));
    EXPECT_EQ(run.status, 0) << run.output;
    return run.output;
}

class ReferenceExportTest : public SaveRoadsTest {
  protected:
    // A chunk of the cameras "north" and "south" of an 8 x 6 sensor, their photos PNGs drawn by
    // Qt in photos/ of the scratch folder, with source locations in WGS 84.
    std::shared_ptr<Chunk> referencedChunk() {
        const std::shared_ptr<Chunk> chunk = document()->addChunk();
        const std::shared_ptr<Frame> frame =
            chunk->currentFrame() ? chunk->currentFrame() : chunk->addFrame();
        const std::shared_ptr<Sensor> sensor = chunk->addSensor();
        sensor->setSize(8, 6, 0);
        chunk->setCrs(CoordinateSystem("EPSG::4326"));
        EXPECT_TRUE(QDir().mkpath(QString::fromStdString(scratch / "photos")));
        int n = 0;
        for (const char* name : {"north", "south"}) {
            const std::shared_ptr<CameraBase> camera = chunk->addCamera();
            camera->setSensor(sensor);
            camera->setLabel(name);
            const std::string path = scratch / ("photos/" + std::string(name) + ".png");
            QImage picture(8, 6, QImage::Format_RGB888);
            picture.fill(Qt::darkCyan);
            EXPECT_TRUE(picture.save(QString::fromStdString(path)));
            auto photo = Photo::create();
            EXPECT_TRUE(photo->open(path, 0));
            frame->cameras().back()->setPhoto(photo, 0);
            CameraReference r;
            ++n;
            r.location = {16.25 + n, 48.125, 200.5 + n};
            r.hasLocation = true;
            r.enabled = true;
            camera->setReference(r);
        }
        return settled();
    }

    // The Reference pane's toolbar button Export, clicked.
    void exportReference() {
        ReferencePane* pane = window->referencePane();
        testing::clickToolbar(*pane->toolbar(), pane->exportAction());
    }
};

// Delimited text, as the filter preselected: the "Export CSV" dialog comes up with its defaults
// (cameras, tab, the source values always, orientation, errors and estimated values, no
// accuracy, 6 places); what a person picks there (comma, accuracy on, orientation off, 3 places)
// is what the file holds, read back by Python's csv module. The next export comes up with the
// delimiter and the columns as left, the items and the places as at first.
TEST_F(ReferenceExportTest, DelimitedTextIsWrittenAsTheExportCsvDialogSays) {
    referencedChunk();
    QSettings().setValue("folders/default", QString::fromStdString(out));
    struct Shown {
        bool cameras = false, tab = false, comma = false, source = false, sourceLocked = false;
        bool rotation = false, accuracy = true, errors = false, estimated = false;
        QString precision;
    } first, second;
    const auto look = [](QDialog& d, Shown& s) {
        s.cameras = d.findChild<QRadioButton*>("radioCameras")->isChecked();
        s.tab = d.findChild<QRadioButton*>("radioSeparatorTab")->isChecked();
        s.comma = d.findChild<QRadioButton*>("radioSeparatorComma")->isChecked();
        s.source = d.findChild<QCheckBox*>("checkExportSource")->isChecked();
        s.sourceLocked = !d.findChild<QCheckBox*>("checkExportSource")->isEnabled();
        s.rotation = d.findChild<QCheckBox*>("checkExportRotation")->isChecked();
        s.accuracy = d.findChild<QCheckBox*>("checkExportAccuracy")->isChecked();
        s.errors = d.findChild<QCheckBox*>("checkExportErrors")->isChecked();
        s.estimated = d.findChild<QCheckBox*>("checkExportEstimated")->isChecked();
        s.precision = d.findChild<QLineEdit*>("editPrecision")->text();
    };
    int round = 0;
    WhenShown csv(OfClass{"orb::ExportCSVDialog"}, [&](QDialog& d) {
        EXPECT_EQ(d.windowTitle(), "Export CSV");
        if (round++ == 0) {
            look(d, first);
            click(d, "radioSeparatorComma");
            click(d, "checkExportAccuracy");
            click(d, "checkExportRotation");
            click(d, "radioMarkers");  // orientation is for cameras only: greyed, kept
            EXPECT_FALSE(d.findChild<QCheckBox*>("checkExportRotation")->isEnabled());
            click(d, "radioCameras");
            typeInto(d, "editPrecision", "3");
            press(d, QDialogButtonBox::Ok);
        } else {
            look(d, second);
            press(d, QDialogButtonBox::Cancel);
        }
    });
    const std::string path = out + "/reference.txt";
    files->answer(path);
    exportReference();
    EXPECT_EQ(csv.seen, 1);
    EXPECT_TRUE(takeBoxes().empty());
    EXPECT_TRUE(first.cameras && first.tab && first.source && first.sourceLocked);
    EXPECT_TRUE(first.rotation && first.errors && first.estimated);
    EXPECT_FALSE(first.accuracy);
    EXPECT_EQ(first.precision, "6");
    ASSERT_EQ(files->asked.size(), 1u);
    expectFirstAsked(kReferenceFilters);
    EXPECT_EQ(files->asked[0].preselected, "Character-separated values (*.txt)");
    const std::string rows = csvRows(path, ",");
    // Source values in 3 places, then the accuracy; no yaw, pitch and roll.
    EXPECT_EQ(rows.rfind("north.png|17.250|48.125|201.500|", 0), 0u) << rows;
    EXPECT_NE(rows.find("\nsouth.png|18.250|48.125|202.500|"), std::string::npos) << rows;
    const std::string header = rows.substr(rows.find("#Label"));
    for (const char* column : {"Accuracy", "X_error", "X_est"}) {
        EXPECT_NE(header.find(column), std::string::npos) << column << " in " << header;
    }
    EXPECT_EQ(header.find("Yaw"), std::string::npos) << header;
    // Every row has the header's fields.
    const std::string firstRow = rows.substr(0, rows.find('\n'));
    EXPECT_EQ(std::count(firstRow.begin(), firstRow.end(), '|'),
              std::count(header.begin(), header.end(), '|'))
        << rows;
    EXPECT_EQ(QSettings().value("main/csv/export_separator").toString(), ",");
    EXPECT_FALSE(window->documentModified());

    // The dialog cancelled the second time: nothing written, nothing said.
    const std::string written = readBytes(path);
    files->answer(out + "/again.txt");
    exportReference();
    EXPECT_EQ(csv.seen, 2);
    EXPECT_TRUE(takeBoxes().empty());
    EXPECT_TRUE(second.cameras && second.comma);
    EXPECT_FALSE(second.rotation);
    EXPECT_TRUE(second.accuracy);
    EXPECT_EQ(second.precision, "6");
    EXPECT_EQ(listing(out), "reference.txt\n");
    EXPECT_EQ(readBytes(path), written);
    EXPECT_FALSE(window->documentModified());
}

// References in degrees that state a fine accuracy keep it: cameras measured to 2 cm at 48 degrees
// north open the dialog on 9 places (a unit in the last of them a hundredth of 2 cm at most),
// which the file's longitudes and latitudes then have; a precision typed is what the file has.
TEST_F(ReferenceExportTest, AccurateReferencesInDegreesKeepTheirDigits) {
    const std::shared_ptr<Chunk> chunk = referencedChunk();
    for (const std::shared_ptr<CameraBase>& camera : chunk->cameras()) {
        CameraReference r = camera->reference();
        r.accuracy = {0.02, 0.02, 0.05};
        r.hasAccuracy = true;
        camera->setReference(r);
    }
    unmodified();
    QString offered;
    const char* typed = nullptr;
    WhenShown csv(OfClass{"orb::ExportCSVDialog"}, [&](QDialog& d) {
        offered = d.findChild<QLineEdit*>("editPrecision")->text();
        if (typed != nullptr) {
            typeInto(d, "editPrecision", typed);
        }
        press(d, QDialogButtonBox::Ok);
    });
    struct Case {
        const char* typed;
        const char* row;
    };
    for (const Case& c : {Case{nullptr, "north.png\t17.250000000\t48.125000000\t201.500000000\t"},
                          Case{"4", "north.png\t17.2500\t48.1250\t201.5000\t"}}) {
        SCOPED_TRACE(c.typed != nullptr ? c.typed : "as offered");
        typed = c.typed;
        const std::string path = out + (c.typed ? "/typed.txt" : "/offered.txt");
        files->answer(path);
        exportReference();
        EXPECT_TRUE(takeBoxes().empty());
        EXPECT_EQ(offered, "9");
        const std::string text = readBytes(path);
        EXPECT_NE(text.find(c.row), std::string::npos) << text;
    }
}

// A name typed with ".xml" while the text filter is preselected is our reference XML (the typed
// extension chooses its filter; no CSV dialog), which xmllint reads; the telemetry filter left
// chosen writes the telemetry, one line per camera.
TEST_F(ReferenceExportTest, XmlAndTelemetryAreWrittenByTheFilterChosen) {
    if (!haveTool("xmllint")) {
        GTEST_SKIP() << "xmllint (Debian libxml2-utils) is not installed";
    }
    referencedChunk();
    WhenShown csv(OfClass{"orb::ExportCSVDialog"},
                  [](QDialog& d) { press(d, QDialogButtonBox::Ok); });
    files->answer(out + "/reference.xml");
    exportReference();
    EXPECT_TRUE(takeBoxes().empty());
    const ToolRun xml =
        runTool("xmllint --xpath 'count(//camera)' " + quoted(out + "/reference.xml"));
    EXPECT_EQ(xml.status, 0) << xml.output;
    EXPECT_EQ(xml.output, "2\n");

    files->filterLeft = "TopoAxis telemetry (*.tel)";
    files->answer(out + "/flight.tel");
    exportReference();
    EXPECT_TRUE(takeBoxes().empty());
    EXPECT_EQ(csv.seen, 0);
    // Tab-separated: the name (the photo's up to its first "."), the time, longitude, latitude
    // and height, read back by Python's csv module.
    const ToolRun tel = runTool(
        "python3 -c \"import csv, sys\n"
        "lines = [l for l in open(sys.argv[1]) if not l.startswith(('#', "
        "'version'))]\n"
        "for r in csv.reader(lines, delimiter='\\t'):\n"
        "    print(r[0], *[float(v) for v in r[2:5]])\" " +
        quoted(out + "/flight.tel"));
    EXPECT_EQ(tel.status, 0) << tel.output;
    EXPECT_EQ(tel.output, "north 17.25 48.125 201.5\nsouth 18.25 48.125 202.5\n")
        << readBytes(out + "/flight.tel");
    EXPECT_FALSE(window->documentModified());
}

// A cancelled file dialog, a photo of the project as the target (refused before anything is
// asked or written), a folder that does not exist and a chunk in local coordinates for the
// telemetry ("Can't export reference data") leave the folder and the project as they were.
TEST_F(ReferenceExportTest, RefusalsAndFailuresWriteNothing) {
    const std::shared_ptr<Chunk> chunk = referencedChunk();
    const std::string photo = scratch / "photos/north.png";
    const std::string before = readBytes(photo);
    int dialogs = 0;
    WhenShown csv(OfClass{"orb::ExportCSVDialog"}, [&](QDialog& d) {
        ++dialogs;
        press(d, QDialogButtonBox::Ok);
    });
    const std::string cant = "Can't export reference data";
    expectRefused([&] { exportReference(); }, [&] { return takeBoxes(); },
                  {{"cancelled", "", ""},
                   {"a photo", photo, "\"" + photo + "\" would write over the photo"},
                   {"no such folder", out + "/missing/reference.txt", cant}});
    EXPECT_EQ(dialogs, 1);  // the missing folder's; the photo was refused before
    EXPECT_EQ(readBytes(photo), before);

    chunk->setCrs(CoordinateSystem("LOCAL"));
    unmodified();
    files->filterLeft = "TopoAxis telemetry (*.tel)";
    expectRefused([&] { exportReference(); }, [&] { return takeBoxes(); },
                  {{"local coordinates", out + "/flight.tel", cant}});
}

// --- The calibration dialog ---

// Tools > Camera Calibration, Save on the Initial tab: our calibration XML in the folder
// remembered for exports (xmllint reads it, our reader gives the lens back), a foreign format by
// its filter; the dialog cancelled afterwards leaves the project unmodified. A cancel, a folder
// that does not exist ("Can't save calibration") and the project's own file write nothing.
TEST_F(SaveRoadsTest, CalibrationSaveWritesTheFormatOfTheFilterChosen) {
    if (!haveTool("xmllint")) {
        GTEST_SKIP() << "xmllint (Debian libxml2-utils) is not installed";
    }
    fillAlignedChunk(document()->addChunk(), false, false);
    const std::shared_ptr<Chunk> chunk = settled();
    Calibration lens;
    lens.type = Calibration::frame;
    lens.width = lens.height = 100;
    lens.f = 123.5;
    lens.k1 = -0.02;
    chunk->sensors().front()->setUserCalibration(lens, 0);
    unmodified();
    QSettings().setValue("folders/export", QString::fromStdString(out));
    WarningCatcher dialogBoxes;
    WhenShown calibration(OfClass{"orb::CalibrationDialog"}, [](QDialog& d) {
        click(d, "buttonInitialExport");
        press(d, QDialogButtonBox::Cancel);
    });
    const auto save = [&] { clickMenu("menuTools", "Camera Calibration..."); };
    const std::string project = projectFile();
    expectRefused(save, [&] { return dialogBoxes.take(); },
                  {{"cancelled", "", ""},
                   {"no such folder", out + "/missing/lens.xml", "Can't save calibration"},
                   overTheProject(project)});
    EXPECT_EQ(readBytes(project), "<document/>");
    expectFirstAsked(calibrationFileFilters().join(";;"));
    EXPECT_EQ(files->asked[0].preselected, "Kestrin Camera Calibration (*.xml)");

    files->answer(out + "/lens.xml");
    save();
    EXPECT_TRUE(dialogBoxes.take().empty());
    const ToolRun xml = runTool("xmllint --xpath 'string(//f)' " + quoted(out + "/lens.xml"));
    EXPECT_EQ(xml.status, 0) << xml.output;
    EXPECT_EQ(xml.output, "123.5\n");
    Calibration back;
    ASSERT_TRUE(loadCalibrationXml(out + "/lens.xml", back));
    EXPECT_EQ(back.k1, -0.02);

    // Four formats share "*.txt": the filter left chosen decides.
    files->filterLeft = "USGS Camera Calibration (*.txt)";
    files->answer(out + "/lens.txt");
    save();
    EXPECT_TRUE(dialogBoxes.take().empty());
    const ToolRun usgs = runTool(
        "python3 -c \"import sys\n"
        "t = dict(l.split(': ', 1) for l in open(sys.argv[1]).read()"
        ".splitlines() if ': ' in l)\n"
        "print(t['Width'], t['Height'], 'K1' in t, 'PW' in t)\" " +
        quoted(out + "/lens.txt"));
    EXPECT_EQ(usgs.status, 0) << usgs.output;
    EXPECT_EQ(usgs.output, "100 100 True True\n") << readBytes(out + "/lens.txt");
    EXPECT_EQ(listing(out), "lens.txt\nlens.xml\n");
    EXPECT_FALSE(window->documentModified());
}

// The calibration dialog's group list, "Distortion Plot...", Save under the plot: a PNG in the
// folder remembered for exports that ImageMagick reads, in colour; a name no image writer knows
// says "Can't save image", and the project's own file is refused.
TEST_F(SaveRoadsTest, DistortionPlotSaveWritesAPicture) {
    if (!haveTool("convert")) {
        GTEST_SKIP() << "convert (Debian imagemagick) is not installed";
    }
    fillAlignedChunk(document()->addChunk(), false, false);
    const std::shared_ptr<Sensor> sensor = settled()->sensors().front();
    Calibration lens = sensor->calibration(0);
    lens.k1 = 0.05;  // vectors long enough to be drawn in colour
    sensor->setCalibration(lens, 0);
    unmodified();
    QSettings().setValue("folders/export", QString::fromStdString(out));
    WarningCatcher dialogBoxes;
    WhenShown plot(OfClass{"orb::DistortionPlotDialog"}, [](QDialog& d) {
        auto* distortion = d.findChild<QWidget*>("widgetDistortion");
        ASSERT_NE(distortion, nullptr);
        click(*distortion, "saveButton");
        press(d, QDialogButtonBox::Close);
    });
    WhenShown calibration(OfClass{"orb::CalibrationDialog"}, [](QDialog& d) {
        auto* groups = d.findChild<QListWidget*>();
        ASSERT_NE(groups, nullptr);
        ASSERT_GT(groups->count(), 0);
        pickFromContextMenu(*groups, 0, "actionPlot");
        press(d, QDialogButtonBox::Cancel);
    });
    const auto save = [&] { clickMenu("menuTools", "Camera Calibration..."); };
    const std::string project = projectFile();
    expectRefused(save, [&] { return dialogBoxes.take(); },
                  {{"cancelled", "", ""},
                   {"unknown kind", out + "/plot.xyz", "Can't save image"},
                   overTheProject(project)});
    EXPECT_EQ(readBytes(project), "<document/>");
    expectFirstAsked("JPEG (*.jpg *.jpeg);;PNG (*.png);;TIFF (*.tif *.tiff);;BMP (*.bmp)");

    files->answer(out + "/plot.png");
    save();
    EXPECT_EQ(plot.seen, 4);
    EXPECT_TRUE(dialogBoxes.take().empty());
    // A PNG of the plot's size whose vectors keep their colours: ImageMagick's greatest
    // saturation is well above a grey picture's 0.
    const ToolRun image =
        runTool("convert " + quoted(out + "/plot.png") +
                " -colorspace HSL -channel G -separate +channel -format '%m %[fx:w>100&&h>100] "
                "%[fx:maxima>0.3]' info:");
    EXPECT_EQ(image.status, 0) << image.output;
    EXPECT_EQ(image.output, "PNG 1 1");
    EXPECT_FALSE(window->documentModified());
}

// --- The coordinate system chooser ---

// The chunk's Reference Settings, "More..." of its coordinate system, Save in the chooser: the
// WKT of the system under the cursor, which gdalsrsinfo reads as UTM zone 33N. A cancel writes
// nothing; a folder that does not exist says "Can't save coordinate system", and the project's
// own file is refused.
TEST_F(SaveRoadsTest, CoordinateSystemSaveWritesAProjectionFileGdalReads) {
    if (!haveTool("gdalsrsinfo")) {
        GTEST_SKIP() << "gdalsrsinfo (Debian gdal-bin) is not installed";
    }
    fillAlignedChunk(document()->addChunk(), false, false);
    const std::shared_ptr<Chunk> chunk = settled();
    chunk->setCrs(CoordinateSystem("EPSG::32633"));
    unmodified();
    WarningCatcher dialogBoxes;
    WhenShown chooser(OfClass{"orb::CoordinateSystemDialog"}, [](QDialog& d) {
        auto* tree = d.findChild<QTreeWidget*>();
        ASSERT_NE(tree, nullptr);
        ASSERT_NE(tree->currentItem(), nullptr);
        EXPECT_EQ(tree->currentItem()->text(1), "EPSG::32633");
        click(d, "buttonSave");
        press(d, QDialogButtonBox::Cancel);
    });
    WhenShown settings(OfClass{"orb::ReferenceSettingsDialog"}, [](QDialog& d) {
        auto* combo = d.findChild<QComboBox*>("comboCoordinates");
        ASSERT_NE(combo, nullptr);
        // Down onto "More..." as a person steps through the list.
        combo->setCurrentIndex(combo->findText("More...") - 1);
        QTest::keyClick(combo, Qt::Key_Down);
        press(d, QDialogButtonBox::Cancel);
    });
    const auto save = [&] { chunkEntry("Reference Settings..."); };
    QSettings().setValue("folders/default", QString::fromStdString(out));
    const std::string project = projectFile();
    expectRefused(save, [&] { return dialogBoxes.take(); },
                  {{"cancelled", "", ""},
                   {"no such folder", out + "/missing/utm.prj", "Can't save coordinate system"},
                   overTheProject(project)});
    EXPECT_EQ(readBytes(project), "<document/>");
    expectFirstAsked("Projection files (*.prj);;All Files (*.*)");

    files->answer(out + "/utm.prj");
    save();
    EXPECT_TRUE(dialogBoxes.take().empty());
    const std::string wkt = readBytes(out + "/utm.prj");
    EXPECT_EQ(wkt, chunk->frameBase()->crs().wkt());  // exactly, no line end
    const ToolRun gdal = runTool("gdalsrsinfo -o proj4 " + quoted(out + "/utm.prj"));
    EXPECT_EQ(gdal.status, 0) << gdal.output;
    EXPECT_NE(gdal.output.find("+proj=utm +zone=33"), std::string::npos) << gdal.output;
    EXPECT_EQ(chunk->frameBase()->crs().authority(), "EPSG::32633");
    EXPECT_FALSE(window->documentModified());
}

// --- The other saves of dialogs and panes ---

// The Console pane's Save: the text file filters in the default folder; the log written as
// shown; a folder that does not exist says so, where it used to be dropped in silence, and the
// project's own file is refused.
TEST_F(SaveRoadsTest, ConsoleSaveWritesTheLogOrSaysWhyNot) {
    fillAlignedChunk(document()->addChunk(), false, false);
    settled();
    ConsolePane* console = window->consolePane();
    logOut() << "line for the saved log" << std::endl;
    drainEvents();
    QSettings().setValue("folders/default", QString::fromStdString(out));
    const auto save = [&] {
        testing::clickToolbar(*console->findChild<QToolBar*>(), console->saveAction());
    };
    const std::string project = projectFile();
    expectRefused(save, [&] { return takeBoxes(); },
                  {{"cancelled", "", ""},
                   {"no such folder", out + "/missing/log.txt", "Can't save file: "},
                   overTheProject(project)});
    EXPECT_EQ(readBytes(project), "<document/>");
    expectFirstAsked("Text Files (*.txt);;All Files (*.*)");

    files->answer(out + "/log.txt");
    save();
    EXPECT_TRUE(takeBoxes().empty());
    const ToolRun text = runTool(
        "python3 -c \"import sys\n"
        "print(any(l.endswith('line for the saved log') for l in "
        "open(sys.argv[1], encoding='utf-8').read().splitlines()))\" " +
        quoted(out + "/log.txt"));
    EXPECT_EQ(text.output, "True\n") << readBytes(out + "/log.txt");
}

// The chunk's Raster Calculator, Export Palette on the colour page: a Surfer colour spectrum in
// the folder remembered for exports, its lines as the list shows them; a folder that does not
// exist says "Can't save color palette", and the project's own file is refused.
TEST_F(SaveRoadsTest, RasterCalculatorExportsItsPalette) {
    fillAlignedChunk(document()->addChunk(), false, false);
    settled();
    QSettings().setValue("folders/export", QString::fromStdString(out));
    WarningCatcher dialogBoxes;
    int listed = -1;
    WhenShown calculator(OfClass{"orb::RasterCalculatorDialog"}, [&listed](QDialog& d) {
        auto* colors = d.findChild<QListWidget*>("listColors");
        ASSERT_NE(colors, nullptr);
        d.findChild<QTabWidget*>("tabWidget")->setCurrentWidget(colors->parentWidget());
        listed = colors->count();
        click(d, "buttonColorsExport");
        press(d, QDialogButtonBox::Cancel);
    });
    const auto save = [&] { chunkEntry("Raster Calculator..."); };
    const std::string project = projectFile();
    expectRefused(save, [&] { return dialogBoxes.take(); },
                  {{"cancelled", "", ""},
                   {"no such folder", out + "/missing/colors.clr", "Can't save color palette"},
                   overTheProject(project)});
    EXPECT_EQ(readBytes(project), "<document/>");
    expectFirstAsked("Surfer Color Spectrum (*.clr)");

    files->answer(out + "/colors.clr");
    save();
    EXPECT_TRUE(dialogBoxes.take().empty());
    ASSERT_GT(listed, 0);
    const ToolRun clr = runTool(
        "python3 -c \"import sys\n"
        "lines = open(sys.argv[1]).read().split('\\n')\n"
        "rows = [l.split() for l in lines[1:] if l.strip()]\n"
        "print(lines[0].split()[0], len(rows), all(len(r) == 4 for r in "
        "rows))\" " +
        quoted(out + "/colors.clr"));
    EXPECT_EQ(clr.status, 0) << clr.output;
    EXPECT_EQ(clr.output, "ColorMap " + std::to_string(listed) + " True\n")
        << readBytes(out + "/colors.clr");
}

// Tools > Markers > Print Markers: the sheet options, then the PDF filters in the folder
// remembered for exports; pdfinfo reads the sheets written. The project's own file is refused.
TEST_F(SaveRoadsTest, PrintMarkersWritesTheSheetsAsPdf) {
    if (!haveTool("pdfinfo")) {
        GTEST_SKIP() << "pdfinfo (Debian poppler-utils) is not installed";
    }
    fillAlignedChunk(document()->addChunk(), false, false);
    settled();
    QSettings().setValue("folders/export", QString::fromStdString(out));
    WhenShown options(OfClass{"orb::PrintMarkersDialog"},
                      [](QDialog& d) { press(d, QDialogButtonBox::Ok); });
    const auto print = [&] { clickMenu("menuTools", "menuMarkers", "Print Markers..."); };
    const std::string project = projectFile();
    expectRefused(print, [&] { return takeBoxes(); },
                  {{"cancelled", "", ""}, overTheProject(project)});
    EXPECT_EQ(readBytes(project), "<document/>");
    ASSERT_EQ(files->asked.size(), 2u);
    expectFirstAsked("PDF Documents (*.pdf);;All Files (*.*)");

    files->answer(out + "/targets.pdf");
    print();
    EXPECT_EQ(options.seen, 3);
    EXPECT_TRUE(takeBoxes().empty());
    const ToolRun pdf = runTool("pdfinfo " + quoted(out + "/targets.pdf"));
    EXPECT_EQ(pdf.status, 0) << pdf.output;
    EXPECT_NE(pdf.output.find("Pages:"), std::string::npos) << pdf.output;
}

// Workflow > Batch Process, Save: the batch filter in the folder remembered for exports; the
// jobs file is XML that xmllint reads. The project's own file is refused.
TEST_F(SaveRoadsTest, BatchProcessSavesItsJobs) {
    if (!haveTool("xmllint")) {
        GTEST_SKIP() << "xmllint (Debian libxml2-utils) is not installed";
    }
    fillAlignedChunk(document()->addChunk(), false, false);
    settled();
    QSettings().setValue("folders/export", QString::fromStdString(out));
    WhenShown batch(OfClass{"orb::BatchProcessDialog"}, [](QDialog& d) {
        click(d, "buttonSave");
        press(d, QDialogButtonBox::Cancel);
    });
    const auto save = [&] { clickMenu("menuWorkflow", "&Batch Process..."); };
    WarningCatcher dialogBoxes;
    const std::string project = projectFile();
    expectRefused(save, [&] { return dialogBoxes.take(); },
                  {{"cancelled", "", ""}, overTheProject(project)});
    EXPECT_EQ(readBytes(project), "<document/>");
    ASSERT_EQ(files->asked.size(), 2u);
    EXPECT_EQ(files->asked[0].folder, QString::fromStdString(out));
    EXPECT_EQ(files->asked[0].filter.toStdString().rfind("Kestrin Batch Jobs (*.xml)", 0), 0u);

    files->answer(out + "/jobs.xml");
    save();
    EXPECT_EQ(batch.seen, 3);
    const ToolRun xml = runTool("xmllint --noout " + quoted(out + "/jobs.xml"));
    EXPECT_EQ(xml.status, 0) << xml.output;
}

// The chunk menu's "Save Chunks...", after a click on the chunk's row as a person selects it:
// the selected chunk written where the save dialog says, as a project of its own; the window
// keeps its whole document, and its file. Without a selected chunk the entry is offered off.
TEST_F(SaveRoadsTest, SaveChunksWritesTheSelectedChunksAsAProjectOfTheirOwn) {
    for (const char* label : {"north", "south"}) {
        const std::shared_ptr<Chunk> chunk = document()->addChunk();
        fillAlignedChunk(chunk, false, false);
        chunk->setLabel(label);
    }
    (void)settled();
    QTreeView& tree = *window->workspacePane()->tree();
    const QModelIndex south =
        testing::firstRowOfKind(tree, ItemModelWorkspace::TypeChunk).siblingAtRow(1);
    ASSERT_TRUE(south.isValid());
    const auto saveChunks = [&](bool enabled) {
        QAction* entry = nullptr;
        ASSERT_TRUE(testing::withContextMenu(tree, south, [&](QMenu& menu) {
            entry = testing::menuEntry(menu, {"Save Chunks..."});
            const QStringList texts = testing::menuTexts(menu);
            const qsizetype at = texts.indexOf("Save Chunks...");
            ASSERT_GT(at, 0) << texts.join(",").toStdString();
            EXPECT_EQ(texts[at - 1], "Remove Chunks");
            EXPECT_EQ(texts[at + 1], "-");
        }));
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->isEnabled(), enabled);
        if (enabled) {
            entry->trigger();
            drainEvents();
        }
    };
    ASSERT_TRUE(document()->selectedChunkKeys().empty());
    saveChunks(false);

    QTest::mouseClick(tree.viewport(), Qt::LeftButton, {}, tree.visualRect(south).center());
    drainEvents();
    ASSERT_EQ(document()->selectedChunkKeys().size(), 1u);
    const QString file = window->currentFile();
    files->answer(out + "/south.orx");
    saveChunks(true);
    EXPECT_TRUE(takeBoxes().empty());
    ASSERT_EQ(files->asked.size(), 1u);
    EXPECT_EQ(files->asked[0].kind, "save");
    const auto written = std::make_shared<Workspace>();
    std::string why;
    ASSERT_TRUE(written->openProject(out + "/south.orx", &why)) << why;
    written->load();
    const std::vector<std::shared_ptr<Chunk>> chunks = written->chunks();
    ASSERT_EQ(chunks.size(), 1u);
    EXPECT_EQ(chunks[0]->label(), "south");
    EXPECT_EQ(chunks[0]->cameraCount(), 2u);
    EXPECT_EQ(document()->chunkCount(), 2u);
    EXPECT_EQ(window->currentFile(), file);
}

}  // namespace save_roads_test
}  // namespace orb
