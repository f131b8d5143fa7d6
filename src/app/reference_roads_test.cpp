// Camera references written to a file and read back into a fresh chunk on the program's own
// roads: the Reference pane's Export and Import in the real main window (only the operating
// system's file dialog replaced; the "Export CSV" and "Import CSV" dialogs answered as a person
// does), and a script's saveReference and loadReference run by the built program. A GPS position
// without an altitude comes back as one, not as a measured altitude of 0, beside positions with
// one, with its longitude and latitude as written and what else the format carries; a phone's
// sheet without an altitude column imports through the pane as such positions, or says why not.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QImage>
#include <QMessageBox>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QTest>
#include <QTreeView>
#include <QTreeWidget>

#include <memory>
#include <string>
#include <vector>

#include "app/main_window.h"
#include "app/registrations.h"
#include "app/testing/file_dialog_answers.h"
#include "app/testing/program_runner.h"
#include "app/testing/tool_runs.h"
#include "app/testing/window_fixture.h"
#include "crs/coordinate_system.h"
#include "dialogs/import/import_csv_dialog.h"
#include "dialogs/progress/coordinate_system_combo_box.h"
#include "dialogs/progress/testing/dialog_steps.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/marker.h"
#include "document/model/photo.h"
#include "document/model/sensor.h"
#include "formats/cameras/testing/proj_tools.h"
#include "formats/cameras/testing/reference_survey.h"
#include "foundation/progress.h"
#include "foundation/testing/test_scratch_directory.h"
#include "gui/panes/reference_pane.h"
#include "project/loading/workspace.h"

namespace orb {
namespace reference_roads_test {

using testing::OfClass;
using testing::press;
using testing::WhenShown;

using testing::CarriedParts;
using testing::kSurveyCameras;
using testing::referenceDifference;

// The photo names of the cameras, the chunks' camera labels too.
std::string photoName(int i) {
    return "IMG_000" + std::to_string(i) + ".png";
}

// Cameras IMG_000<i>.png of an 8 x 6 sensor over photos in `folder` (drawn by Qt when `draw`),
// in WGS 84 and without references.
void addCameras(Chunk& chunk, const std::string& folder, bool draw) {
    const std::shared_ptr<Frame> frame =
        chunk.currentFrame() ? chunk.currentFrame() : chunk.addFrame();
    const std::shared_ptr<Sensor> sensor = chunk.addSensor();
    sensor->setSize(8, 6, 0);
    chunk.setCrs(CoordinateSystem("EPSG::4326"));
    for (int i = 0; i < kSurveyCameras; ++i) {
        const std::shared_ptr<CameraBase> camera = chunk.addCamera();
        camera->setSensor(sensor);
        camera->setLabel(photoName(i));
        const std::string path = folder + "/" + photoName(i);
        if (draw) {
            QImage picture(8, 6, QImage::Format_RGB888);
            picture.fill(Qt::darkCyan);
            EXPECT_TRUE(picture.save(QString::fromStdString(path)));
        }
        auto photo = Photo::create();
        photo->setPath(path);
        frame->cameraByKey(camera->key)->setPhoto(photo, 0);
    }
}

class ReferenceRoadsTest : public testing::FileDialogFixture {
  protected:
    ReferenceRoadsTest() : FileDialogFixture({"save", "open"}) {}

    // The chunk the Reference pane works on, made active as the workspace's double-click does.
    void activate(const std::shared_ptr<Chunk>& chunk) {
        document()->setActiveChunk(chunk);
        testing::drainEvents();
        window->onUpdateUI();
    }
    void clickPane(QAction* action) {
        ReferencePane* pane = window->referencePane();
        testing::clickToolbar(*pane->toolbar(), action);
    }

