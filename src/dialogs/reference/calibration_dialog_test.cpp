/*
 * Each test calls ensureApplication, builds a chunk in memory with Fixture and opens a
 * CalibrationDialog on it. The dialog is then driven through widgets found by object name. Where
 * nothing may change, the chunk is written out as text by chunkState before and after, and the two
 * strings are compared; where something must change, single fields or whole calibrations are
 * checked. Handlers for message boxes and modal dialogs are set before the action that opens them,
 * because a modal box holds control until it is closed.
 */
#include "dialogs/reference/calibration_dialog.h"

#include "dialogs/progress/testing/dialog_steps.h"
#include "dialogs/reference/list_sensors.h"
#include "dialogs/reference/testing/reference_test_support.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/photo.h"
#include "document/model/sensor.h"
#include "document/photos/meta_data.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>

// The calibration dialog as a person uses it on a chunk: fields read, terms typed, the type and
// fix switches clicked, then OK or Cancel, and the chunk's sensors compared afterwards.

namespace orb {
namespace calibration_dialog_test {

using testing::ensureApplication;

// Every stored value of a sensor, at full precision.
std::string sensorState(const Sensor& sensor) {
    std::string text = sensor.label() + "|" + std::to_string(sensor.planeCount());
    // Seventeen significant digits tell any two different doubles apart, so a value rounded by a
    // trip through a text field changes the string. Comparing text also makes two NaN values equal
    // and tells 0 from -0, which == on doubles would not do.
    auto number = [&text](double v) {
        char buffer[40];
        std::snprintf(buffer, sizeof buffer, " %.17g", v);
        text += buffer;
    };
    auto calibration = [&](const Calibration& c) {
        text += " T" + std::to_string(c.type) + " " + std::to_string(c.width) + "x" +
                std::to_string(c.height);
        for (double v : {c.f, c.cx, c.cy, c.b1, c.b2, c.k1, c.k2, c.k3, c.k4, c.p1, c.p2, c.p3,
                         c.p4, c.s1, c.s2, c.radiusLimit, c.a1, c.a12}) {
            number(v);
        }
    };
    // One block per plane, so a change on a plane the dialog is not showing is still seen.
    for (int i = 0; i < sensor.planeCount(); ++i) {
        text += "\n" + std::to_string(sensor.width(i)) + "x" + std::to_string(sensor.height(i)) +
                " type " + std::to_string(sensor.type(i)) + " fixed " +
                std::to_string(sensor.isFixed(i));
        number(sensor.focalLength(i));
        number(sensor.pixelSize(i).first);
        number(sensor.pixelSize(i).second);
        // The flag goes in next to the values, so a calibration that is absent is told from one
        // that is present with the same numbers.
        text += " user " + std::to_string(sensor.hasUserCalibration(i));
        calibration(sensor.userCalibration(i));
        text += " adjusted " + std::to_string(sensor.hasCalibration(i));
        calibration(sensor.adjustedCalibration(i));
    }
    return text;
}

// The sensors come first, then one line per camera with the key of its sensor. A merge or split
// thus shows up even if no calibration value changes, and a camera without a sensor reads "none".
// The text follows the order of the chunk's own lists, so a reordering counts as a difference too.
std::string chunkState(const Chunk& chunk) {
    std::string text;
    for (const auto& sensor : chunk.sensors()) {
        text += "sensor " + std::to_string(sensor->key) + ": " + sensorState(*sensor) + "\n";
    }
    for (const auto& camera : chunk.cameras()) {
        text += "camera " + std::to_string(camera->key) + " -> " +
                (camera->sensor() ? std::to_string(camera->sensor()->key) : "none") + "\n";
    }
    return text;
}

// A calibration whose numbers have more digits than the dialog displays: f is 3456.123456789 but
// its field reads "3456.12". If the dialog wrote a field back that nobody typed into, the stored
// value would become 3456.12 and the comparison would fail. Terms not set here keep their
// defaults.
Calibration odd(Calibration::Type type, std::uint64_t w, std::uint64_t h) {
    Calibration c;
    c.type = type;
    c.width = w;
    c.height = h;
    c.f = 3456.123456789;
    c.cx = 1.23456789;
    c.cy = -2.3456789;
    c.b1 = 0.123456789;
    c.k1 = 1.23456789e-3;
    c.k2 = -4.5678912e-5;
    c.p1 = 7.7777777e-6;
    c.s1 = 0.001;  // a term the dialog does not show
    return c;
}

// Holds one chunk and adds sensors to it. With `cameras` 0 the sensor belongs to no camera, which
// keeps it out of the dialog's group list.
struct Fixture {
    std::shared_ptr<Chunk> chunk = Chunk::create();
    std::shared_ptr<Sensor> add(const char* label, Calibration::Type type, int cameras,
                                int planes = 1) {
        auto sensor = chunk->addSensor();
        sensor->setLabel(label);
        // The plane count is set before the loop fills in the planes by index.
        sensor->setPlaneCount(planes);
        for (int p = 0; p < planes; ++p) {
            // Each plane gets its own width, 6000, 6001, 6002, so values mixed up between planes
            // would be noticed.
            sensor->setSize(6000 + p, 4000, p);
            sensor->setType(type, p);
        }
        for (int i = 0; i < cameras; ++i) {
            chunk->addCamera()->setSensor(sensor);
        }
        return sensor;
    }
};

// The object names tie these tests to the dialog's form: findChild returns null when no line edit
// has the name.
QLineEdit* edit(QWidget& dialog, const char* name) {
    return dialog.findChild<QLineEdit*>(name);
}

// A person ticks a box with the space bar once it has the focus.
void toggle(QCheckBox* box) {
    // The key click goes through the box's own input handling and emits clicked as well as
    // toggled; setChecked would emit toggled only.
    box->setFocus();
    QTest::keyClick(box, Qt::Key_Space);
}

// `row` counts the listed groups, not the chunk's sensors, so a sensor without cameras shifts
// nothing.
void showGroup(CalibrationDialog& dialog, int row) {
    dialog.groups()->setCurrentRow(row);
}

// Each sensor is a state that OK could damage by writing the fields back: fixed with both
// calibrations, spherical with a focal length its fields do not show, adjusted only, adjusted of
// another type, unused, and several planes.
TEST(CalibrationDialog, OkWithoutEditsLeavesEverySensorAsItWas) {
    ensureApplication();
    Fixture f;
    auto fixedFrame = f.add("fixed frame", Calibration::frame, 2);
    fixedFrame->setFocalLength(8.8, 0);
    fixedFrame->setPixelSize({0.0024, 0.0025}, 0);
    fixedFrame->setUserCalibration(odd(Calibration::frame, 6000, 4000), 0);
    fixedFrame->setCalibration(odd(Calibration::frame, 6000, 4000), 0);
    fixedFrame->setFixed(true, 0);
    auto spherical = f.add("panorama", Calibration::spherical, 1);
    spherical->setUserCalibration(odd(Calibration::spherical, 6000, 4000), 0);
    spherical->setCalibration(odd(Calibration::spherical, 6000, 4000), 0);
    spherical->setFixed(true, 0);
    spherical->setFocalLength(2.5, 0);
    auto cylindrical = f.add("strip", Calibration::cylindrical, 1);
    cylindrical->setCalibration(odd(Calibration::cylindrical, 6000, 4000), 0);
    auto fisheye = f.add("fisheye", Calibration::fisheye, 1);
    fisheye->setCalibration(odd(Calibration::frame, 6000, 4000), 0);  // of another type
    auto unused = f.add("unused", Calibration::frame, 0);
    unused->setUserCalibration(odd(Calibration::frame, 6000, 4000), 0);
    f.add("three planes", Calibration::frame, 1, 3);
    // The snapshot and the cleared flag come after the setup, so what is checked below is the work
    // of the dialog and not of the fixture.
    const std::string before = chunkState(*f.chunk);
    f.chunk->setModifiedFlag(false);

    CalibrationDialog dialog(f.chunk);
    dialog.show();
    ASSERT_EQ(dialog.groups()->count(), 5);  // the unused sensor is not listed
    for (int row = 0; row < dialog.groups()->count(); ++row) {
        showGroup(dialog, row);  // showing a group changes nothing
    }
    testing::press(dialog, QDialogButtonBox::Ok);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(chunkState(*f.chunk), before);
    EXPECT_FALSE(f.chunk->modifiedFlag());
    // Five groups are listed but six sensors must remain: OK may not drop the one that no camera
    // uses.
    EXPECT_EQ(f.chunk->sensors().size(), 6u);
}

// The same calibration is stored as user and as adjusted, then one term is typed on each tab. A
// value written to the wrong one of the two, or a rounded neighbour, makes a comparison fail.
TEST(CalibrationDialog, TypingOneTermChangesThatTermOnly) {
    ensureApplication();
    Fixture f;
    auto sensor = f.add("frame", Calibration::frame, 1);
    const Calibration stored = odd(Calibration::frame, 6000, 4000);
    sensor->setUserCalibration(stored, 0);
    sensor->setCalibration(stored, 0);
    CalibrationDialog dialog(f.chunk);
    dialog.show();
    // The field shows six significant digits of 3456.123456789.
    EXPECT_EQ(edit(dialog, "editInitialF")->text(), "3456.12");
    EXPECT_FALSE(edit(dialog, "editInitialK2")->isReadOnly());
    testing::typeInto(edit(dialog, "editInitialK2"), "0.5");
    // The adjusted fields are on the second tab, which is brought to the front before typing.
    dialog.findChild<QTabWidget*>("tabWidget")->setCurrentIndex(1);
    testing::typeInto(edit(dialog, "editAdjustedCx"), "-3");
    testing::press(dialog, QDialogButtonBox::Ok);

    // The expected values start from the full stored calibration, so every term that was not typed
    // is compared as well.
    Calibration wantUser = stored;
    wantUser.k2 = 0.5;
    Calibration wantAdjusted = stored;
    wantAdjusted.cx = -3;
    EXPECT_FALSE(calibrationDiffers(sensor->userCalibration(0), wantUser));
    EXPECT_FALSE(calibrationDiffers(sensor->adjustedCalibration(0), wantAdjusted));
    // Exact equality is meant here: f was shown rounded and s1 has no field, and both must come
    // through OK untouched.
    EXPECT_EQ(sensor->userCalibration(0).f, 3456.123456789);
    EXPECT_EQ(sensor->userCalibration(0).s1, 0.001);
}

// Text the field's validator lets through on the way to a number ("1e", "-") is no number: it
// became 0 in the sensor, which OK then kept. Now the sensor keeps its value and OK refuses
// naming the field and the text; Cancel then leaves the chunk as it was.
TEST(CalibrationDialog, TextOnTheWayToANumberIsRefusedNamingTheField) {
    ensureApplication();
    struct Case {
        const char* edit;
        const char* typed;
        std::string refusal;
    };
    // The cases cover plain sensor fields and calibration terms. The expected refusal quotes the
    // text exactly as typed, after the field's label.
    const Case kCases[] = {
        {"editFocalLength", "1e", "Focal length: \"1e\" is not a number."},
        {"editFocalLength", "-", "Focal length: \"-\" is not a number."},
        {"editPixelWidth", "2e-", "Pixel width: \"2e-\" is not a number."},
        {"editInitialK2", "1e", "Initial k2: \"1e\" is not a number."},
        {"editInitialF", "-", "Initial f: \"-\" is not a number."},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.edit) + " = \"" + c.typed + "\"");
        // Every case gets its own chunk and dialog, so text refused in one cannot affect the next.
        Fixture f;
        auto sensor = f.add("8.8 mm", Calibration::frame, 1);
        sensor->setFocalLength(8.8, 0);
        sensor->setPixelSize({0.0024, 0.0024}, 0);
        sensor->setUserCalibration(odd(Calibration::frame, 6000, 4000), 0);
        const std::string before = chunkState(*f.chunk);
        CalibrationDialog dialog(f.chunk);
        dialog.show();
        testing::typeInto(edit(dialog, c.edit), c.typed);
        // If the validator had changed the text, the refusal below would be about something else,
        // so the case stops here.
        ASSERT_EQ(edit(dialog, c.edit)->text().toStdString(), c.typed);  // the validator let it
        QString message;
        testing::answerNextMessageBox(QMessageBox::Ok, &message);
        testing::press(dialog, QDialogButtonBox::Ok);
        EXPECT_EQ(message.toStdString(), c.refusal);
        // The refused OK must leave the dialog open with the person still in it; the Cancel that
        // follows relies on that.
        EXPECT_TRUE(dialog.isVisible());
        testing::press(dialog, QDialogButtonBox::Cancel);
        EXPECT_EQ(chunkState(*f.chunk), before);
    }
}

