/*
 * Opens each dialog on a chunk built for the test, clicks check marks and buttons, and compares
 * the resulting `classes` set. chunkWith prepares the dense cloud's counts, ClassList shows the
 * dialog and reads its list, and Scope supplies the application and the doubles that collect error
 * messages. The dialogs are shown with show() rather than exec(), so the test keeps control
 * between clicks.
 */
#include "dialogs/progress/point_class_dialogs.h"

#include <QDialogButtonBox>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <vector>

#include "commands/framework/testing/command_doubles.h"
#include "dense/storage/dense_cloud.h"
#include "dialogs/progress/testing/dialog_steps.h"
#include "dialogs/progress/testing/progress_test_support.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"

// The class choice dialogs as a person uses them: the check marks of the list clicked, OK and
// Cancel, with chunks whose dense cloud holds known classes.

namespace orb {
namespace point_class_dialogs_test {

// The application and the command framework's scripted dialogs, where the program's error box
// would show a dense cloud that cannot be read.
struct Scope {
    // Each test declares its Scope first: widgets need an application before they are built, and
    // the doubles are then destroyed after the dialog.
    Scope() { testing::ensureApplication(); }
    testing::InstalledDoubles doubles;
};

// A chunk of `frames` frames whose current frame's dense cloud holds points of `present`.
std::shared_ptr<Chunk> chunkWith(const std::vector<int>& present, int frames = 1) {
    auto chunk = Chunk::create();
    // Counts up to the wanted number, so it doesn't matter how many frames a new chunk starts
    // with.
    while (int(chunk->frameCount()) < frames) {
        chunk->addFrame();
    }
    auto cloud = std::make_shared<DenseCloud>();
    // Zeroed, so a class not listed in `present` has no points. Each listed one gets 10, which
    // makes the totals below 20 for {1, 2}.
    std::array<std::uint64_t, kDenseClassCounters> counts{};
    for (int c : present) {
        counts[c] = 10;
    }
    cloud->setStatistics(10 * present.size(), 10 * present.size(), counts);
    chunk->currentFrame()->setDenseCloud(cloud);
    return chunk;
}

// Holds either dialog through the base class and shows it on construction. Items are addressed by
// class number, not by row, because the two lists start at different classes.
struct ClassList {
    template <class Dialog>
    ClassList(std::unique_ptr<Dialog> d, std::set<int> in, Chunk* chunk) : dialog(std::move(d)) {
        // Both fields must be set before show(), whose show event reads them; later changes
        // wouldn't reach the check marks.
        dialog->classes = std::move(in);
        dialog->chunk = chunk;
        dialog->show();
        tree = dialog->template findChild<QTreeWidget*>("treeClasses");
    }
    // Null when the class isn't listed, which the reset test uses to show that class 0 is missing.
    QTreeWidgetItem* item(int pointClass) {
        for (int row = 0; row < tree->topLevelItemCount(); ++row) {
            if (tree->topLevelItem(row)->data(0, Qt::UserRole).toInt() == pointClass) {
                return tree->topLevelItem(row);
            }
        }
        return nullptr;
    }
    // Clicks the item's check mark.
    void toggle(int pointClass) {
        QTreeWidgetItem* i = item(pointClass);
        // The item's rectangle is in viewport coordinates, so the click goes to the viewport. It
        // must land on the indicator, as a click elsewhere on the row selects the item without
        // changing its mark: with an indicator 16 pixels wide, the point is 10 pixels from the
        // left edge. The class must be in the list.
        const QRect r = tree->visualItemRect(i);
        const QPoint box(r.left() + tree->style()->pixelMetric(QStyle::PM_IndicatorWidth) / 2 + 2,
                         r.center().y());
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, box);
    }
    // Gives class numbers in row order, which is ascending, so tests can compare with a sorted
    // vector.
    std::vector<int> checked() {
        std::vector<int> out;
        for (int row = 0; row < tree->topLevelItemCount(); ++row) {
            if (tree->topLevelItem(row)->checkState(0) == Qt::Checked) {
                out.push_back(tree->topLevelItem(row)->data(0, Qt::UserRole).toInt());
            }
        }
        return out;
    }
    std::vector<int> enabled() {
        std::vector<int> out;
        for (int row = 0; row < tree->topLevelItemCount(); ++row) {
            if (tree->topLevelItem(row)->flags() & Qt::ItemIsEnabled) {
                out.push_back(tree->topLevelItem(row)->data(0, Qt::UserRole).toInt());
            }
        }
        return out;
    }
    void press(QDialogButtonBox::StandardButton b) { testing::press(*dialog, b); }
    std::unique_ptr<PointClassDialog> dialog;
    QTreeWidget* tree = nullptr;
};

TEST(SelectClassesDialog, WithoutAChunkTheGivenClassesAreCheckedAndReturned) {
    const Scope scope;
    ClassList run(std::make_unique<SelectClassesDialog>(), {2, 6}, nullptr);
    EXPECT_EQ(run.tree->topLevelItemCount(), 19);
    EXPECT_EQ(run.item(2)->text(0), "Ground");
    EXPECT_EQ(run.checked(), (std::vector<int>{2, 6}));
    run.toggle(9);
    EXPECT_EQ(run.checked(), (std::vector<int>{2, 6, 9}));
    run.press(QDialogButtonBox::Ok);
    EXPECT_EQ(run.dialog->result(), QDialog::Accepted);
    EXPECT_EQ(run.dialog->classes, (std::set<int>{2, 6, 9}));
}

TEST(SelectClassesDialog, AFullChoiceIsReturnedAsAll) {
    const Scope scope;
    ClassList run(std::make_unique<SelectClassesDialog>(), {}, nullptr);
    EXPECT_EQ(run.checked().size(), 19u);
    // The first click clears the mark and the second restores it, so the list ends full and OK
    // must return the empty set rather than all 19 numbers.
    run.toggle(4);
    run.toggle(4);  // checked by hand again
    run.press(QDialogButtonBox::Ok);
    EXPECT_EQ(run.dialog->result(), QDialog::Accepted);
    EXPECT_TRUE(run.dialog->classes.empty());
}

TEST(SelectClassesDialog, ClassesWithoutPointsAreOfferedOnlyForOneFrame) {
    const Scope scope;
    struct Case {
        const char* what;
        int frames;
        std::set<int> in;
        std::vector<int> enabled;
        std::set<int> out;
    };
    std::vector<int> every;
    for (int c = 0; c <= 18; ++c) {
        every.push_back(c);
    }
    // With one frame only classes 1 and 2 have points. Given {2}, class 1 is left out and {2}
    // comes back; given the empty set, both are checked and it comes back empty. With two frames
    // the counts aren't consulted and all 19 classes stay enabled.
    const Case cases[] = {
        {"one frame, {2}", 1, {2}, {1, 2}, {2}},
        {"one frame, all", 1, {}, {1, 2}, {}},
        {"two frames", 2, {2}, every, {2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto chunk = chunkWith({1, 2}, c.frames);
        ClassList run(std::make_unique<SelectClassesDialog>(), c.in, chunk.get());
        EXPECT_EQ(run.enabled(), c.enabled);
        // These have no points in the cloud, so they are unchecked even where the empty input set
        // would check everything.
        for (int off : {0, 3, 18}) {
            if (c.frames == 1) {
                EXPECT_EQ(run.item(off)->checkState(0), Qt::Unchecked);
            }
        }
        run.press(QDialogButtonBox::Ok);
        EXPECT_EQ(run.dialog->classes, c.out);
    }
}

TEST(ResetClassesDialog, OffersClassesOneToEighteenOfTheCurrentFrame) {
    const Scope scope;
    auto chunk = chunkWith({0, 2, 5}, 2);  // several frames: still the current frame's cloud
    ClassList run(std::make_unique<ResetClassesDialog>(), {}, chunk.get());
    EXPECT_EQ(run.tree->topLevelItemCount(), 18);
    EXPECT_EQ(run.item(0), nullptr);
    // Class 0 has points too but isn't in this list, which leaves 2 and 5. Unchecking 5 then
    // leaves one offered class out, so the result is {2} and not the empty set.
    EXPECT_EQ(run.enabled(), (std::vector<int>{2, 5}));
    run.toggle(5);
    run.press(QDialogButtonBox::Ok);
    EXPECT_EQ(run.dialog->classes, (std::set<int>{2}));
}

TEST(ResetClassesDialog, UncheckingEveryClassIsRefusedNotReadAsAll) {
    const Scope scope;
    auto chunk = chunkWith({2, 5});
    ClassList run(std::make_unique<ResetClassesDialog>(), {}, chunk.get());
    run.toggle(2);
    run.toggle(5);
    QString warning;
    // Arranged before the click, because the warning opens while press() is still running.
    testing::answerNextMessageBox(QMessageBox::Ok, &warning);
    run.press(QDialogButtonBox::Ok);
    EXPECT_EQ(warning, "Select at least one point class.");
    EXPECT_TRUE(run.dialog->isVisible());  // still open, nothing returned
    // QDialog::Rejected is also 0, so it is the visibility check above that tells an open dialog
    // from a cancelled one.
    EXPECT_EQ(run.dialog->result(), 0);
    // Only 5 is checked again; 2 stays off and counts as left out, so the answer is {5}.
    run.toggle(5);
    run.press(QDialogButtonBox::Ok);
    EXPECT_EQ(run.dialog->classes, (std::set<int>{5}));
}

TEST(PointClassDialogs, CancelLeavesTheChoiceAsItWas) {
    const Scope scope;
    ClassList run(std::make_unique<SelectClassesDialog>(), {3}, nullptr);
    // The click changes only the list's marks. `classes` would take them over on OK, so after
    // Cancel it is still {3}.
    run.toggle(7);
    run.press(QDialogButtonBox::Cancel);
    EXPECT_EQ(run.dialog->result(), QDialog::Rejected);
    EXPECT_EQ(run.dialog->classes, (std::set<int>{3}));
}

TEST(PointClassDialogs, AnUnreadableDenseCloudIsReportedAndEveryClassOffered) {
    const Scope scope;
    auto chunk = Chunk::create();
    if (chunk->frameCount() == 0) {
        chunk->addFrame();
    }
    // Creating the cloud with a path that doesn't exist succeeds here; the failure comes when the
    // show event asks for the class counts.
    chunk->currentFrame()->setDenseCloud(
        std::make_shared<DenseCloud>(std::string("/nonexistent/dense_cloud.zip")));
    ClassList run(std::make_unique<ResetClassesDialog>(), {}, chunk.get());
    // Stops the test if there isn't exactly one error, since the next check indexes the first
    // entry.
    ASSERT_EQ(scope.doubles.dialogs->errors.size(), 1u);
    EXPECT_NE(scope.doubles.dialogs->errors[0].find("/nonexistent/dense_cloud.zip"),
              std::string::npos)
        << scope.doubles.dialogs->errors[0];
    // Classes 1 to 18: the failed read must not leave any of them disabled.
    EXPECT_EQ(run.enabled().size(), 18u);
}

}  // namespace point_class_dialogs_test
}  // namespace orb