    ScratchDirectory scratch;
};

// Delimited text (with its accuracies), our reference XML and TopoAxis telemetry, each exported
// from the surveyed chunk and imported into a fresh one through the pane's toolbar: every
// position without an altitude comes back without one (its Z cell empty in the table), the
// others with theirs.
TEST_F(ReferenceRoadsTest, ThePanesExportAndImportKeepPositionsWithoutAnAltitude) {
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(scratch / "photos")));
    const std::shared_ptr<Chunk> surveyed = document()->addChunk();
    addCameras(*surveyed, scratch / "photos", true);
    testing::setSurveyReferences(*surveyed);
    const std::shared_ptr<Chunk> fresh = document()->addChunk();
    addCameras(*fresh, scratch / "photos", false);
    settled();
    WhenShown exportCsv(OfClass{"orb::ExportCSVDialog"}, [](QDialog& d) {
        testing::click(d, "checkExportAccuracy");
        press(d, QDialogButtonBox::Ok);
    });
    WhenShown importCsv(OfClass{"orb::ImportCSVDialog"}, [](QDialog& d) {
        auto& dialog = dynamic_cast<ImportCSVDialog&>(d);
        if (!dialog.checkImportAccuracy->isChecked()) {
            QTest::mouseClick(dialog.checkImportAccuracy, Qt::LeftButton);
        }
        press(d, QDialogButtonBox::Ok);
    });
    struct Case {
        const char* name;
        const char* exportFilter;  // empty: the preselected one
        const char* importFilter;
        CarriedParts carried;
    };
    const Case cases[] = {
        {"reference.txt", "", "", {false, true, true}},
        {"reference.xml", "Kestrin XML (*.xml)", "Kestrin XML (*.xml)", {true, true, true}},
        {"reference.tel", "TopoAxis telemetry (*.tel)", "TopoAxis telemetry (*.tel)", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = scratch / c.name;
        for (int i = 0; i < kSurveyCameras; ++i) {
            fresh->cameraAt(i)->setReference(CameraReference());
        }
        activate(surveyed);
        files->filterLeft = c.exportFilter;
        files->answer(file);
        clickPane(window->referencePane()->exportAction());
        EXPECT_TRUE(takeBoxes().empty());

        activate(fresh);
        files->filterLeft = c.importFilter;
        files->answer(file);
        clickPane(window->referencePane()->importAction());
        EXPECT_TRUE(takeBoxes().empty());
        EXPECT_EQ(referenceDifference(*surveyed, *fresh, c.carried), "")
            << testing::readBytes(file);
        // The table shows the altitudes that came back, and none where there is none.
        const QAbstractItemModel& table = *window->referencePane()->camerasView()->model();
        for (int row = 0; row < 4; ++row) {
            EXPECT_EQ(table.index(row, 3).data().toString().isEmpty(),
                      !surveyed->cameraAt(row)->reference().hasAltitude)
                << photoName(row) << ": " << table.index(row, 3).data().toString().toStdString();
        }
    }
    EXPECT_EQ(exportCsv.seen, 1);
    EXPECT_EQ(importCsv.seen, 1);
}

// A phone's sheet: "label;longitude;latitude" rows, for the cameras' photos (`named`) or for
// photos of other names.
std::string phoneSheet(bool named) {
    std::string text;
    for (int i = 0; i < kSurveyCameras; ++i) {
        text += (named ? photoName(i) : "DSC_" + std::to_string(i) + ".jpg") + ";" +
                std::to_string(8.5 + 0.125 * i) + ";47.25\n";
    }
    return text;
}

// What a person gives the "Import CSV" dialog for a phone's sheet: semicolons, no orientation
// and, when `noAltitude`, the Z column stepped down with the keyboard past column 1 to "None".
// What the preview heads its columns with then, and what OK said (empty: it accepted).
struct SheetDescribed {
    QStringList preview;
    QString refusal;
};
SheetDescribed describePhoneSheet(ImportCSVDialog& dialog, bool noAltitude) {
    QTest::mouseClick(dialog.radioDelimiterSemicolon, Qt::LeftButton);
    if (dialog.checkImportRotation->isChecked()) {
        QTest::mouseClick(dialog.checkImportRotation, Qt::LeftButton);
    }
    if (noAltitude) {
        dialog.spinColumnZ->setFocus();
        for (int step = 0; step < 99 && dialog.spinColumnZ->text() != "None"; ++step) {
            const int before = dialog.spinColumnZ->value();
            QTest::keyClick(dialog.spinColumnZ, Qt::Key_Down);
            if (dialog.spinColumnZ->value() == before) {
                break;  // at its lowest
            }
        }
    }
    SheetDescribed described;
    const QTreeWidgetItem* header = dialog.treePreview->headerItem();
    for (int column = 0; column < dialog.treePreview->columnCount(); ++column) {
        described.preview << header->text(column);
    }
    described.refusal = testing::pressOk(dialog);
    return described;
}

// A phone's sheet of label, longitude and latitude, imported through the pane's toolbar with the
// dialog's Z column set to None: every camera has its position without an altitude (its Z cell
// empty), and the next opening of the dialog comes back on None and reads the sheet again so.
TEST_F(ReferenceRoadsTest, ThePanesImportReadsASheetWithoutAltitudesWithNoZColumn) {
    const std::shared_ptr<Chunk> chunk = document()->addChunk();
    addCameras(*chunk, scratch / "photos", false);
    settled();
    activate(chunk);
    const std::string sheet = scratch.write("phone.csv", phoneSheet(true));
    const auto expectPositionsWithoutAltitudes = [&] {
        const QAbstractItemModel& table = *window->referencePane()->camerasView()->model();
        for (int i = 0; i < kSurveyCameras; ++i) {
            SCOPED_TRACE(photoName(i));
            const CameraReference r = chunk->cameraAt(i)->reference();
            EXPECT_TRUE(r.hasLocation);
            EXPECT_FALSE(r.hasAltitude);
            EXPECT_EQ(r.location.x, 8.5 + 0.125 * i);
            EXPECT_EQ(r.location.y, 47.25);
            EXPECT_EQ(r.location.z, 0);
            EXPECT_EQ(table.index(i, 3).data().toString().toStdString(), "");
        }
    };
    {
        SheetDescribed described;
        WhenShown importCsv(OfClass{"orb::ImportCSVDialog"}, [&described](QDialog& d) {
            described = describePhoneSheet(dynamic_cast<ImportCSVDialog&>(d), true);
        });
        files->answer(sheet);
        clickPane(window->referencePane()->importAction());
        EXPECT_EQ(importCsv.seen, 1);
        EXPECT_EQ(described.refusal.toStdString(), "");
        EXPECT_EQ(described.preview.join('|').toStdString(), "Label|Longitude|Latitude");
        EXPECT_TRUE(takeBoxes().empty());
        expectPositionsWithoutAltitudes();
    }
    for (int i = 0; i < kSurveyCameras; ++i) {
        chunk->cameraAt(i)->setReference(CameraReference());
    }
    QString shownZ;
    WhenShown again(OfClass{"orb::ImportCSVDialog"}, [&shownZ](QDialog& d) {
        shownZ = dynamic_cast<ImportCSVDialog&>(d).spinColumnZ->text();
        press(d, QDialogButtonBox::Ok);
    });
    files->answer(sheet);
    clickPane(window->referencePane()->importAction());
    EXPECT_EQ(again.seen, 1);
    EXPECT_EQ(shownZ.toStdString(), "None");
    EXPECT_TRUE(takeBoxes().empty());
    expectPositionsWithoutAltitudes();
}

// A sheet whose rows locate no camera, read with a Z column its rows lack or with none and rows
// that name other photos, says why in the window and leaves the cameras' references as they were.
TEST_F(ReferenceRoadsTest, ThePanesImportSaysWhyASheetLocatedNothing) {
    const std::shared_ptr<Chunk> chunk = document()->addChunk();
    addCameras(*chunk, scratch / "photos", false);
    settled();
    activate(chunk);
    struct Case {
        const char* named;
        bool ofTheCameras;  // the rows name the cameras' photos
        bool noAltitude;    // the dialog's Z column set to None
        const char* said;   // after "No row of the file located a camera or marker: "
    };
    const Case cases[] = {
        {"the cameras' rows read with the Z column of column 4", true, false,
         "its 5 rows with an x and a y end before the z column (column 4); a sheet without "
         "altitudes is read without a z column"},
        {"other photos' rows read with no Z column", false, true,
         "none of its 5 rows names a camera's photo or a marker of the chunk"},
    };
    CameraReference before;
    before.location = {7.0, 46.0, 512.0};
    before.hasLocation = true;
    before.hasAltitude = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.named);
        for (int i = 0; i < kSurveyCameras; ++i) {
            chunk->cameraAt(i)->setReference(before);
        }
        SheetDescribed described;
        WhenShown importCsv(OfClass{"orb::ImportCSVDialog"}, [&](QDialog& d) {
            described = describePhoneSheet(dynamic_cast<ImportCSVDialog&>(d), c.noAltitude);
        });
        files->answer(scratch.write("phone.csv", phoneSheet(c.ofTheCameras)));
        clickPane(window->referencePane()->importAction());
        EXPECT_EQ(importCsv.seen, 1);
        EXPECT_EQ(described.refusal.toStdString(), "");
        EXPECT_EQ(takeBoxes(),
                  std::vector<std::string>{
                      std::string("No row of the file located a camera or marker: ") + c.said});
        for (int i = 0; i < kSurveyCameras; ++i) {
            const CameraReference r = chunk->cameraAt(i)->reference();
            EXPECT_TRUE(r.hasLocation && r.hasAltitude) << photoName(i);
            EXPECT_EQ(r.location.z, before.location.z) << photoName(i);
            EXPECT_EQ(r.location.x, before.location.x) << photoName(i);
        }
    }
}

