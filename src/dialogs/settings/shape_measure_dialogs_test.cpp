/*
 * Drives the 2D and 3D measurement dialogs against small built scenes and compares what their
 * controls show with results that can be worked out by hand. MeasuredShape and Measured3D put a
 * scene and a dialog together and show the window; the 2D one calls measure first, because the
 * planar window presents results that must already exist. Controls are then found by object name
 * and read back as text. A ShellScope takes the place of the dialog shell: tests set an abort
 * percentage or a chosen file on it and afterwards read the warnings and errors it collected.
 */
#include "dialogs/settings/shape_measure_dialogs.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "dialogs/progress/testing/dialog_steps.h"
#include "dialogs/settings/testing/measure_dem.h"
#include "dialogs/settings/testing/settings_test_support.h"
#include "document/components/shapes.h"
#include "document/model/frame.h"
#include "foundation/testing/test_scratch_directory.h"

// The measurement windows as a person uses them: shown after the measurement, the base plane
// chosen with the keyboard, a level typed, Update and the save button clicked; the fields read
// back as text. The DEM is flat at 10 m in the local metric system, one-metre cells.

namespace orb {
namespace shape_measure_dialogs_test {

using testing::addMeasureShape;
using testing::localMetres;
using testing::makeMeasureDem;
using testing::makeMeasureScene;
using testing::MeasureScene;

// Looks a control up by its object name, so renaming a control in the dialog breaks these tests. A
// missing one is recorded by name and null is returned, because gtest's ASSERT macros cannot be
// used in a function that returns a value.
template <class T>
T* part(QWidget* dialog, const char* name) {
    T* w = dialog->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(w, nullptr) << name;
    return w;
}

// Numbers are compared as the displayed string, so the count of decimals is checked together with
// the value.
QString fieldText(QWidget* dialog, const char* name) {
    return part<QLineEdit>(dialog, name)->text();
}

QStringList headerTexts(QTreeWidget* tree) {
    QStringList texts;
    for (int i = 0; i < tree->columnCount(); ++i) {
        texts << tree->headerItem()->text(i);
    }
    return texts;
}

struct MeasuredShape {
    // The vertices' own z is 0 in the tests that use this, so a height of 10 in the window can
    // only have come from the DEM.
    MeasuredShape(int type, const std::vector<vector3<double>>& vertices, bool withDem = true) {
        std::shared_ptr<Elevation> dem;
        // Without this block dem stays null, which gives a frame with no elevation for the tests
        // of that case.
        if (withDem) {
            dem = makeMeasureDem(folder.path(), {},
                                 [](std::uint64_t, std::uint64_t) { return 10.0f; });
        }
        scene = makeMeasureScene(dem, localMetres());
        // measure reads these three, and the window shows what measure stored, so the order is
        // fixed: set them, measure, then show.
        dialog.frame = scene.frame;
        dialog.shapes = scene.shapes;
        dialog.shape = addMeasureShape(*scene.shapes, type, vertices);
        dialog.measure(ProgressCallback());
        dialog.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    }
    // Members are destroyed in reverse order: the dialog goes first, then the scene, then the
    // folder holding the DEM, and the shell last, so nothing is removed while the dialog may still
    // use it.
    testing::ShellScope shell;
    ScratchDirectory folder;
    MeasureScene scene;
    ShapeMeasureDialog dialog;
};

// A 10 x 10 m square of the DEM (pixel rows 10-20 are y 502 to 492).
const std::vector<vector3<double>> kSquare = {
    {10, 502, 0}, {20, 502, 0}, {20, 492, 0}, {10, 492, 0}};

TEST(ShapeMeasureDialog, PointShowsOneRowAndNoMeasuresOrDemTabs) {
    MeasuredShape m(Shape::Point, {{12.5, 500.5, 0}});
    auto* tree = part<QTreeWidget>(&m.dialog, "treeVertices");
    ASSERT_EQ(tree->topLevelItemCount(), 1);
    EXPECT_EQ(tree->topLevelItem(0)->text(0), "1");
    EXPECT_EQ(tree->topLevelItem(0)->text(1), "12.500");
    // Column 3 is the height sampled from the DEM, not the 0 stored in the vertex.
    EXPECT_EQ(tree->topLevelItem(0)->text(3), "10.000");
    EXPECT_EQ(headerTexts(tree), (QStringList{"Point", "X (m)", "Y (m)", "Z (m)"}));
    for (const char* name : {"editPerimeter", "editArea"}) {
        EXPECT_FALSE(part<QLineEdit>(&m.dialog, name)->isEnabled()) << name;
        EXPECT_TRUE(fieldText(&m.dialog, name).isEmpty()) << name;
    }
    auto* tabs = part<QTabWidget>(&m.dialog, "tabWidget");
    // Tab 1 is the profile and tab 2 the volume; a single point has neither a path nor an inside.
    EXPECT_FALSE(tabs->isTabEnabled(1));
    EXPECT_FALSE(tabs->isTabEnabled(2));
}

TEST(ShapeMeasureDialog, PolylineHasProfileButNoAreaOrVolume) {
    MeasuredShape m(Shape::Polyline, {{10, 502, 0}, {13, 502, 0}, {13, 498, 0}});
    // The legs are 3 m and 4 m long and a polyline is not closed, so the perimeter is 7.
    EXPECT_EQ(fieldText(&m.dialog, "editPerimeter"), "7.000");
    EXPECT_FALSE(part<QLineEdit>(&m.dialog, "editArea")->isEnabled());
    auto* tabs = part<QTabWidget>(&m.dialog, "tabWidget");
    EXPECT_TRUE(tabs->isTabEnabled(1));
    EXPECT_FALSE(tabs->isTabEnabled(2));
    EXPECT_TRUE(part<QToolButton>(&m.dialog, "buttonSaveProfile")->isEnabled());
    EXPECT_EQ(m.dialog.measurement().profile.points.size(), 8u);  // 7 cells of path
}

TEST(ShapeMeasureDialog, WithoutDemHeightsAreEmptyAndDemTabsDisabled) {
    // The planar measures need no DEM: four edges of 10 m give 40, and 10 x 10 gives an area of
    // 100, while the height column and both DEM tabs have nothing to show.
    MeasuredShape m(Shape::Polygon, kSquare, false);
    auto* tree = part<QTreeWidget>(&m.dialog, "treeVertices");
    ASSERT_EQ(tree->topLevelItemCount(), 4);
    EXPECT_TRUE(tree->topLevelItem(2)->text(3).isEmpty());
    EXPECT_EQ(fieldText(&m.dialog, "editPerimeter"), "40.000");
    EXPECT_EQ(fieldText(&m.dialog, "editArea"), "100.000");
    auto* tabs = part<QTabWidget>(&m.dialog, "tabWidget");
    EXPECT_FALSE(tabs->isTabEnabled(1));
    EXPECT_FALSE(tabs->isTabEnabled(2));
}

// Walks the three base planes in the order of the combo box. The level field is disabled for the
// fitted plane, read-only for the mean level, and editable only for the custom level, which is
// also the only choice with an Update button.
TEST(ShapeMeasureDialog, VolumeTabFollowsTheBasePlaneAndTheTypedLevel) {
    MeasuredShape m(Shape::Polygon, kSquare);
    QWidget* d = &m.dialog;
    auto* combo = part<QComboBox>(d, "comboVolumeType");
    auto* level = part<QLineEdit>(d, "editVolumeLevel");
    auto* update = part<QPushButton>(d, "buttonVolumeUpdate");
    part<QTabWidget>(d, "tabWidget")->setCurrentIndex(2);
    ASSERT_EQ(combo->count(), 3);
    EXPECT_EQ(combo->currentText(), "Best fit plane");
    EXPECT_TRUE(level->text().isEmpty());
    EXPECT_FALSE(level->isEnabled());
    EXPECT_FALSE(update->isEnabled());
    // All four corners lie at 10 m, so the fitted plane is flat at 10 and coincides with the DEM.
    EXPECT_EQ(fieldText(d, "editVolumeAbove"), "0.000");

    combo->setFocus();
    QTest::keyClick(combo, Qt::Key_Down);
    EXPECT_EQ(combo->currentText(), "Mean level");
    EXPECT_EQ(level->text(), "10.000");
    EXPECT_TRUE(level->isReadOnly());
    EXPECT_FALSE(update->isEnabled());

    QTest::keyClick(combo, Qt::Key_Down);
    EXPECT_EQ(combo->currentText(), "Custom level");
    EXPECT_EQ(level->text(), "0.000");  // against level 0 right after opening
    // The square holds 100 cells of 1 square metre, each 10 m above level 0, which gives 1000
    // cubic metres.
    EXPECT_EQ(fieldText(d, "editVolumeAbove"), "1000.000");
    EXPECT_EQ(fieldText(d, "editVolumeTotal"), "1000.000");
    EXPECT_FALSE(level->isReadOnly());
    ASSERT_TRUE(update->isEnabled());

    // Text that is no level is refused naming it, and measures nothing: it once measured
    // against level 0 without a word.
    const struct {
        QString typed;
        // Level 4 leaves 6 m over 100 cells, so 600 above. Level 12.5 lies 2.5 m over the DEM, so
        // 250 below, and the total, above minus below, is -250.
        QString above, below, total;
        QString refusal;
    } cases[] = {
        {"4", "600.000", "0.000", "600.000", ""},
        {"12.5", "0.000", "250.000", "-250.000", ""},  // net volume negative
        {"abc", "", "", "", "Level: \"abc\" is not a number."},
        {"", "", "", "", "Level: \"\" is not a number."},
        {"4m", "", "", "", "Level: \"4m\" is not a number."},
        {"nan", "", "", "", "Level: \"nan\" is not a number."},
        {"-1e999", "", "", "", "Level: \"-1e999\" is not a number."},
    };
    // The rows share one dialog and run in order. The refused texts must follow 12.5, because they
    // check that this level is still the one stored.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        // The shell keeps collecting warnings, so each row starts from an empty list.
        m.shell.shell->warnings.clear();
        testing::typeInto(level, c.typed);
        // Typing alone empties the results, so volumes of the old level never stand beside a new
        // one; they return only after a successful Update.
        EXPECT_TRUE(fieldText(d, "editVolumeAbove").isEmpty());
        EXPECT_TRUE(fieldText(d, "editVolumeTotal").isEmpty());
        QTest::mouseClick(update, Qt::LeftButton);
        EXPECT_EQ(fieldText(d, "editVolumeAbove"), c.above);
        EXPECT_EQ(fieldText(d, "editVolumeBelow"), c.below);
        EXPECT_EQ(fieldText(d, "editVolumeTotal"), c.total);
        if (c.refusal.isEmpty()) {
            EXPECT_TRUE(m.shell.shell->warnings.empty());
        } else {
            EXPECT_EQ(m.shell.shell->warnings, std::vector<QString>{c.refusal});
            EXPECT_EQ(m.dialog.measurement().customLevel, 12.5);  // the last level measured
            EXPECT_EQ(level->text(), c.typed);                    // left for the user to mend
        }
    }
}

TEST(ShapeMeasureDialog, FailedVolumeUpdateIsReportedAndKeepsThePreviousResults) {
    MeasuredShape m(Shape::Polygon, kSquare);
    QWidget* d = &m.dialog;
    auto* combo = part<QComboBox>(d, "comboVolumeType");
    combo->setCurrentIndex(2);
    // Set after the fixture has measured, so the first measurement succeeds and only the update is
    // aborted.
    m.shell.shell->abortAtPercent = 0;
    auto* level = part<QLineEdit>(d, "editVolumeLevel");
    testing::typeInto(level, "3");
    QTest::mouseClick(part<QPushButton>(d, "buttonVolumeUpdate"), Qt::LeftButton);
    ASSERT_EQ(m.shell.shell->errors.size(), 1u);
    // Level 3 would have given 700. The 1000 is the volume against level 0 from the first
    // measurement, kept because computeVolumes stores its results only at the end.
    EXPECT_EQ(m.dialog.measurement().above[ShapeMeasurement::kCustomLevel], 1000);
    // The fields were emptied by typing and a failed update does not fill them again.
    EXPECT_TRUE(fieldText(d, "editVolumeAbove").isEmpty());
}

TEST(ShapeMeasureDialog, ProfileSavesThroughTheWriterOfTheExtension) {
    // The line is 30 cells long, which gives 31 samples, one per cell plus the end point.
    MeasuredShape m(Shape::Polyline, {{10, 502, 0}, {40, 502, 0}});
    auto* save = part<QToolButton>(&m.dialog, "buttonSaveProfile");
    part<QTabWidget>(&m.dialog, "tabWidget")->setCurrentIndex(1);
    ScratchDirectory out;
    // A capitalised extension still picks the Shapefile writer.
    const QString shp = QString::fromStdString(out.path()) + "/profile.SHP";
    // Answers the file chooser, so the click on the save button goes through without a window.
    m.shell.shell->chosenFile = shp;
    QTest::mouseClick(save, Qt::LeftButton);
    EXPECT_TRUE(m.shell.shell->warnings.empty());
    ASSERT_TRUE(QFileInfo::exists(shp));
    // GDAL reads what we wrote: one 3D line of the 31 samples at 10 m.
    QProcess ogr;
    ogr.start("ogrinfo", {"-al", shp});
    // The ogrinfo program must be installed: its absence fails the test instead of skipping the
    // check.
    if (!ogr.waitForFinished(20000) || ogr.exitCode() != 0) {
        ADD_FAILURE() << "ogrinfo is needed as the oracle of the profile file";
    } else {
        const QString text = QString::fromUtf8(ogr.readAllStandardOutput());
        EXPECT_TRUE(text.contains("Feature Count: 1")) << text.toStdString();
        // Both spellings are accepted because ogrinfo may print whole numbers with or without a
        // decimal.
        EXPECT_TRUE(text.contains("LINESTRING Z (10.0 502.0 10,") ||
                    text.contains("LINESTRING Z (10 502 10,"))
            << text.toStdString();
    }

    for (const char* name : {"/profile.kml", "/profile.dxf"}) {
        m.shell.shell->chosenFile = QString::fromStdString(out.path()) + name;
        // The loop saves twice but only the KML attempt adds an error; it must not keep the DXF
        // file after it from being written.
        QTest::mouseClick(save, Qt::LeftButton);
    }
    // KML needs a system that reaches WGS 84: the local one cannot, which is reported.
    EXPECT_EQ(m.shell.shell->errors.size(), 1u);
    EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(out.path()) + "/profile.dxf"));

    // An extension without a writer is a warning, not an error, and leaves no file behind.
    m.shell.shell->chosenFile = QString::fromStdString(out.path()) + "/profile.txt";
    QTest::mouseClick(save, Qt::LeftButton);
    ASSERT_EQ(m.shell.shell->warnings.size(), 1u);
    EXPECT_EQ(m.shell.shell->warnings[0], "Can't export shapes");
    EXPECT_FALSE(QFileInfo::exists(m.shell.shell->chosenFile));
}

