/*
 * Opens the dialog on a one-sensor chunk, works its controls with simulated clicks and keys, and
 * checks the task after OK. The tests build a chunk with adjusted() and pass it to Open, which
 * owns chunk, task and dialog and shows the dialog at once. Settings that matter on opening must
 * therefore be written before Open is constructed. A ShellScope comes first in each test, and the
 * last test reads the refusals from the warnings it collects.
 */
#include "dialogs/settings/optimize_cameras_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>

#include "camera/calibration.h"
#include "dialogs/progress/testing/dialog_steps.h"
#include "dialogs/settings/testing/settings_test_support.h"
#include "document/model/chunk.h"
#include "document/model/sensor.h"
#include "tasks/editing_tasks.h"

// The camera optimisation dialog as a person uses it: the boxes it offers for a chunk whose
// sensors were adjusted, a box clicked, OK; the task checked afterwards.

namespace orb {
namespace optimize_cameras_dialog_test {

// A chunk with one frame sensor whose adjusted calibration changes the listed terms.
std::shared_ptr<Chunk> adjusted(void (*change)(Calibration&), bool fixed = false,
                                bool tangential = true) {
    // The initial calibration is read back from the sensor and edited, so a term that change
    // leaves alone stays equal to its initial value and is not offered checked.
    auto chunk = Chunk::create();
    auto sensor = chunk->addSensor();
    sensor->setSize(1000, 800, 0);
    Calibration initial;
    initial.type = Calibration::frame;
    initial.width = 1000;
    initial.height = 800;
    initial.f = 900;
    sensor->setUserCalibration(initial, 0);
    Calibration now = sensor->initialCalibration(0);
    if (tangential) {
        // Set before change runs, so a test can still override them: in the first test p1 ends at
        // 2e-4 while p2 keeps 1e-4, and both differ from the initial 0.
        now.p1 = now.p2 = 1e-4;
    }
    change(now);
    sensor->setCalibration(now, 0);
    sensor->setFixed(fixed, 0);
    return chunk;
}

// Members are destroyed in reverse order, so the dialog goes first and its borrowed task and chunk
// pointers stay valid for its whole life.
struct Open {
    explicit Open(const std::shared_ptr<Chunk>& c) : chunk(c) {
        dialog.task = &task;
        dialog.chunk = chunk.get();
        // The pointers must be set before this call, because the dialog fills its controls from
        // them when it is shown.
        dialog.show();
    }
    // Gives null for an unknown object name, and the tests use the result unchecked, so a renamed
    // box crashes a test instead of failing it.
    QCheckBox* box(const char* name) {
        return dialog.findChild<QCheckBox*>(QString::fromLatin1(name));
    }
    std::vector<std::string> checked() {
        std::vector<std::string> out;
        for (QCheckBox* b :
             dialog.findChild<QGroupBox*>("groupGeneral")->findChildren<QCheckBox*>()) {
            if (b->isChecked()) {
                out.push_back(b->objectName().toStdString());
            }
        }
        // Sorting makes the expected list independent of the order in which the boxes were
        // created; "checkFitCxCy" therefore comes before "checkFitF".
        std::sort(out.begin(), out.end());
        return out;
    }
    void ok() { testing::press(dialog, QDialogButtonBox::Ok); }
    std::shared_ptr<Chunk> chunk;
    TaskOptimizeCameras task;
    OptimizeCamerasDialog dialog;
};

// Only cx moves and cy does not, yet the shared box must be checked, and OK must then set both
// fitCx and fitCy.
TEST(OptimizeCamerasDialog, OffersExactlyTheTermsTheLastAdjustmentChanged) {
    testing::ShellScope shell;
    Open o(adjusted([](Calibration& c) {
        c.f += 3;
        c.cx = 2;
        c.k1 = 0.01;
        c.p1 = 2e-4;
    }));
    // p1 and p2 moved from the initial 0 with the fixture's tangential terms.
    EXPECT_EQ(o.checked(), (std::vector<std::string>{"checkFitCxCy", "checkFitF", "checkFitK1",
                                                     "checkFitP1", "checkFitP2"}));
    EXPECT_FALSE(o.dialog.findChild<QGroupBox*>("groupDebug")->isVisible());
    // The click lands near the left edge, on the check box itself; the default is the widget's
    // centre, which may lie beyond the text. K4 was not adjusted, so this also shows that a term
    // can be added by hand.
    QTest::mouseClick(o.box("checkFitK4"), Qt::LeftButton, {}, QPoint(6, 6));
    o.ok();
    EXPECT_TRUE(o.task.fitF);
    EXPECT_TRUE(o.task.fitCx);
    EXPECT_TRUE(o.task.fitCy);  // one box for both
    EXPECT_TRUE(o.task.fitK4);
    EXPECT_FALSE(o.task.fitK2);
    EXPECT_FALSE(o.task.fitB1);
}

// f differs by 3 and would be offered checked on a free plane; here only the fixed flag keeps it
// out.
TEST(OptimizeCamerasDialog, FixedPlanesOfferNothingAndOkStoresNoTerm) {
    testing::ShellScope shell;
    Open o(adjusted([](Calibration& c) { c.f += 3; }, true));
    for (const char* name : {"checkFitF", "checkFitK1", "checkFitP4"}) {
        EXPECT_FALSE(o.box(name)->isEnabled()) << name;
    }
    o.ok();
    EXPECT_EQ(o.task.fitMask(), 0u);
}

// p3 does differ from its initial value, but with p1 and p2 both 0 its box must be neither checked
// nor enabled. P1 stays enabled, so the tangential terms can still be chosen.
TEST(OptimizeCamerasDialog, NoTangentialTermsDisableP3AndP4) {
    testing::ShellScope shell;
    Open o(adjusted([](Calibration& c) { c.p3 = 0.5; }, false, false));
    EXPECT_FALSE(o.box("checkFitP3")->isEnabled());
    EXPECT_FALSE(o.box("checkFitP3")->isChecked());
    EXPECT_TRUE(o.box("checkFitP1")->isEnabled());
}

TEST(OptimizeCamerasDialog, DebugModeShowsTheDebugGroup) {
    testing::ShellScope shell;
    QSettings().setValue("main/debug_mode", 1);
    Open o(adjusted([](Calibration&) {}));
    EXPECT_TRUE(o.dialog.findChild<QGroupBox*>("groupDebug")->isVisible());
}

QLineEdit* debugEdit(QWidget* dialog, const char* name) {
    auto* edit = dialog->findChild<QLineEdit*>(QString::fromLatin1(name));
    // An EXPECT reports the missing field by name and carries on; ASSERT cannot be used here
    // because the function returns a value.
    EXPECT_NE(edit, nullptr) << name;
    return edit;
}

void retypeDebug(QWidget* dialog, const char* name, const QString& text) {
    testing::typeInto(debugEdit(dialog, name), text);
}

TEST(OptimizeCamerasDialog, DebugFieldsShowAndWriteTheSolverSettings) {
    testing::ShellScope shell;
    QSettings().setValue("main/debug_mode", true);
    Open o(adjusted([](Calibration&) {}));
    QWidget* d = &o.dialog;
    auto* combo = d->findChild<QComboBox*>("comboCostFunction");
    ASSERT_NE(combo, nullptr);
    EXPECT_EQ(combo->currentText(), "Squared error");
    EXPECT_EQ(debugEdit(d, "editCostSigma")->text(), "0.1");
    EXPECT_EQ(debugEdit(d, "editMaxIter")->text(), "50");
    EXPECT_EQ(debugEdit(d, "editEpsilon")->text(), "1e-10");
    combo->setFocus();
    // Each key press moves one entry down, so two presses go from index 0 to index 2, the number
    // expected in costFunction.
    QTest::keyClick(combo, Qt::Key_Down);
    QTest::keyClick(combo, Qt::Key_Down);
    retypeDebug(d, "editCostSigma", "2.5");
    retypeDebug(d, "editMaxIter", "200");
    retypeDebug(d, "editEpsilon", "1e-6");
    QTest::mouseClick(d->findChild<QCheckBox*>("checkVerbose"), Qt::LeftButton, {}, QPoint(6, 6));
    o.ok();
    EXPECT_EQ(o.task.costFunction, 2);  // Cauchy
    EXPECT_DOUBLE_EQ(o.task.costSigma, 2.5);
    EXPECT_EQ(o.task.maxIter, 200);
    EXPECT_DOUBLE_EQ(o.task.epsilon, 1e-6);
    EXPECT_TRUE(o.task.verbose);
}

// The task changes after the first showing, when the fields already hold its defaults. Without the
// second showing, OK would write those old values back.
TEST(OptimizeCamerasDialog, HiddenDebugFieldsKeepTheTasksValues) {
    testing::ShellScope shell;
    Open o(adjusted([](Calibration&) {}));
    o.task.costFunction = 1;
    o.task.maxIter = 7;
    o.task.verbose = true;
    o.dialog.hide();
    o.dialog.show();  // shown again: the fields fill from the task
    o.ok();
    EXPECT_EQ(o.task.costFunction, 1);
    EXPECT_EQ(o.task.maxIter, 7);
    EXPECT_TRUE(o.task.verbose);
    EXPECT_DOUBLE_EQ(o.task.costSigma, 0.1);
}

// Each solver setting read whole as typed: text that is no setting is refused naming the field
// and the text, and the task keeps every value (an epsilon of "abc" once ran as 0 unseen); the
// limits just inside are taken.
TEST(OptimizeCamerasDialog, DebugFieldsRefuseTextThatIsNoSolverSetting) {
    testing::ShellScope shell;
    QSettings().setValue("main/debug_mode", true);
    struct Case {
        const char* edit;
        const char* text;
        const char* refusal;  // empty: taken
    };
    const Case kCases[] = {
        {"editMaxIter", "many", "Max iter: \"many\" is not a whole number from 1 to 100000."},
        {"editMaxIter", "0", "Max iter: \"0\" is not a whole number from 1 to 100000."},
        {"editMaxIter", "100001", "Max iter: \"100001\" is not a whole number from 1 to 100000."},
        {"editMaxIter", "2.5", "Max iter: \"2.5\" is not a whole number from 1 to 100000."},
        {"editMaxIter", "100000", ""},
        {"editCostSigma", "x", "Sigma: \"x\" is not a number above 0."},
        {"editCostSigma", "0", "Sigma: \"0\" is not a number above 0."},
        {"editCostSigma", "nan", "Sigma: \"nan\" is not a number above 0."},
        {"editCostSigma", "1e-300", ""},
        {"editEpsilon", "abc", "Epsilon: \"abc\" is not a number of at least 0."},
        {"editEpsilon", "", "Epsilon: \"\" is not a number of at least 0."},
        {"editEpsilon", "-1e-12", "Epsilon: \"-1e-12\" is not a number of at least 0."},
        {"editEpsilon", "1e999", "Epsilon: \"1e999\" is not a number of at least 0."},
        {"editEpsilon", "0", ""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.edit) + " = \"" + c.text + "\"");
        // The shell is shared by all cases, so warnings left from the previous case would spoil
        // the comparison below.
        shell.shell->warnings.clear();
        Open o(adjusted([](Calibration&) {}));
        // Set after the dialog filled its controls, so the "Verbose" box is still off and an OK
        // that stored anything would turn this false.
        o.task.verbose = true;
        retypeDebug(&o.dialog, c.edit, c.text);
        o.ok();
        if (*c.refusal != 0) {
            EXPECT_EQ(shell.shell->warnings, std::vector<QString>{c.refusal});
            EXPECT_TRUE(o.dialog.isVisible());
            EXPECT_EQ(o.task.maxIter, TaskOptimizeCameras::kDefaultMaxIter);
            // Exact comparison is right even for these doubles, since a refused OK must not have
            // touched them.
            EXPECT_EQ(o.task.costSigma, TaskOptimizeCameras::kDefaultCostSigma);
            EXPECT_EQ(o.task.epsilon, TaskOptimizeCameras::kDefaultEpsilon);
            EXPECT_TRUE(o.task.verbose);  // nothing else written: its box is off
        } else {
            EXPECT_TRUE(shell.shell->warnings.empty());
            EXPECT_FALSE(o.dialog.isVisible());
            // The accepted text must stay as typed, for example "1e-300" and not a rounded 0.
            EXPECT_EQ(debugEdit(&o.dialog, c.edit)->text(), c.text);
        }
    }
}

}  // namespace optimize_cameras_dialog_test
}  // namespace orb