// With the initial type on Auto the calibration is computed from focal length and pixel size, f
// being focal length divided by pixel height. The test follows that computation as the fields
// change, then stores its result by switching to Precalibrated.
TEST(CalibrationDialog, ShowsAKnownSensorAndRecomputesAsTheLensIsTyped) {
    ensureApplication();
    Fixture f;
    auto sensor = f.add("8.8 mm", Calibration::frame, 1);
    sensor->setFocalLength(8.8, 0);
    sensor->setPixelSize({0.0024, 0.0024}, 0);
    CalibrationDialog dialog(f.chunk);
    dialog.show();
    // A sensor with one plane offers no choice of plane.
    EXPECT_FALSE(dialog.findChild<QComboBox*>("comboPlane")->isVisible());
    EXPECT_EQ(dialog.findChild<QComboBox*>("comboCameraModel")->currentText(), "Frame");
    EXPECT_EQ(dialog.findChild<QComboBox*>("comboInitialType")->currentText(), "Auto");
    EXPECT_EQ(edit(dialog, "editFocalLength")->text(), "8.8");
    EXPECT_EQ(edit(dialog, "editPixelWidth")->text(), "0.0024");
    EXPECT_EQ(edit(dialog, "editInitialF")->text(), "3666.67");  // 8.8 mm / 0.0024 mm
    EXPECT_EQ(edit(dialog, "editInitialB1")->text(), "0");
    // Computed terms can be read but not typed over while the type is Auto.
    EXPECT_TRUE(edit(dialog, "editInitialF")->isReadOnly());
    // No adjusted calibration was set, so its tab cannot be opened.
    EXPECT_FALSE(dialog.findChild<QTabWidget*>("tabWidget")->isTabEnabled(1));

    testing::typeInto(edit(dialog, "editFocalLength"), "12");
    EXPECT_EQ(edit(dialog, "editInitialF")->text(), "5000");
    // Only the height changes, which separates the two axes: f follows the height, 12 / 0.003 =
    // 4000, and b1 takes up the difference to the width's 5000.
    testing::typeInto(edit(dialog, "editPixelHeight"), "0.003");
    EXPECT_EQ(edit(dialog, "editInitialF")->text(), "4000");
    EXPECT_EQ(edit(dialog, "editInitialB1")->text(), "1000");  // 12/0.0024 - 12/0.003

    // Precalibrated takes the computed calibration at full precision and opens the edits.
    dialog.findChild<QComboBox*>("comboInitialType")->setCurrentIndex(1);
    EXPECT_FALSE(edit(dialog, "editInitialF")->isReadOnly());
    testing::press(dialog, QDialogButtonBox::Ok);
    EXPECT_EQ(sensor->focalLength(0), 12);
    EXPECT_EQ(sensor->pixelSize(0), std::make_pair(0.0024, 0.003));
    // The user calibration did not exist before; choosing Precalibrated and pressing OK created
    // it.
    ASSERT_TRUE(sensor->hasUserCalibration(0));
    EXPECT_EQ(sensor->userCalibration(0).f, 4000);
    // The computed calibration carries the image size of the plane, which Fixture set to 6000
    // wide.
    EXPECT_EQ(sensor->userCalibration(0).width, 6000u);
}

