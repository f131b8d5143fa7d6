// The model files dialog: the proposed assignment from file names (numbers, natural order, the
// surplus), the moves as a person clicks them, OK and Cancel.

#include "dialogs/import/import_models_dialog.h"

#include <gtest/gtest.h>

#include <QDialogButtonBox>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>

#include "dialogs/progress/testing/dialog_steps.h"
#include "gui/models/testing/gui_test_support.h"

namespace orb {
namespace import_models_dialog_test {

using testing::press;
using Assignment = std::map<std::size_t, std::string>;

// Takes the dialog from setFiles to OK without touching a row, so the result is the bare proposal.
// A new dialog for each call keeps the cases apart.
Assignment proposed(const std::vector<std::string>& files, std::size_t frames) {
    testing::ensureApplication();
    ImportModelsDialog dialog;
    dialog.setFiles(files, frames);
    dialog.show();
    press(dialog, QDialogButtonBox::Ok);
    return dialog.assignments;
}

TEST(ImportModelsDialog, ProposesFramesFromTheNamesNumbers) {
    struct Case {
        std::vector<std::string> files;
        std::size_t frames;
        Assignment expected;
    };
    // Names count frames from 1 and the map's keys from 0, so "model_1.obj" is expected under key
    // 0. Files are listed out of order in several cases to show that the input order does not
    // decide.
    const Case cases[] = {
        {{"model_3.obj", "model_1.obj", "model_2.obj"},
         3,
         {{0, "model_1.obj"}, {1, "model_2.obj"}, {2, "model_3.obj"}}},
        {{"scan10.ply", "scan9.ply"}, 10, {{8, "scan9.ply"}, {9, "scan10.ply"}}},
        {{"right.obj", "left.obj"}, 2, {{0, "left.obj"}, {1, "right.obj"}}},
        {{"part7.final.obj"}, 8, {{6, "part7.final.obj"}}},
        // 0 and numbers above the frame count are placed by the filling pass.
        {{"m0.obj", "m5.obj", "m2.obj"}, 3, {{0, "m0.obj"}, {1, "m2.obj"}, {2, "m5.obj"}}},
        // The same number twice: the first in natural order keeps it.
        {{"b_1.obj", "a_1.obj"}, 2, {{0, "a_1.obj"}, {1, "b_1.obj"}}},
        // A surplus file never pushes out one whose number fits.
        {{"a_3.obj", "b_1.obj", "b_2.obj"}, 2, {{0, "b_1.obj"}, {1, "b_2.obj"}}},
        {{"x99999999999999999999999.obj"}, 2, {{0, "x99999999999999999999999.obj"}}},
        {{"C:\\data\\m_2.obj", "/d/m_1.obj"}, 2, {{0, "/d/m_1.obj"}, {1, "C:\\data\\m_2.obj"}}},
        {{"a.obj", "b.obj", "c.obj"}, 2, {{0, "a.obj"}, {1, "b.obj"}}},
    };
    for (const Case& c : cases) {
        // The first file name is printed on failure to tell which case broke.
        EXPECT_EQ(proposed(c.files, c.frames), c.expected) << c.files.front();
    }
}

TEST(ImportModelsDialog, ShowsFramesFromOneAndNamesWithoutFolders) {
    testing::ensureApplication();
    ImportModelsDialog dialog;
    // One file for three frames: its number sends it to the second row and leaves the rows around
    // it empty.
    dialog.setFiles({"C:\\data\\m_2.obj"}, 3);
    dialog.show();
    ASSERT_EQ(dialog.treeFrames->topLevelItemCount(), 3);
    EXPECT_EQ(dialog.treeFrames->topLevelItem(0)->text(0), "1");
    EXPECT_EQ(dialog.treeFrames->topLevelItem(1)->text(1), "m_2.obj");
    // A frame without a file still has its row, with no name in it.
    EXPECT_EQ(dialog.treeFrames->topLevelItem(2)->text(1), "");
    // Nothing is selected after opening, so there is nothing to move.
    EXPECT_FALSE(dialog.buttonMoveUp->isEnabled());
}

TEST(ImportModelsDialog, MovesTheSelectionAsAWholeOrNotAtAll) {
    testing::ensureApplication();
    ImportModelsDialog dialog;
    // Each number matches its row, so the starting order is f1, f2, f3, f4.
    dialog.setFiles({"f1.obj", "f2.obj", "f3.obj", "f4.obj"}, 4);
    dialog.show();
    QTreeWidget* tree = dialog.treeFrames;
    // Rows 2 and 4 are selected with a gap between them, so each has its own neighbour to swap
    // with.
    tree->topLevelItem(1)->setSelected(true);
    tree->topLevelItem(3)->setSelected(true);
    ASSERT_TRUE(dialog.buttonMoveUp->isEnabled());
    // The order becomes f2, f1, f4, f3.
    QTest::mouseClick(dialog.buttonMoveUp, Qt::LeftButton);
    EXPECT_EQ(tree->topLevelItem(0)->text(1), "f2.obj");
    EXPECT_EQ(tree->topLevelItem(2)->text(1), "f4.obj");
    // The selection travels with the files: rows 1 and 3 are now selected, and row 2, where f2
    // came from, is not.
    EXPECT_TRUE(tree->topLevelItem(0)->isSelected());
    EXPECT_TRUE(tree->topLevelItem(2)->isSelected());
    EXPECT_FALSE(tree->topLevelItem(1)->isSelected());
    // The first row is selected: up moves nothing.
    QTest::mouseClick(dialog.buttonMoveUp, Qt::LeftButton);
    // Row 3 could have moved up by itself, but one blocked row holds back the whole selection.
    EXPECT_EQ(tree->topLevelItem(0)->text(1), "f2.obj");
    QTest::mouseClick(dialog.buttonMoveDown, Qt::LeftButton);  // back: rows 2 and 4 selected
    EXPECT_EQ(tree->topLevelItem(3)->text(1), "f4.obj");
    EXPECT_TRUE(tree->topLevelItem(3)->isSelected());
    QTest::mouseClick(dialog.buttonMoveDown, Qt::LeftButton);  // the last row: nothing
    EXPECT_EQ(tree->topLevelItem(3)->text(1), "f4.obj");
    // The order is f1, f2, f3, f4 again. Moving only the first row down swaps f1 and f2, which is
    // the order expected after OK.
    tree->clearSelection();
    tree->topLevelItem(0)->setSelected(true);
    QTest::mouseClick(dialog.buttonMoveDown, Qt::LeftButton);
    press(dialog, QDialogButtonBox::Ok);
    // The map is built from the entries, so this shows that the moves reached the data and not
    // just the rows on screen.
    EXPECT_EQ(dialog.assignments,
              (Assignment{{0, "f2.obj"}, {1, "f1.obj"}, {2, "f3.obj"}, {3, "f4.obj"}}));
}

TEST(ImportModelsDialog, CancelLeavesNoAssignment) {
    testing::ensureApplication();
    ImportModelsDialog dialog;
    dialog.setFiles({"f1.obj"}, 2);
    dialog.show();
    press(dialog, QDialogButtonBox::Cancel);
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    // setFiles had proposed the file for the first frame, but only accept copies proposals to the
    // map.
    EXPECT_TRUE(dialog.assignments.empty());
}

}  // namespace import_models_dialog_test
}  // namespace orb