TEST(ShapeMeasureDialog, AProfileWithoutHeightsStillSavesOrSaysWhy) {
    // Far beside the DEM: every sample lacks a height, the writer gets a line of no vertices.
    MeasuredShape m(Shape::Polyline, {{2000, 502, 0}, {2010, 502, 0}});
    auto* save = part<QToolButton>(&m.dialog, "buttonSaveProfile");
    EXPECT_TRUE(save->isEnabled());
    // The count follows from the length of the path alone, 10 cells and so 11 samples, even though
    // none of them has a height.
    ASSERT_EQ(m.dialog.measurement().profile.points.size(), 11u);
    ScratchDirectory out;
    m.shell.shell->chosenFile = QString::fromStdString(out.path()) + "/empty.dxf";
    part<QTabWidget>(&m.dialog, "tabWidget")->setCurrentIndex(1);
    QTest::mouseClick(save, Qt::LeftButton);
    EXPECT_TRUE(m.shell.shell->errors.empty());
    // Either outcome passes, a written file or a warning; what the test rules out is a save that
    // does nothing and says nothing.
    EXPECT_TRUE(QFileInfo::exists(m.shell.shell->chosenFile) || !m.shell.shell->warnings.empty());
}

TEST(ShapeMeasureDialog, GeographicVerticesShowSixDecimalsAndNoUnitOnLongitude) {
    testing::ShellScope shell;
    CoordinateSystem wgs84;
    ASSERT_TRUE(wgs84.init("EPSG::4326"));
    MeasureScene scene = makeMeasureScene(nullptr, wgs84);
    ShapeMeasureDialog dialog;
    dialog.frame = scene.frame;
    dialog.shapes = scene.shapes;
    dialog.shape = addMeasureShape(*scene.shapes, Shape::Point, {{13.4, 52.5, 30}});
    dialog.measure(ProgressCallback());
    dialog.show();
    auto* tree = part<QTreeWidget>(&dialog, "treeVertices");
    EXPECT_EQ(headerTexts(tree), (QStringList{"Point", "Longitude", "Latitude", "Altitude (m)"}));
    EXPECT_EQ(tree->topLevelItem(0)->text(1), "13.400000");
    // There is no DEM here, so the altitude is empty although the vertex stores 30: this window
    // does not fall back on stored heights.
    EXPECT_TRUE(tree->topLevelItem(0)->text(3).isEmpty());
}