// Two kinds of missing value are told apart. With no pixel size at all the fields are empty and
// show a placeholder, while a height of 0 beside a known width is shown as the number 0.
TEST(CalibrationDialog, PlacesholdersForMissingSizesAndAPixelHeightOfZero) {
    ensureApplication();
    Fixture f;
    f.add("nothing known", Calibration::frame, 1);
    auto half = f.add("width only", Calibration::frame, 1);
    half->setPixelSize({0.0045, 0}, 0);
    CalibrationDialog dialog(f.chunk);
    dialog.show();
    EXPECT_TRUE(edit(dialog, "editFocalLength")->text().isEmpty());
    EXPECT_TRUE(edit(dialog, "editPixelWidth")->text().isEmpty());
    EXPECT_EQ(edit(dialog, "editPixelWidth")->placeholderText(), "unknown");
    EXPECT_EQ(edit(dialog, "editFocalLength")->toolTip(),
              "Camera focal length in mm.\nEXIF value: unknown");
    showGroup(dialog, 1);
    EXPECT_EQ(edit(dialog, "editPixelWidth")->text(), "0.0045");
    EXPECT_EQ(edit(dialog, "editPixelHeight")->text(), "0");
}

// Moves from a spherical sensor, whose lens fields are switched off, to a frame sensor with three
// planes, so it also checks that the fields are switched on again.
TEST(CalibrationDialog, SphericalPlaneShowsDisabledFieldsAndPlanesAreChosen) {
    ensureApplication();
    Fixture f;
    f.add("panorama", Calibration::spherical, 1);
    auto multi = f.add("rig", Calibration::frame, 1, 3);
    multi->setFocalLength(4, 1);
    CalibrationDialog dialog(f.chunk);
    dialog.show();
    EXPECT_FALSE(edit(dialog, "editFocalLength")->isEnabled());
    // A single space counts as text, so Qt shows no placeholder in the field.
    EXPECT_EQ(edit(dialog, "editFocalLength")->text(), " ");
    EXPECT_TRUE(edit(dialog, "editInitialF")->text().isEmpty());
    // The fixture never fixed this sensor; the dialog shows a spherical plane as fixed and
    // precalibrated by itself.
    EXPECT_TRUE(dialog.findChild<QCheckBox*>("checkFixCalibration")->isChecked());
    EXPECT_EQ(dialog.findChild<QComboBox*>("comboInitialType")->currentText(), "Precalibrated");
    EXPECT_FALSE(dialog.findChild<QTabWidget*>("tabWidget")->isTabEnabled(0));

    showGroup(dialog, 1);
    auto* planes = dialog.findChild<QComboBox*>("comboPlane");
    EXPECT_TRUE(planes->isVisible());
    ASSERT_EQ(planes->count(), 3);
    // Planes are numbered from 1 for the person, so index 2 reads "3".
    EXPECT_EQ(planes->itemText(2), "3");
    planes->setCurrentIndex(1);
    // Only the plane with index 1 was given a focal length, so "4" shows that the fields follow
    // the chosen plane.
    EXPECT_EQ(edit(dialog, "editFocalLength")->text(), "4");
    EXPECT_TRUE(edit(dialog, "editFocalLength")->isEnabled());
}

