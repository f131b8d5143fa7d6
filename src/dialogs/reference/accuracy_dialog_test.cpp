/*
 * Drives a shown dialog through its edits and buttons, then checks the public fields, the result
 * and the flag a caller would read. Opened fills the fields and shows the dialog, and edit and
 * button find the widgets by object name. The tests cover the texts shown, the texts read,
 * refusals, the hidden rotation row, and the two ways out besides OK.
 */
#include "dialogs/reference/accuracy_dialog.h"

#include "dialogs/progress/testing/dialog_steps.h"
#include "dialogs/reference/testing/reference_test_support.h"

#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

// The accuracy dialog as a person uses it: the values shown, text typed into a row, then OK,
// Cancel or Reset clicked.

namespace orb {
namespace accuracy_dialog_test {

using testing::answerNextMessageBox;
using testing::ensureApplication;

// Gives null when no edit has that name, so a renamed widget crashes the test rather than failing
// a check.
QLineEdit* edit(AccuracyDialog& dialog, const char* name) {
    return dialog.findChild<QLineEdit*>(name);
}

QPushButton* button(AccuracyDialog& dialog, QDialogButtonBox::StandardButton which) {
    return dialog.findChild<QDialogButtonBox*>("buttonBox")->button(which);
}

using testing::ApplicationFirst;

// The application helper is a base, not a member, because bases are constructed before members and
// a widget needs an application to exist first.
struct Opened : ApplicationFirst {
    AccuracyDialog dialog;
    explicit Opened(vector3<double> location, vector3<double> rotation = {1, 1, 1},
                    bool withRotation = true) {
        // The fields are set before show(), since showing is what copies them into the edits and
        // decides on the rotation row.
        dialog.locationAccuracy = location;
        dialog.rotationAccuracy = rotation;
        dialog.rotationVisible = withRotation;
        dialog.show();
    }
};

// The rows use different two-part rules: (0.05, 0.05, 0.1) shortens to "0.05/0.1" as a location,
// while (1, 1, 2) keeps all three parts as a rotation, because only equal last two values shorten
// there.
TEST(AccuracyDialog, ShowsTheShortestTextThatReadsBack) {
    struct Case {
        vector3<double> location, rotation;
        const char* locationText;
        const char* rotationText;
    } cases[] = {
        {{0.05, 0.05, 0.05}, {2, 2, 2}, "0.05", "2"},
        {{0.05, 0.05, 0.1}, {2, 1, 1}, "0.05/0.1", "2/1"},
        {{0.01, 0.02, 0.03}, {1, 1, 2}, "0.01/0.02/0.03", "1/1/2"},
        {{0.0123456789, 0.0123456789, 0.0123456789}, {3, 2, 1}, "0.0123457", "3/2/1"},
    };
    for (const auto& c : cases) {
        Opened opened(c.location, c.rotation);
        EXPECT_EQ(edit(opened.dialog, "editLocation")->text(), c.locationText);
        EXPECT_EQ(edit(opened.dialog, "editRotation")->text(), c.rotationText);
        // OK without editing gives back what was shown.
        QTest::mouseClick(button(opened.dialog, QDialogButtonBox::Ok), Qt::LeftButton);
        EXPECT_EQ(opened.dialog.result(), QDialog::Accepted);
        // Compared as text, not as numbers: 0.0123456789 comes back as 0.0123457, which differs
        // from the original but shows the same.
        EXPECT_EQ(AccuracyDialog::formatAccuracy(opened.dialog.locationAccuracy, false),
                  c.locationText);
        EXPECT_EQ(AccuracyDialog::formatAccuracy(opened.dialog.rotationAccuracy, true),
                  c.rotationText);
    }
    Opened exact({0.05, 0.05, 0.1}, {1, 1, 2});
    QTest::mouseClick(button(exact.dialog, QDialogButtonBox::Ok), Qt::LeftButton);
    // Exact equality is sound here: 0.1 fits in six digits, and its text parses to the same
    // double.
    EXPECT_EQ(exact.dialog.locationAccuracy.z, 0.1);
    EXPECT_EQ(exact.dialog.rotationAccuracy.x, 1);  // yaw = pitch, roll differs: kept as it was
    EXPECT_EQ(exact.dialog.rotationAccuracy.z, 2);
}

// Covers how parts spread over the three values: "2/1" means different triples in the two rows, a
// fourth part is dropped, and blanks around a number are ignored.
TEST(AccuracyDialog, ReadsOneTwoOrThreeParts) {
    struct Case {
        const char* location;
        const char* rotation;
        vector3<double> wantLocation, wantRotation;
    } cases[] = {
        {"2/1", "2/1", {2, 2, 1}, {2, 1, 1}},
        {"1/2/3/4", "4/5/6/7", {1, 2, 3}, {4, 5, 6}},
        {"0.5", " 3 ", {0.5, 0.5, 0.5}, {3, 3, 3}},
        {"1e-9", "10", {1e-9, 1e-9, 1e-9}, {10, 10, 10}},  // tiny but positive
    };
    for (const auto& c : cases) {
        // Starts from 9, a value no case expects, so a component that was not replaced shows up as
        // a failure.
        Opened opened({9, 9, 9}, {9, 9, 9});
        testing::typeInto(edit(opened.dialog, "editLocation"), c.location);
        testing::typeInto(edit(opened.dialog, "editRotation"), c.rotation);
        QTest::mouseClick(button(opened.dialog, QDialogButtonBox::Ok), Qt::LeftButton);
        EXPECT_EQ(opened.dialog.result(), QDialog::Accepted) << c.location;
        EXPECT_EQ(opened.dialog.locationAccuracy.x, c.wantLocation.x) << c.location;
        EXPECT_EQ(opened.dialog.locationAccuracy.y, c.wantLocation.y) << c.location;
        EXPECT_EQ(opened.dialog.locationAccuracy.z, c.wantLocation.z) << c.location;
        EXPECT_EQ(opened.dialog.rotationAccuracy.x, c.wantRotation.x) << c.rotation;
        EXPECT_EQ(opened.dialog.rotationAccuracy.y, c.wantRotation.y) << c.rotation;
        EXPECT_EQ(opened.dialog.rotationAccuracy.z, c.wantRotation.z) << c.rotation;
    }
}

// Each case spoils one row only, so the message must name that row. "1//3" has an empty middle
// part, and "nan" and "inf" are texts that convert to a double but are not finite.
TEST(AccuracyDialog, RefusesEmptyZeroNegativeAndUnreadableParts) {
    struct Case {
        const char* location;
        const char* rotation;
        const char* message;
    } cases[] = {
        {"", "1", "Invalid location accuracy."},     {"0", "1", "Invalid location accuracy."},
        {"-0.1", "1", "Invalid location accuracy."}, {"1//3", "1", "Invalid location accuracy."},
        {"abc", "1", "Invalid location accuracy."},  {"nan", "1", "Invalid location accuracy."},
        {"inf", "1", "Invalid location accuracy."},  {"1", "0/1", "Invalid rotation accuracy."},
        {"1", "", "Invalid rotation accuracy."},
    };
    for (const auto& c : cases) {
        Opened opened({0.5, 0.5, 0.5}, {2, 2, 2});
        testing::typeInto(edit(opened.dialog, "editLocation"), c.location);
        testing::typeInto(edit(opened.dialog, "editRotation"), c.rotation);
        QString message;
        // Arranged before the click, because the warning box is modal: the click does not return
        // until the box has been answered.
        answerNextMessageBox(QMessageBox::Ok, &message);
        QTest::mouseClick(button(opened.dialog, QDialogButtonBox::Ok), Qt::LeftButton);
        // Only the start is compared, as a second line with the entry rule follows in the same
        // message.
        EXPECT_TRUE(message.startsWith(c.message)) << c.location << " | " << c.rotation;
        EXPECT_TRUE(opened.dialog.isVisible()) << "a refused entry closes nothing";
        // The old values are still in the fields, even in the cases where the other row held a
        // valid entry: with "1" and "0/1" the location stays 0.5 and does not become 1.
        EXPECT_EQ(opened.dialog.locationAccuracy.x, 0.5);
        EXPECT_EQ(opened.dialog.rotationAccuracy.x, 2);
    }
}

// Two dialogs with the same values, differing only in the rotation row, so the height comparison
// measures that row alone.
TEST(AccuracyDialog, HiddenRotationRowIsNeitherShownNorChecked) {
    Opened withRotation({1, 1, 1}, {2, 2, 2}, true);
    Opened opened({1, 1, 1}, {2, 2, 2}, false);
    QTest::qWait(20);
    EXPECT_FALSE(edit(opened.dialog, "editRotation")->isVisible());
    EXPECT_TRUE(edit(withRotation.dialog, "editRotation")->isVisible());
    EXPECT_LT(opened.dialog.height(), withRotation.dialog.height());
    // Set directly, as a user cannot type into a hidden edit. On a visible row this text would be
    // refused.
    edit(opened.dialog, "editRotation")->setText("garbage");
    QTest::mouseClick(button(opened.dialog, QDialogButtonBox::Ok), Qt::LeftButton);
    EXPECT_EQ(opened.dialog.result(), QDialog::Accepted);
    // The value passed in survives, neither parsed from the garbage nor cleared.
    EXPECT_EQ(opened.dialog.rotationAccuracy.x, 2);
}

// Both ways out leave the typed text unread; they differ in the result and in the flag.
TEST(AccuracyDialog, ResetAcceptsWithTheFlagAndCancelKeepsTheValues) {
    Opened reset({1, 1, 1});
    // This text would be refused by OK, so acceptance after Reset shows that parsing was skipped.
    testing::typeInto(edit(reset.dialog, "editLocation"), "not checked");
    QTest::mouseClick(button(reset.dialog, QDialogButtonBox::Reset), Qt::LeftButton);
    EXPECT_EQ(reset.dialog.result(), QDialog::Accepted);
    EXPECT_TRUE(reset.dialog.reset);

    Opened cancelled({1, 1, 1});
    testing::typeInto(edit(cancelled.dialog, "editLocation"), "5");
    QTest::mouseClick(button(cancelled.dialog, QDialogButtonBox::Cancel), Qt::LeftButton);
    EXPECT_EQ(cancelled.dialog.result(), QDialog::Rejected);
    EXPECT_FALSE(cancelled.dialog.reset);
    // The typed 5 stayed in the edit: the fields change only on acceptance.
    EXPECT_EQ(cancelled.dialog.locationAccuracy.x, 1);
}

}  // namespace accuracy_dialog_test
}  // namespace orb