// Covers both ways the opener returns false: an aborted measurement, which is reported, and a
// missing frame, which is not.
TEST(ShapeMeasureDialog, OpenerShowsNothingWhenTheMeasurementFails) {
    testing::ShellScope shell;
    shell.shell->abortAtPercent = 0;
    ScratchDirectory folder;
    MeasureScene scene = makeMeasureScene(
        makeMeasureDem(folder.path(), {}, [](std::uint64_t, std::uint64_t) { return 1.0f; }),
        localMetres());
    auto shape = addMeasureShape(*scene.shapes, Shape::Polygon, kSquare);
    EXPECT_FALSE(openShapeMeasureDialog(nullptr, scene.frame, scene.shapes, shape));
    ASSERT_EQ(shell.shell->errors.size(), 1u);
    EXPECT_EQ(shell.shell->errors[0], "Aborted by user");
    EXPECT_FALSE(openShapeMeasureDialog(nullptr, nullptr, scene.shapes, shape));
    // Still 1 after the second call, so a missing frame is noticed before any progress dialog is
    // started.
    EXPECT_EQ(shell.shell->progressRuns, 1);
}

// The 3D window has no measuring step and needs no DEM; it works from the stored vertices once it
// is shown.
struct Measured3D {
    Measured3D(const CoordinateSystem& crs, int type, const std::vector<vector3<double>>& v,
               bool hasZ = true) {
        scene = makeMeasureScene(nullptr, crs);
        dialog.frame = scene.frame;
        dialog.shapes = scene.shapes;
        dialog.shape = addMeasureShape(*scene.shapes, type, v);
        // Must be set before show, since the window decides from it whether to fill itself.
        dialog.shape->has_z = hasZ;
        dialog.show();
    }
    QString perimeter() { return part<QLineEdit>(&dialog, "editPerimeter")->text(); }
    testing::ShellScope shell;
    MeasureScene scene;
    ShapeMeasureDialog3D dialog;
};