// A typed field, a changed camera type and a ticked box are three separate ways into the dialog's
// working values; none of them may reach the chunk before OK. The adjusted calibration is there so
// that losing it would show.
TEST(CalibrationDialog, CancelAfterEditsChangesNothing) {
    ensureApplication();
    Fixture f;
    auto sensor = f.add("frame", Calibration::frame, 1);
    sensor->setCalibration(odd(Calibration::frame, 6000, 4000), 0);
    const std::string before = chunkState(*f.chunk);
    CalibrationDialog dialog(f.chunk);
    dialog.show();
    testing::typeInto(edit(dialog, "editFocalLength"), "35");
    dialog.findChild<QComboBox*>("comboCameraModel")->setCurrentIndex(1);  // fisheye
    toggle(dialog.findChild<QCheckBox*>("checkFixCalibration"));
    testing::press(dialog, QDialogButtonBox::Cancel);
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_EQ(chunkState(*f.chunk), before);
}

TEST(CalibrationDialog, FixingHidesTheAdjustedTabAndKeepsItsCalibration) {
    ensureApplication();
    Fixture f;
    auto sensor = f.add("frame", Calibration::frame, 1);
    sensor->setCalibration(odd(Calibration::frame, 6000, 4000), 0);
    CalibrationDialog dialog(f.chunk);
    dialog.show();
    auto* tabs = dialog.findChild<QTabWidget*>("tabWidget");
    EXPECT_TRUE(tabs->isTabEnabled(1));
    // The adjusted tab is in front when the box is ticked, so the dialog has to move to the first
    // tab as well as disable this one.
    tabs->setCurrentIndex(1);
    toggle(dialog.findChild<QCheckBox*>("checkFixCalibration"));
    EXPECT_FALSE(tabs->isTabEnabled(1));
    EXPECT_EQ(tabs->currentIndex(), 0);
    testing::press(dialog, QDialogButtonBox::Ok);
    EXPECT_TRUE(sensor->isFixed(0));
    // Fixed: the sensor ignores it, but a later unfix finds it again.
    EXPECT_TRUE(sensor->hasCalibration(0));
}