// A file that holds nothing to locate, imported through the pane's toolbar into a chunk with
// cameras, says why in the window and leaves the cameras' references as they were: an empty
// sheet (no byte, blank lines), a header alone or with comments, rows without an x or a y (the
// Import CSV dialog taken as it opens), and an empty file of each flight log and XML form. The
// same sheet with one whole row locates that row's camera, and nothing is said.
TEST_F(ReferenceRoadsTest, ThePanesImportSaysWhyAFileHeldNothingToLocate) {
    const std::shared_ptr<Chunk> chunk = document()->addChunk();
    addCameras(*chunk, scratch / "photos", false);
    settled();
    activate(chunk);
    const std::string header = "# Label\tX\tY\tZ\n";
    const std::string noRow =
        "No row of the file located a camera or marker: it holds no "
        "reference row";
    const std::string noRecord =
        "Can't import reference data: no record: no line holds a location of three numbers";
    struct Case {
        const char* filter;  // empty: delimited text, through the Import CSV dialog
        const char* name;
        std::string text;
        std::string said;  // "" for a file that locates IMG_0001.png at 7.5, 45.25, 300
    };
    const Case cases[] = {
        {"", "nothing.txt", "", noRow + ": the file is empty"},
        {"", "nothing.txt", " \n\n\t\n", noRow + ", only 3 lines left blank"},
        {"", "nothing.txt", header, noRow + ", only 1 line of comments or skipped rows"},
        {"", "nothing.txt", header + "# exported\n#\n",
         noRow + ", only 3 lines of comments or skipped rows"},
        {"", "nothing.txt", header + photoName(0) + "\t\t\t\n" + photoName(1) + "\n",
         "No row of the file located a camera or marker: none of its 2 lines holds an x and a y "
         "(columns 2 and 3)"},
        {"", "nothing.txt",
         header + photoName(0) + "\t\t\t\n" + photoName(1) + "\t7.5\t45.25\t300\n", ""},
        {"TopoAxis telemetry (*.tel)", "nothing.tel", "", noRecord},
        {"TopoAxis telemetry (*.tel)", "nothing.tel", "version=1\n", noRecord},
        {"MAVinci CSV (*.csv)", "nothing.csv", "", noRecord},
        {"C-Astral Bramor Log (*.log)", "nothing.log", "",
         "Can't import reference data: no record: no line of 12 or more fields holds a location "
         "of three numbers"},
        {"Kestrin XML (*.xml)", "nothing.xml", "",
         "Can't import reference data: the file is empty"},
        {"Kestrin XML (*.xml)", "nothing.xml", "\n\n",
         "Can't import reference data: the file holds nothing but blanks"},
        {"Kestrin XML (*.xml)", "nothing.xml",
         "<?xml version=\"1.0\"?>\n<reference version=\"1.2.0\"/>\n",
         "Can't import reference data: it holds no camera, marker or scale bar entry, no "
         "coordinate system and no setting"},
    };
    CameraReference before;
    before.location = {7.0, 46.0, 512.0};
    before.hasLocation = true;
    before.hasAltitude = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.filter) + ": " + c.text);
        for (int i = 0; i < kSurveyCameras; ++i) {
            chunk->cameraAt(i)->setReference(before);
        }
        QString refusal;
        WhenShown importCsv(OfClass{"orb::ImportCSVDialog"}, [&](QDialog& d) {
            refusal = testing::pressOk(dynamic_cast<ImportCSVDialog&>(d));
        });
        files->filterLeft = c.filter;
        files->answer(scratch.write(c.name, c.text));
        clickPane(window->referencePane()->importAction());
        EXPECT_EQ(importCsv.seen, std::string(c.filter).empty() ? 1 : 0);
        EXPECT_EQ(refusal.toStdString(), "");
        EXPECT_EQ(takeBoxes(),
                  c.said.empty() ? std::vector<std::string>() : std::vector<std::string>{c.said});
        for (int i = 0; i < kSurveyCameras; ++i) {
            const CameraReference r = chunk->cameraAt(i)->reference();
            const bool located = c.said.empty() && i == 1;
            const vector3<double> expected =
                located ? vector3<double>{7.5, 45.25, 300} : before.location;
            EXPECT_EQ(r.location, expected) << photoName(i);
        }
    }
}

