// The mask dialogs as a person uses them: the scope preselection, the tolerance box and slider,
// the frame choice, OK and Cancel, and a choice naming no frame refused.

#include "dialogs/import/mask_dialogs.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QSlider>
#include <QTest>

#include "dialogs/progress/testing/dialog_steps.h"
#include "document/model/chunk.h"
#include "gui/models/testing/gui_test_support.h"
#include "tasks/export/mask_import_task.h"

namespace orb {
namespace mask_dialogs_test {

using testing::press;
using testing::WarningCatcher;

// The application is ensured here, before the tests construct a dialog, because a QWidget needs a
// running QApplication. The caller has to hold the returned pointer for as long as a dialog
// borrows the raw chunk.
std::shared_ptr<Chunk> chunkOfFrames(std::size_t n) {
    testing::ensureApplication();
    auto chunk = Chunk::create();
    for (std::size_t i = 0; i < n; ++i) {
        chunk->addFrame();
    }
    return chunk;
}

// The inputs are set before show(), and the controls are read after it. The first half checks what
// the dialog displays, the second changes the controls and reads the results back from the task
// and the dialog's members.
TEST(ImportMasksDialog, ShowsTheTaskAndWritesTheChoicesOnOk) {
    auto chunk = chunkOfFrames(4);
    // Frame 2 rather than 0 is made current, so the result {2} further down can be told apart from
    // a dialog that falls back to the first frame.
    chunk->setCurrentFrame(2);
    TaskImportMasks task;
    task.method = TaskImportMasks::Background;
    task.operation = TaskImportMasks::Union;
    task.tolerance = 40;
    ImportMasksDialog dialog;
    dialog.task = &task;
    dialog.chunk = chunk.get();
    dialog.hasSelection = true;
    dialog.fileTemplate = "{filename}_mask.png";
    dialog.show();
    EXPECT_EQ(dialog.comboSource->currentText(), "From Background");
    EXPECT_EQ(dialog.comboOperation->currentText(), "Union");
    EXPECT_EQ(dialog.sliderTolerance->value(), 40);
    EXPECT_EQ(dialog.editTolerance->text(), "40");
    EXPECT_EQ(dialog.editTemplate->text(), "{filename}_mask.png");
    // With a selection but no current photo, the selected cameras are preselected and the
    // current-photo choice is greyed out.
    EXPECT_TRUE(dialog.scope.radioCamerasSelection->isChecked());
    EXPECT_FALSE(dialog.scope.radioCamerasCurrent->isEnabled());
    EXPECT_TRUE(dialog.editTemplate->isEnabled());
    EXPECT_TRUE(dialog.sliderTolerance->isEnabled());

    testing::typeInto(dialog.editTemplate, "{filestem}.png");
    QTest::mouseClick(dialog.scope.radioCamerasWorkspace, Qt::LeftButton);
    QTest::mouseClick(dialog.scope.radioFrameCurrent, Qt::LeftButton);
    // Entry 3 of the operation list stands for Difference, as the check on task.operation after OK
    // shows.
    dialog.comboOperation->setCurrentIndex(3);
    press(dialog, QDialogButtonBox::Ok);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(task.method, TaskImportMasks::Background);
    EXPECT_EQ(task.operation, TaskImportMasks::Difference);
    EXPECT_EQ(dialog.applyTo, EntireWorkspace);
    // The result holds the 0-based index of the current frame, not the 1-based number a custom
    // range would use.
    EXPECT_EQ(dialog.frames, (std::set<std::size_t>{2}));
    EXPECT_EQ(dialog.fileTemplate, "{filestem}.png");
}

// The box keeps what was typed and the slider follows it, clamped to its ends; OK stores the
// tolerance typed, and refuses one that is no whole number of the slider's range, naming the
// text ("abc" and "256" once imported with 0 and 255 unseen).
TEST(ImportMasksDialog, ToleranceTypedOutsideTheRangeMovesTheSliderButIsRefused) {
    auto chunk = chunkOfFrames(1);
    TaskImportMasks task;
    task.method = TaskImportMasks::Background;
    // This tail begins with the closing quote, so a row adds just the opening quote and the typed
    // text: "Tolerance: \"256" + range reads: Tolerance: "256" is not a whole number from 0 to
    // 255.
    const QString range = "\" is not a whole number from 0 to 255.";
    struct Case {
        QString typed;
        int slider;
        QString refusal;  // empty: taken
    };
    // Each row gives the text typed, where the slider ends up and the warning expected on OK. The
    // slider starts at 10, so a 10 in the second column means that the typing did not move it. For
    // "-1" and "256" the slider stops at the nearer end, while the box keeps the text as typed.
    const Case cases[] = {
        {"255", 255, ""},
        {"256", 255, "Tolerance: \"256" + range},
        {"0", 0, ""},
        {"-1", 0, "Tolerance: \"-1" + range},
        {"abc", 10, "Tolerance: \"abc" + range},  // no number: the slider stays
        {"", 10, "Tolerance: \"" + range},
        {"1.5", 1, "Tolerance: \"1.5" + range},  // "1" on the way moved it
        {"17", 17, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        // The task is shared by the rows and an accepted row writes to it, so the tolerance goes
        // back to 10 before the next dialog opens.
        task.tolerance = 10;
        ImportMasksDialog dialog;
        dialog.task = &task;
        dialog.chunk = chunk.get();
        // A filled template keeps the refusal of an empty one out of the way, leaving the
        // tolerance as the value under test.
        dialog.fileTemplate = "{filename}.png";
        dialog.show();
        testing::typeInto(dialog.editTolerance, c.typed);
        EXPECT_EQ(dialog.sliderTolerance->value(), c.slider);
        EXPECT_EQ(dialog.editTolerance->text(), c.typed);
        // Created after the typing and before the press, so the texts compared below belong to
        // this OK.
        WarningCatcher warnings;
        press(dialog, QDialogButtonBox::Ok);
        if (c.refusal.isEmpty()) {
            EXPECT_TRUE(warnings.texts.isEmpty());
            // In the accepted rows the slider position equals the number typed, so the same column
            // serves as the expected tolerance.
            EXPECT_EQ(task.tolerance, c.slider);
        } else {
            EXPECT_EQ(warnings.texts, QStringList{c.refusal});
            EXPECT_TRUE(dialog.isVisible());
            // A refusal leaves the task at the 10 set at the top of the loop, even where the
            // slider has moved, as with "256".
            EXPECT_EQ(task.tolerance, 10);
        }
    }
}

// Method, tolerance and scope are all moved away from their starting values first, so a Cancel
// that wrote something back would show. The expected Alpha and 10 are the values a new
// TaskImportMasks starts with, since the test sets neither.
TEST(ImportMasksDialog, CancelChangesNothing) {
    auto chunk = chunkOfFrames(3);
    TaskImportMasks task;
    ImportMasksDialog dialog;
    dialog.task = &task;
    dialog.chunk = chunk.get();
    dialog.fileTemplate = "a.png";
    dialog.show();
    dialog.comboSource->setCurrentIndex(3);
    dialog.sliderTolerance->setValue(99);
    QTest::mouseClick(dialog.scope.radioCamerasWorkspace, Qt::LeftButton);
    press(dialog, QDialogButtonBox::Cancel);
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_EQ(task.method, TaskImportMasks::Alpha);
    EXPECT_EQ(task.tolerance, 10);
    EXPECT_EQ(dialog.applyTo, AllCameras);
    EXPECT_TRUE(dialog.frames.empty());
    EXPECT_EQ(dialog.fileTemplate, "a.png");
}

// An unknown stored method leaves no current item; the controls act as for method 0, which OK
// stores. The current photo disables the template box whatever the method.
TEST(ImportMasksDialog, UnknownMethodAndCurrentPhoto) {
    auto chunk = chunkOfFrames(1);
    TaskImportMasks task;
    task.method = 9;
    ImportMasksDialog dialog;
    dialog.task = &task;
    dialog.chunk = chunk.get();
    dialog.hasCurrentPhoto = true;
    dialog.fileTemplate = "{filename}.png";
    dialog.show();
    EXPECT_EQ(dialog.comboSource->currentIndex(), -1);
    EXPECT_FALSE(dialog.sliderTolerance->isEnabled());
    EXPECT_TRUE(dialog.scope.radioCamerasCurrent->isChecked());
    // A known method is picked while the current photo is still the scope, so the template box
    // stays off. Switching to all cameras below turns it on with the method unchanged, which pins
    // the cause on the scope.
    dialog.comboSource->setCurrentIndex(1);
    EXPECT_FALSE(dialog.editTemplate->isEnabled());
    QTest::mouseClick(dialog.scope.radioCamerasAll, Qt::LeftButton);
    EXPECT_TRUE(dialog.editTemplate->isEnabled());
    // The list is put back to no current item, so that OK has to take the fallback to method 0
    // instead of storing entry 1.
    dialog.comboSource->setCurrentIndex(-1);
    press(dialog, QDialogButtonBox::Ok);
    EXPECT_EQ(task.method, 0);
    EXPECT_FALSE(dialog.scope.groupFrames->isVisible());
    EXPECT_EQ(dialog.frames, (std::set<std::size_t>{0}));
}

// The template keeps its empty default, and with neither a current photo nor a selection the scope
// is all cameras, the case in which a file method needs a template.
TEST(ImportMasksDialog, AnEmptyTemplateForAFolderRunIsRefused) {
    auto chunk = chunkOfFrames(1);
    TaskImportMasks task;
    task.method = TaskImportMasks::File;
    ImportMasksDialog dialog;
    dialog.task = &task;
    dialog.chunk = chunk.get();
    dialog.show();
    WarningCatcher warnings;
    press(dialog, QDialogButtonBox::Ok);
    // Comparing the whole list also proves that one warning appeared and no second one followed.
    EXPECT_EQ(warnings.texts, QStringList{"Please enter a filename template"});
    EXPECT_EQ(warnings.titles, QStringList{"Kestrin Orbisculp"});
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(dialog.applyTo, AllCameras);
}

TEST(InvertMasksDialog, FrameRangesAndTheScope) {
    auto chunk = chunkOfFrames(4);
    struct Case {
        QString range;
        std::set<std::size_t> frames;  // empty: refused
    };
    // The chunk has frames 1 to 4 as the user counts them. "3-5" keeps 3 and 4, which become
    // indices 2 and 3, and drops 5. "0,1,9" keeps just 1, giving index 0. In "4,2,,2" the empty
    // piece is skipped and the repeated 2 collapses in the set, giving {1, 3}.
    const Case cases[] = {
        {"3-5", {2, 3}}, {"0,1,9", {0}}, {"4,2,,2", {1, 3}},
        {"5-9", {}},     {"x", {}},      {"1-4000000000", {}},  // quick, and names no frame
    };
    for (const Case& c : cases) {
        // A new dialog for each row starts with an empty frames set, which the refused rows rely
        // on when they check that nothing was written.
        InvertMasksDialog dialog;
        dialog.chunk = chunk.get();
        dialog.show();
        EXPECT_FALSE(dialog.scope.radioCamerasCurrent->isEnabled());
        EXPECT_FALSE(dialog.scope.radioCamerasSelection->isEnabled());
        EXPECT_TRUE(dialog.scope.radioCamerasAll->isChecked());
        EXPECT_FALSE(dialog.scope.editFrameRange->isEnabled());
        // The range radio is clicked before typing because the range box is disabled until that
        // choice is made.
        QTest::mouseClick(dialog.scope.radioFrameRange, Qt::LeftButton);
        EXPECT_TRUE(dialog.scope.editFrameRange->isEnabled());
        testing::typeInto(dialog.scope.editFrameRange, c.range);
        WarningCatcher warnings;
        press(dialog, QDialogButtonBox::Ok);
        if (c.frames.empty()) {
            // The commands read an empty set as every frame: refused, not widened.
            EXPECT_EQ(warnings.texts.size(), 1) << c.range.toStdString();
            EXPECT_TRUE(dialog.isVisible());
            EXPECT_TRUE(dialog.frames.empty());
        } else {
            EXPECT_TRUE(warnings.texts.isEmpty());
            EXPECT_EQ(dialog.result(), QDialog::Accepted);
            EXPECT_EQ(dialog.frames, c.frames) << c.range.toStdString();
            EXPECT_EQ(dialog.applyTo, AllCameras);
        }
    }
}

}  // namespace mask_dialogs_test
}  // namespace orb