// The adjusted antenna fields depend on two things: the antenna must not be fixed, and the value
// must exist. Here the location exists and the rotation does not, so unfixing opens X but not yaw.
TEST(CalibrationDialog, AntennaTabEditsOnlyWhatIsThere) {
    ensureApplication();
    Fixture f;
    auto sensor = f.add("frame", Calibration::frame, 1);
    Antenna antenna;
    antenna.location_ref = {0.1, 0.2, 0.3};
    antenna.location = {0.11, 0.21, 0.31};
    antenna.hasLocation = true;  // alignment left a location but no rotation
    antenna.fixed = true;
    sensor->setAntenna(antenna);
    CalibrationDialog dialog(f.chunk);
    dialog.show();
    dialog.findChild<QTabWidget*>("tabWidget")->setCurrentIndex(2);
    EXPECT_EQ(edit(dialog, "editAntennaReferenceY")->text(), "0.2");
    EXPECT_FALSE(edit(dialog, "editAntennaAdjustedX")->isEnabled());
    // While the antenna is fixed the accuracies are left blank; unticking the box below brings in
    // 0.05 for the location.
    EXPECT_TRUE(edit(dialog, "editAntennaAccuracyX")->text().isEmpty());
    // The antenna starts out fixed, so this toggle clears the box.
    toggle(dialog.findChild<QCheckBox*>("checkFixAntenna"));
    EXPECT_EQ(edit(dialog, "editAntennaAccuracyX")->text(), "0.05");
    EXPECT_TRUE(edit(dialog, "editAntennaAdjustedX")->isEnabled());
    EXPECT_FALSE(edit(dialog, "editAntennaAdjustedYaw")->isEnabled());
    testing::typeInto(edit(dialog, "editAntennaAdjustedX"), "0.5");
    testing::typeInto(edit(dialog, "editAntennaAccuracyYaw"), "-1");  // the minus sign is refused
    EXPECT_EQ(edit(dialog, "editAntennaAccuracyYaw")->text(), "1");
    testing::press(dialog, QDialogButtonBox::Ok);
    const Antenna stored = sensor->antenna();
    EXPECT_FALSE(stored.fixed);
    EXPECT_EQ(stored.location.x, 0.5);
    // Only X was typed, so Y keeps its stored 0.21.
    EXPECT_EQ(stored.location.y, 0.21);
    EXPECT_FALSE(stored.hasRotation);  // no rotation of 0, 0, 0 made up
    // The yaw accuracy is the x component of rotation_acc. It takes the 1 that was left in the
    // field, while y, never typed, stays at 2.
    EXPECT_EQ(stored.rotation_acc.x, 1);
    EXPECT_EQ(stored.rotation_acc.y, 2);
}