// The vector (2, 3, 6) has length 7, from the root of 4 + 9 + 36. The polygon goes there and back
// for 14, the polyline adds 1 m of height for 8, and the triangle is 3 + 4 + 5 = 12.
TEST(ShapeMeasureDialog3D, OutlineLengthsIn3D) {
    const struct {
        int type;
        std::vector<vector3<double>> vertices;
        QString perimeter;
        bool enabled;
    } cases[] = {
        {Shape::Point, {{1, 2, 3}}, "", false},
        {Shape::Polygon, {{0, 0, 0}, {2, 3, 6}}, "14.000", true},             // A to B and back
        {Shape::Polyline, {{0, 0, 0}, {2, 3, 6}, {2, 3, 7}}, "8.000", true},  // never closed
        {Shape::Polygon, {{0, 0, 0}, {3, 0, 0}, {3, 0, 4}}, "12.000", true},
        {Shape::Polyline, {{5, 5, 5}, {5, 5, 5}}, "", false},  // all at one place
    };
    for (const auto& c : cases) {
        Measured3D m(localMetres(), c.type, c.vertices);
        EXPECT_EQ(m.perimeter(), c.perimeter) << c.vertices.size();
        // A length of zero is treated as no perimeter: the field is empty and disabled, for a
        // point as well as for coincident vertices.
        EXPECT_EQ(part<QLineEdit>(&m.dialog, "editPerimeter")->isEnabled(), c.enabled);
        auto* tree = part<QTreeWidget>(&m.dialog, "treeVertices");
        ASSERT_EQ(tree->topLevelItemCount(), int(c.vertices.size()));
        EXPECT_EQ(tree->topLevelItem(0)->text(3), QString::number(c.vertices[0].z, 'f', 3));
    }
}