// The cameras' places in UTM 33 (metres), and the rows of a sheet in WGS 84 (degrees).
vector3<double> utmPlace(int i) {
    return {512345.5 + 25.0 * i, 5123456.25 + 10.0 * i, 300.0 + i};
}
vector3<double> lonLatRow(int i) {
    return {15.125 + 0.001 * i, 46.25 + 0.002 * i, 400.0 + i};
}

// A sheet in WGS 84 ("label;longitude;latitude;altitude") imported through the pane's toolbar,
// the Import CSV dialog set to WGS 84 by its combo box, into a chunk whose cameras are in UTM 33:
// the cameras its rows name take them, and every other one and a surveyed marker keep their
// places converted into WGS 84 as PROJ's cs2cs converts them. A sheet naming none, whose rows
// are declined as markers, leaves the chunk in UTM as it was; rows taken as markers bring WGS 84
// with them.
TEST_F(ReferenceRoadsTest, ThePanesImportInWgs84ConvertsTheCamerasItLeavesOut) {
    if (!testing::cs2csAvailable()) {
        GTEST_SKIP() << "cs2cs is missing (apt-get install proj-bin)";
    }
    const std::shared_ptr<Chunk> chunk = document()->addChunk();
    addCameras(*chunk, scratch / "photos", false);
    settled();
    activate(chunk);
    const CoordinateSystem utm("EPSG::32633");
    const CoordinateSystem wgs84("EPSG::4326");
    struct Case {
        const char* what;
        int named;  // the rows name the photos of cameras 0 up to this one, the others none
        QMessageBox::StandardButton markers;  // the answer to "Create new marker?"
        bool converted;
        std::size_t markersAfter;
    };
    const Case cases[] = {
        {"a sheet naming none, declined", 0, QMessageBox::NoToAll, false, 0},
        {"a sheet naming two cameras", 2, QMessageBox::NoToAll, true, 0},
        {"a sheet naming every camera", kSurveyCameras, QMessageBox::NoToAll, true, 0},
        {"a sheet naming none, taken as markers", 0, QMessageBox::YesToAll, true, kSurveyCameras},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        chunk->removeAllMarkers();
        const std::shared_ptr<MarkerBase> gcp = chunk->addMarker();
        gcp->setLabel("GCP");
        MarkerReference surveyed;
        surveyed.location = utmPlace(kSurveyCameras);
        surveyed.hasLocation = true;
        gcp->setReference(surveyed);
        chunk->setCrs(utm);
        for (int i = 0; i < kSurveyCameras; ++i) {
            CameraReference r;
            r.location = utmPlace(i);
            r.hasLocation = true;
            chunk->cameraAt(i)->setReference(r);
        }
        testing::drainEvents();
        std::string sheet;
        for (int i = 0; i < kSurveyCameras; ++i) {
            const vector3<double> p = lonLatRow(i);
            sheet += (i < c.named ? photoName(i) : "STAKE_" + std::to_string(i)) + ";" +
                     std::to_string(p.x) + ";" + std::to_string(p.y) + ";" + std::to_string(p.z) +
                     "\n";
        }
        QString chosen;
        WhenShown importCsv(OfClass{"orb::ImportCSVDialog"}, [&](QDialog& d) {
            auto& dialog = dynamic_cast<ImportCSVDialog&>(d);
            QComboBox* combo = dialog.comboCoordinates;
            QStringList offered;
            for (int i = 0; i < combo->count(); ++i) {
                offered << combo->itemText(i);
            }
            const int at = combo->findText("WGS 84", Qt::MatchStartsWith);
            const int exact =
                static_cast<int>(offered.indexOf(QRegularExpression("^WGS 84( \\(.*\\))?$")));
            ASSERT_GE(exact >= 0 ? exact : at, 0) << offered.join('|').toStdString();
            // Onto it with the keyboard from its neighbour, as a person steps through the list.
            const int target = exact >= 0 ? exact : at;
            combo->setFocus();
            combo->setCurrentIndex(target == 0 ? 1 : target - 1);
            QTest::keyClick(combo, target == 0 ? Qt::Key_Up : Qt::Key_Down);
            chosen = combo->currentText();
            EXPECT_TRUE(dialog.comboCoordinates->coordinateSystem() ==
                        CoordinateSystem("EPSG::4326"))
                << chosen.toStdString();
            EXPECT_EQ(describePhoneSheet(dialog, false).refusal.toStdString(), "");
        });
        boxes.answers = {c.markers};
        files->answer(scratch.write("wgs84.csv", sheet));
        clickPane(window->referencePane()->importAction());
        ASSERT_EQ(importCsv.seen, 1);
        const std::vector<std::string> said = takeBoxes();
        // Only the question whether the first row of no camera makes a marker.
        EXPECT_EQ(said.size(), c.named < kSurveyCameras ? 1u : 0u)
            << (said.empty() ? "" : said.front());
        EXPECT_EQ(chunk->markers().size(), c.markersAfter + 1);
        EXPECT_TRUE(chunk->frameBase()->crs() == (c.converted ? wgs84 : utm))
            << chosen.toStdString() << " -> " << chunk->frameBase()->crs().name();
        // The cameras, then the surveyed marker.
        for (int i = 0; i <= kSurveyCameras; ++i) {
            SCOPED_TRACE(i < kSurveyCameras ? photoName(i) : "GCP");
            const vector3<double> now = i < kSurveyCameras
                                            ? chunk->cameraAt(i)->reference().location
                                            : gcp->reference().location;
            if (!c.converted) {
                EXPECT_EQ(now, utmPlace(i));
            } else if (i < c.named) {
                EXPECT_NEAR(now.x, lonLatRow(i).x, 1e-9);
                EXPECT_NEAR(now.y, lonLatRow(i).y, 1e-9);
                EXPECT_NEAR(now.z, lonLatRow(i).z, 1e-9);
            } else {
                const vector3<double> old = utmPlace(i);
                const auto expected =
                    testing::cs2cs("+proj=utm +zone=33 +datum=WGS84 +no_defs",
                                   "+proj=longlat +datum=WGS84 +no_defs", {old.x, old.y, old.z});
                EXPECT_NEAR(now.x, expected[0], 1e-9);
                EXPECT_NEAR(now.y, expected[1], 1e-9);
                EXPECT_NEAR(now.z, expected[2], 1e-6);
            }
        }
    }
}