// One dialog is refused and then accepted, which shows that a refusal stores nothing and that the
// person can correct the field and press OK again.
TEST(CalibrationDialog, RefusesAnAntennaAccuracyOfZero) {
    ensureApplication();
    Fixture f;
    auto sensor = f.add("frame", Calibration::frame, 1);
    Antenna antenna;
    // With a fixed antenna the accuracy fields would be blank, so it is unfixed before the dialog
    // opens.
    antenna.fixed = false;
    sensor->setAntenna(antenna);
    CalibrationDialog dialog(f.chunk);
    dialog.show();
    testing::typeInto(edit(dialog, "editAntennaAccuracyZ"), "0");
    QString message;
    testing::answerNextMessageBox(QMessageBox::Ok, &message);
    testing::press(dialog, QDialogButtonBox::Ok);
    EXPECT_EQ(message, "GPS/INS offset accuracy must be a positive number.");
    EXPECT_TRUE(dialog.isVisible());
    // The refused 0 did not reach the sensor, which still has its earlier accuracy.
    EXPECT_EQ(sensor->antenna().location_acc.z, 0.05);
    testing::typeInto(edit(dialog, "editAntennaAccuracyZ"), "1e-3");  // small but positive
    testing::press(dialog, QDialogButtonBox::Ok);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(sensor->antenna().location_acc.z, 1e-3);
}

// Selects the camera rows with these labels as a person would, with Ctrl-clicks.
void selectRows(CalibrationDialog& dialog, const QStringList& labels) {
    auto* tree = dialog.findChild<QTreeWidget*>("treeCameras");
    // A Ctrl-click toggles a row, so one that was already selected would be switched off; the
    // selection is emptied first.
    tree->clearSelection();
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        QTreeWidgetItem* row = tree->topLevelItem(i);
        if (labels.contains(row->text(0))) {
            // visualItemRect is in viewport coordinates, so the click has to go to the viewport
            // and not to the tree itself.
            QTest::mouseClick(tree->viewport(), Qt::LeftButton, Qt::ControlModifier,
                              tree->visualItemRect(row).center());
        }
    }
}