TEST(ShapeMeasureDialog3D, GeographicChordAndEmptyWindowWithoutHeights) {
    CoordinateSystem wgs84;
    ASSERT_TRUE(wgs84.init("EPSG::4326"));
    // One degree along the equator is the chord 2 a sin(0.5 deg) = 111318.845 m.
    Measured3D geo(wgs84, Shape::Polyline, {{0, 0, 0}, {1, 0, 0}});
    // The arc along the equator would be about 111319.491 m, some 0.65 m more, so three decimals
    // tell a chord from an arc.
    EXPECT_EQ(geo.perimeter(), QString::number(2 * 6378137.0 * std::sin(0.5 * M_PI / 180), 'f', 3));
    auto* tree = part<QTreeWidget>(&geo.dialog, "treeVertices");
    EXPECT_EQ(headerTexts(tree), (QStringList{"Point", "Longitude", "Latitude", "Altitude (m)"}));
    EXPECT_EQ(tree->topLevelItem(1)->text(1), "1.000000");

    Measured3D flat(localMetres(), Shape::Polyline, {{0, 0, 0}, {1, 0, 0}}, false);
    auto* empty = part<QTreeWidget>(&flat.dialog, "treeVertices");
    EXPECT_EQ(empty->topLevelItemCount(), 0);
    // A QTreeWidget whose header was never set shows the label 1, so this proves that the columns
    // were left untouched.
    EXPECT_EQ(empty->headerItem()->text(0), "1");
    EXPECT_TRUE(flat.perimeter().isEmpty());
    // Still enabled because an unfilled window leaves the field as it was built, unlike a shape of
    // zero length, which disables it.
    EXPECT_TRUE(part<QLineEdit>(&flat.dialog, "editPerimeter")->isEnabled());
}

TEST(ShapeMeasureDialog3D, SouthOrientedAndKrovakSystemsListWestingAndSouthing) {
    const struct {
        const char* code;
        QString first;
    } cases[] = {
        {"EPSG::32633", "Easting (m)"},
        {"EPSG::2046", "Westing (m)"},  // Hartebeesthoek94 / Lo15, south oriented
        {"EPSG::2065", "Westing (m)"},  // S-JTSK (Ferro) / Krovak
    };
    for (const auto& c : cases) {
        CoordinateSystem crs;
        if (!crs.init(c.code)) {
            // Records the missing system and moves on, so the remaining codes are still tested.
            ADD_FAILURE() << c.code << " is not in the system tables";
            continue;
        }
        // The position means nothing in these systems; only the column headers are read.
        Measured3D m(crs, Shape::Point, {{1, 2, 3}});
        const QStringList headers = headerTexts(part<QTreeWidget>(&m.dialog, "treeVertices"));
        ASSERT_EQ(headers.size(), 4);
        EXPECT_EQ(headers[1], c.first) << c.code;
        EXPECT_EQ(headers[3], "Altitude (m)") << c.code;
    }
}

}  // namespace shape_measure_dialogs_test
}  // namespace orb