// A script saves the surveyed chunk's references as delimited text, reference XML and telemetry
// and loads each into a copy whose references it cleared; the project it saves holds the copies
// as the survey was.
TEST(ReferenceScript, SaveAndLoadReferenceKeepPositionsWithoutAnAltitude) {
    registerProcessingLibraries();  // what the program registers before a project is saved
    ScratchDirectory dir;
    const std::string project = dir / "survey.orx";
    {
        auto document = std::make_shared<Workspace>();
        const std::shared_ptr<Chunk> chunk = document->addChunk();
        addCameras(*chunk, dir / "photos", false);
        testing::setSurveyReferences(*chunk);
        chunk->setLabel("survey");
        ASSERT_TRUE(document->saveAll(project, ProgressCallback()));
    }
    const std::string script = dir.write("round_trip.py", R"(
import Orbisculp, os, sys
folder = sys.argv[1]
doc = Orbisculp.app.document
assert doc.open(os.path.join(folder, "survey.orx"))
survey = doc.chunks[0]
for fmt in ("csv", "xml", "tel"):
    path = os.path.join(folder, "reference." + fmt)
    assert survey.saveReference(path, fmt) is True, fmt
    fresh = survey.copy()
    fresh.label = fmt
    for camera in fresh.cameras:
        camera.reference.location = None
        camera.reference.rotation = None
        camera.reference.accuracy = None
        camera.reference.enabled = True
    assert fresh.loadReference(path, fmt) is True, fmt
assert doc.save()
)");
    const testing::ProgramResult run = testing::runProgram(
        {"--script", script, dir.path()}, dir.path(), testing::privateHomeIn(dir.path()));
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    auto saved = std::make_shared<Workspace>();
    ASSERT_TRUE(saved->openProject(project));
    saved->load();
    const auto chunks = saved->chunks();
    ASSERT_EQ(chunks.size(), 4u);
    // The script's delimited text has the rotations and no accuracies; telemetry neither.
    const CarriedParts carried[] = {{false, false, true}, {true, true, true}, {}};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(chunks[i + 1]->label());
        EXPECT_EQ(referenceDifference(*chunks[0], *chunks[i + 1], carried[i]), "")
            << testing::readBytes(dir / ("reference." + chunks[i + 1]->label()));
    }
}

}  // namespace reference_roads_test
}  // namespace orb