// The same steps are run twice, ending once with Cancel and once with OK. Both runs see the new
// group in the dialog, but only OK may turn it into a sensor of the chunk.
TEST(CalibrationDialog, CreateGroupMakesANewSensorOnOkOnly) {
    ensureApplication();
    for (const bool accepted : {false, true}) {
        Fixture f;
        // Added without cameras, because the ones below need labels to be picked by.
        auto sensor = f.add("body", Calibration::frame, 0);
        sensor->setUserCalibration(odd(Calibration::frame, 6000, 4000), 0);
        sensor->setFocalLength(8.8, 0);
        for (const char* label : {"a", "b", "c"}) {
            auto camera = f.chunk->addCamera();
            camera->setLabel(label);
            camera->setSensor(sensor);
        }
        const std::string before = chunkState(*f.chunk);
        CalibrationDialog dialog(f.chunk);
        dialog.show();
        EXPECT_EQ(dialog.findChild<QTreeWidget*>("treeCameras")->topLevelItemCount(), 3);
        selectRows(dialog, {"a", "c"});
        dialog.findChild<QAction*>("actionCreateGroup")->trigger();
        ASSERT_EQ(dialog.groups()->count(), 2);
        // The list still shows the original group, which is left with camera "b" alone.
        EXPECT_EQ(dialog.findChild<QTreeWidget*>("treeCameras")->topLevelItemCount(), 1);
        EXPECT_TRUE(dialog.groups()->item(1)->text().startsWith("body\n2 images"));
        testing::press(dialog, accepted ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel);
        if (!accepted) {
            EXPECT_EQ(chunkState(*f.chunk), before);
            continue;
        }
        const auto sensors = f.chunk->sensors();
        ASSERT_EQ(sensors.size(), 2u);
        // The order of the chunk's sensors is not assumed: the new one is whichever is not the
        // original.
        const auto made = sensors[0] == sensor ? sensors[1] : sensors[0];
        // The new sensor starts as a copy of the one its cameras came from, with label, focal
        // length and user calibration.
        EXPECT_EQ(made->label(), "body");
        EXPECT_EQ(made->focalLength(0), 8.8);
        EXPECT_FALSE(calibrationDiffers(made->userCalibration(0), sensor->userCalibration(0)));
        for (const auto& camera : f.chunk->cameras()) {
            // The cameras that were selected, "a" and "c", move to the new sensor and "b" stays
            // where it was.
            EXPECT_EQ(camera->sensor(), camera->label() == "b" ? sensor : made) << camera->label();
        }
    }
}

// The camera list describes each photo from its EXIF data, as the reader stored it: the model,
// the focal length with six significant digits and the date. A camera without a photo shows its
// label only, not even the sensor's resolution.
TEST(CalibrationDialog, CameraListShowsEachPhotosExifAndOnlyTheLabelWithoutAPhoto) {
    ensureApplication();
    struct Case {
        const char* label;
        bool photo;
        std::vector<std::pair<std::string, std::string>> meta;
        const char* row;  // the five columns, joined by " | "
    };
    // "4.50" must come out as 4.5 and "24.123456" as 24.1235, so the focal length is shown as a
    // number and not as the stored text. Missing entries leave their column empty but keep the
    // separators, which shows that no value slips into a neighbouring column.
    const Case kCases[] = {
        {"a",
         true,
         {{"Exif/Model", "Kestrel X1"},
          {"Exif/FocalLength", "4.50"},
          {"Exif/DateTime", "2026:05:01 10:00:00"}},
         "a | 6000x4000 | Kestrel X1 | 4.5 | 2026:05:01 10:00:00"},
        {"b", true, {{"Exif/FocalLength", "35.0"}}, "b | 6000x4000 |  | 35 | "},
        {"c",
         true,
         {{"Exif/FocalLength", "24.123456"}, {"Exif/Model", "Ursa \xce\xbb"}},
         "c | 6000x4000 | Ursa \xce\xbb | 24.1235 | "},
        {"d", true, {}, "d | 6000x4000 |  |  | "},
        {"e", false, {}, "e |  |  |  | "},
    };
    Fixture f;
    // Photos are attached through the current frame's cameras further down, so the chunk needs a
    // frame first.
    ASSERT_NE(f.chunk->addFrame(), nullptr);
    auto sensor = f.add("body", Calibration::frame, 0);
    for (const Case& c : kCases) {
        auto camera = f.chunk->addCamera();
        camera->setLabel(c.label);
        camera->setSensor(sensor);
        if (c.photo) {
            auto photo = Photo::create();
            // Case "d" still gets a MetaData object, an empty one, so it differs from "e", which
            // has no photo at all.
            auto meta = std::make_shared<MetaData>();
            for (const auto& [key, value] : c.meta) {
                meta->setValue(key, value);
            }
            photo->setMeta(meta);
            f.chunk->currentFrame()->cameraByKey(camera->key)->setPhoto(photo, 0);
        }
    }
    CalibrationDialog dialog(f.chunk);
    dialog.show();
    auto* tree = dialog.findChild<QTreeWidget*>("treeCameras");
    // This has to stop the test on a mismatch, since the loop below uses the row number as an
    // index into kCases.
    ASSERT_EQ(tree->topLevelItemCount(), static_cast<int>(std::size(kCases)));
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        const Case& c = kCases[i];  // sorted by label
        SCOPED_TRACE(c.label);
        QStringList shown;
        for (int column = 0; column < tree->columnCount(); ++column) {
            shown << tree->topLevelItem(i)->text(column);
        }
        EXPECT_EQ(shown.join(" | ").toStdString(), c.row);
    }
}

