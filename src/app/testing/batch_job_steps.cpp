/*
 * Plays a user's input on the batch dialogs and reads back what a run left behind. Widgets are
 * found by object name and columns by position, so these steps depend on the dialogs' layout.
 * addJobOnChunk picks the type, then the target, and goes through openPathEditor only when a path
 * is to be typed, before pressing OK. finishedRow and endLineCodes look at the outcome from two
 * sides, the progress dialog and the captured log, while setBatchJobs works on the shared list
 * without any dialog.
 */
#include "app/testing/batch_job_steps.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QList>
#include <QTest>
#include <QTreeWidget>

#include <regex>
#include <utility>

#include "commands/processing/batch_process_command.h"
#include "dialogs/processing/batch_property_editors.h"
#include "dialogs/progress/testing/dialog_steps.h"

namespace orb::testing {

BatchProcessPathEditor* openPathEditor(QDialog& job, const QString& name) {
    QTreeWidget* tree = job.findChild<QTreeWidget*>("treeSettings");
    const QList<QTreeWidgetItem*> rows = tree->findItems(name, Qt::MatchExactly);
    // Without the recursive flag findItems looks at top-level rows only; a name found twice fails
    // just as a missing one does.
    if (rows.size() != 1) {
        ADD_FAILURE() << "no settings row " << name.toStdString();
        return nullptr;
    }
    const QRect row = tree->visualItemRect(rows[0]);
    // A point 10 pixels into column 1, at the row's middle: with the column starting at x = 120
    // and the row covering y = 40 to 59, the click lands at (130, 49).
    const QPoint value(tree->header()->sectionViewportPosition(1) + 10, row.center().y());
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, value);
    QTest::mouseDClick(tree->viewport(), Qt::LeftButton, {}, value);
    // An editor closed before waits for its deletion: the open one is the one shown.
    for (BatchProcessPathEditor* editor :
         tree->viewport()->findChildren<BatchProcessPathEditor*>()) {
        if (editor->isVisible()) {
            return editor;
        }
    }
    return nullptr;
}

void addJobOnChunk(QDialog& batch, const QString& title, int row, const std::string& path) {
    // The handler has to be in place before buttonAdd is clicked below, as that click brings up
    // the dialog it works on.
    WhenShown job("BatchJobDialog", [&](QDialog& d) {
        QComboBox* type = d.findChild<QComboBox*>("comboType");
        pickEntry(type, title);
        ASSERT_EQ(type->currentText(), title);
        QComboBox* target = d.findChild<QComboBox*>("comboTarget");
        if (row < 0) {
            ASSERT_EQ(target->currentText(), "All Chunks");
        } else {
            target->setCurrentIndex(target->findText("Selection"));
            QTreeWidget* chunks = d.findChild<QTreeWidget*>("treeChunks");
            ASSERT_GT(chunks->topLevelItemCount(), row);
            for (int i = 0; i < chunks->topLevelItemCount(); ++i) {
                // Each row is set, not just the wanted one, so checks the dialog starts with are
                // cleared: row 1 of three gives off, on, off.
                chunks->topLevelItem(i)->setCheckState(0, i == row ? Qt::Checked : Qt::Unchecked);
            }
        }
        if (!path.empty()) {
            BatchProcessPathEditor* editor = openPathEditor(d, "Path");
            ASSERT_NE(editor, nullptr);
            typeInto(*editor, "edit", QString::fromStdString(path));
        }
        press(d, QDialogButtonBox::Ok);
        EXPECT_FALSE(d.isVisible()) << "the job is added";
    });
    click(batch, "buttonAdd");
    // Without this count a dialog that never appeared would pass, since the checks in the handler
    // would not have run.
    EXPECT_EQ(job.seen, 1);
}

std::vector<std::string> endLineCodes(const std::string& out) {
    // The number pattern accepts exponents such as 1.5e-05, and group 1 holds the code: a log with
    // a good run and then a failed one gives {"0", "1"}.
    static const std::regex line(
        "Finished processing in [0-9.e+-]+ sec \\(exit code ([0-9]+)\\)\n");
    std::vector<std::string> codes;
    for (auto it = std::sregex_iterator(out.begin(), out.end(), line); it != std::sregex_iterator();
         ++it) {
        codes.push_back((*it)[1].str());
    }
    return codes;
}

std::string finishedRow(QDialog& d, int index, bool close) {
    // Waits up to two minutes while events keep being processed; after a timeout the failure is
    // recorded and the row is still read as it stands.
    EXPECT_TRUE(QTest::qWaitFor([&] { return d.windowTitle() == "Processing finished"; }, 120000));
    const QTreeWidgetItem* job = d.findChild<QTreeWidget*>("treeJobs")->topLevelItem(index);
    std::string row = "(no row)";
    // topLevelItem gives null for an index out of range, which leaves "(no row)". The texts are
    // copied before the dialog is closed.
    if (job != nullptr) {
        row = job->text(0).toStdString() + " " + job->text(1).toStdString() + " " +
              job->text(2).toStdString();
    }
    if (close) {
        press(d, QDialogButtonBox::Cancel);  // "Close" once finished
    }
    return row;
}

void setBatchJobs(std::vector<BatchJob> jobs) {
    const std::shared_ptr<SharedBatchList> shared = SharedBatchList::instance();
    // The lock lasts as long as this named local, so it covers the assignment; a temporary would
    // release it at once.
    const auto held = shared->lock();
    shared->list.entries = std::move(jobs);
}

void clearBatchJobs() {
    setBatchJobs({});
}

}  // namespace orb::testing