// Selects the groups at these rows as a person would, with Ctrl-clicks.
void selectGroups(CalibrationDialog& dialog, std::initializer_list<int> rows) {
    ListSensors* list = dialog.groups();
    // As in selectRows, each click toggles, so the selection must start out empty. The rows are
    // those of the list at this moment and shift after a merge or split.
    list->clearSelection();
    for (int row : rows) {
        QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::ControlModifier,
                          list->visualItemRect(list->item(row)).center());
    }
}

// The four listed groups start at rows 0 to 3: first, second, third and the small one. Merge,
// split and rename are then done one after another in a single dialog, and the chunk is looked at
// only after OK.
TEST(CalibrationDialog, MergeSplitAndRenameReachTheChunkOnOk) {
    ensureApplication();
    Fixture f;
    auto first = f.add("first", Calibration::frame, 2);
    auto second = f.add("second", Calibration::frame, 1);
    auto third = f.add("third", Calibration::frame, 3);
    auto unused = f.add("unused", Calibration::frame, 0);
    auto small = f.chunk->addSensor();
    small->setSize(4000, 3000, 0);
    f.chunk->addCamera()->setSensor(small);
    CalibrationDialog dialog(f.chunk);
    dialog.show();
    ASSERT_EQ(dialog.groups()->count(), 4);

    // Another resolution: refused, nothing changes.
    selectGroups(dialog, {0, 3});
    QString message;
    testing::answerNextMessageBox(QMessageBox::Ok, &message);
    dialog.groups()->mergeSelected();
    EXPECT_EQ(message, "Can't merge groups with different resolutions.");
    EXPECT_EQ(dialog.groups()->count(), 4);

    selectGroups(dialog, {0, 1});
    dialog.groups()->mergeSelected();
    // Four groups less one; the merged group stays at row 0 under the first label with 2 + 1
    // cameras, and "third" moves up to row 1.
    ASSERT_EQ(dialog.groups()->count(), 3);
    EXPECT_TRUE(dialog.groups()->item(0)->text().startsWith("first\n3 images"));

    selectGroups(dialog, {1});  // "third", three cameras
    dialog.groups()->splitSelected();
    // The split gives every camera its own group, so one group becomes three: 3 - 1 + 3 = 5.
    ASSERT_EQ(dialog.groups()->count(), 5);

    selectGroups(dialog, {0});
    testing::onNextModal([](QDialog& modal) {
        // Ctrl+A selects the old name, so the typed text replaces it instead of being added to it.
        QTest::keyClick(&modal, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(modal.focusWidget(), "merged");
        QTest::keyClick(modal.focusWidget(), Qt::Key_Return);
    });
    dialog.groups()->renameSelected();
    testing::press(dialog, QDialogButtonBox::Ok);

    EXPECT_EQ(first->label(), "merged");
    EXPECT_EQ(f.chunk->sensorByKey(second->key), nullptr);  // merged away
    EXPECT_NE(f.chunk->sensorByKey(unused->key), nullptr);  // never listed, kept
    int onFirst = 0, onThird = 0;
    // A set of pointers counts distinct sensors: two cameras sharing one copy would give 1 and not
    // 2.
    std::set<Sensor*> thirdsCopies;
    for (const auto& camera : f.chunk->cameras()) {
        onFirst += camera->sensor() == first;
        onThird += camera->sensor() == third;
        if (camera->sensor() != first && camera->sensor() != third && camera->sensor() != small) {
            thirdsCopies.insert(camera->sensor().get());
            EXPECT_EQ(camera->sensor()->label(), "third");
        }
    }
    EXPECT_EQ(onFirst, 3);
    // One of the three cameras keeps the original sensor, so a split makes one sensor fewer than
    // it has cameras.
    EXPECT_EQ(onThird, 1);
    EXPECT_EQ(thirdsCopies.size(), 2u);  // two new sensors
}

}  // namespace calibration_dialog_test
}  // namespace orb
