/*
 * Drives the real dialog with mouse clicks and key presses, then checks the caller's BatchList,
 * the rows shown and the files written. The job editor is modal, so a test first queues a handler
 * with testing::onNextModal and then clicks the button that opens the editor; the handler acts
 * during that click and ends by pressing OK or Cancel. File choosers are replaced by scripted
 * ones, which answer with the paths put in choosers->files before a click on Save or Load. The
 * fixture supplies a workspace of two chunks; the last test reaches the dialog through the batch
 * command instead.
 */
#include "dialogs/processing/batch_process_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>
#include <fstream>

#include <gtest/gtest.h>

#include "commands/framework/batch_list.h"
#include "commands/framework/command_types.h"
#include "commands/processing/align_photos_command.h"
#include "commands/processing/batch_process_command.h"
#include "commands/processing/build_model_command.h"
#include "commands/processing/processing_commands.h"
#include "commands/processing/processing_commands_more.h"
#include "commands/processing/testing/processing_doubles.h"
#include "dialogs/processing/processing_dialogs.h"
#include "dialogs/processing/testing/dialog_fixture.h"
#include "dialogs/progress/testing/dialog_steps.h"
#include "document/model/chunk.h"
#include "project/loading/workspace.h"

namespace orb {
namespace batch_process_dialog_test {

using testing::press;

// The row of `tree` whose column 0 reads `name`, searched depth first.
QTreeWidgetItem* findBatchRow(QTreeWidget* tree, const QString& name) {
    // The explicit stack gets siblings in reverse, so they are popped from top to bottom and a
    // parent comes before its children. If two rows share a name, the upper one is returned.
    // Collapsed rows are found too, so a caller that needs a row's rectangle must see that it is
    // expanded.
    std::vector<QTreeWidgetItem*> stack;
    for (int i = tree->topLevelItemCount() - 1; i >= 0; --i) {
        stack.push_back(tree->topLevelItem(i));
    }
    while (!stack.empty()) {
        QTreeWidgetItem* item = stack.back();
        stack.pop_back();
        if (item->text(0) == name) {
            return item;
        }
        for (int i = item->childCount() - 1; i >= 0; --i) {
            stack.push_back(item->child(i));
        }
    }
    return nullptr;
}

// Double-clicks the value cell of the row named `name` and types `text` into its editor.
void editBatchValue(QTreeWidget* tree, const QString& name, const QString& text) {
    QTreeWidgetItem* item = findBatchRow(tree, name);
    ASSERT_NE(item, nullptr) << name.toStdString();
    // The clicks go to viewport coordinates, so the row has to be scrolled into view before its
    // rectangle is read. The x position is 10 pixels inside column 1, the value column.
    tree->scrollToItem(item);
    const QPoint at(tree->header()->sectionViewportPosition(1) + 10,
                    tree->visualItemRect(item).center().y());
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(tree->viewport(), Qt::LeftButton, {}, at);
    // The open editor is a child of the viewport. The visibility test passes over a hidden line
    // edit, such as one left from an earlier edit that is not deleted yet.
    QLineEdit* edit = nullptr;
    for (QLineEdit* e : tree->viewport()->findChildren<QLineEdit*>()) {
        if (e->isVisible()) {
            edit = e;
        }
    }
    ASSERT_NE(edit, nullptr);
    // Clears the old value first, so that the typed text replaces it. No Return is sent: the text
    // is still uncommitted when this helper returns, and the caller's press of OK has to commit
    // it.
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Delete);
    QTest::keyClicks(edit, text);
}

// Double-clicks the value cell of the row named `name` and picks the entry `text` of its combo
// box with the keyboard, as a person does.
void chooseBatchValue(QTreeWidget* tree, const QString& name, const QString& text) {
    // A row inside a collapsed group has an empty visual rectangle, and the clicks computed from
    // it would miss the cell.
    tree->expandAll();
    QTreeWidgetItem* item = findBatchRow(tree, name);
    ASSERT_NE(item, nullptr) << name.toStdString();
    tree->scrollToItem(item);
    const QPoint at(tree->header()->sectionViewportPosition(1) + 10,
                    tree->visualItemRect(item).center().y());
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(tree->viewport(), Qt::LeftButton, {}, at);
    QComboBox* combo = nullptr;
    for (QComboBox* c : tree->viewport()->findChildren<QComboBox*>()) {
        if (c->isVisible()) {
            combo = c;
        }
    }
    ASSERT_NE(combo, nullptr) << name.toStdString();
    testing::pickEntry(combo, text);
    QTest::keyClick(combo, Qt::Key_Return);
    QTest::qWait(10);  // the delegate commits after the key press, from the event loop
    // Reads the cell back after the commit, so a choice that did not reach the tree fails here,
    // with the label at hand, and not later in the stored task.
    EXPECT_EQ(item->text(1).toStdString(), text.toStdString());
}

// State shared by the tests: scripted choosers, and a workspace holding two empty chunks, `first`
// and `second`. GoogleTest builds a new fixture for each test, so chunks and chooser answers do
// not carry over from one test to the next.
class BatchEditor : public ::testing::Test {
  protected:
    void SetUp() override {
        registerProcessingCommands();
        // The installed choosers are global to the program, so the previous ones are kept here and
        // put back in TearDown.
        previousChoosers = installCommandChoosers(choosers);
        first = workspace->addChunk();
        second = workspace->addChunk();
    }
    void TearDown() override { installCommandChoosers(previousChoosers); }

    void showDialog(BatchProcessDialog& dialog, BatchList& list) {
        // Both fields are filled before show(), since the dialog takes its jobs and chunk names
        // from them. The dialog must also be exposed before synthetic clicks can rely on its
        // layout.
        dialog.list = &list;
        dialog.workspace = workspace;
        dialog.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    }
    QTreeWidget* jobsOf(QDialog& dialog) { return dialog.findChild<QTreeWidget*>("treeJobs"); }
    void click(QDialog& dialog, const char* button) {
        // Looked up as a plain QWidget because the buttons differ in class: buttonAdd is a
        // QPushButton, buttonSave a QToolButton. A wrong object name fails the assertion and
        // prints the name.
        QWidget* b = dialog.findChild<QWidget*>(button);
        ASSERT_NE(b, nullptr) << button;
        QTest::mouseClick(b, Qt::LeftButton);
    }
    // Selects the rows (0-based) of the job list as Ctrl-clicks do.
    void selectRows(QDialog& dialog, std::initializer_list<int> rows) {
        QTreeWidget* tree = jobsOf(dialog);
        // A Ctrl-click toggles a row. Without this clearing, a row still selected from an earlier
        // step would be switched off by its click; with it, the selection ends up as exactly the
        // given rows.
        tree->clearSelection();
        for (const int row : rows) {
            QTreeWidgetItem* item = tree->topLevelItem(row);
            QTest::mouseClick(tree->viewport(), Qt::LeftButton, Qt::ControlModifier,
                              tree->visualItemRect(item).center());
        }
    }
    std::string batchPath(const char* name) const { return settings.dir() / name; }

    testing::DialogSettings settings;
    std::shared_ptr<testing::ScriptedChoosers> choosers =
        std::make_shared<testing::ScriptedChoosers>();
    std::shared_ptr<CommandChoosers> previousChoosers;
    std::shared_ptr<Workspace> workspace = std::make_shared<Workspace>();
    std::shared_ptr<Chunk> first;
    std::shared_ptr<Chunk> second;
};

TEST_F(BatchEditor, AddsAJobWithAnEditedPropertySavesAndLoadsIt) {
    BatchList list;
    {
        BatchProcessDialog dialog(nullptr);
        showDialog(dialog, list);
        EXPECT_FALSE(dialog.findChild<QPushButton*>("buttonEdit")->isEnabled());
        // Queued before the click on Add, because that click does not return until the job editor
        // closes. The handler relies on the editor's starting state: type "Align Photos", target
        // "All Chunks", and the chunk tree disabled because the target needs no choice.
        testing::onNextModal("BatchJobDialog", [](QDialog& job) {
            EXPECT_EQ(job.windowTitle(), "Add Job");
            auto* type = job.findChild<QComboBox*>("comboType");
            EXPECT_EQ(type->currentText(), "Align Photos");
            EXPECT_EQ(job.findChild<QComboBox*>("comboTarget")->currentText(), "All Chunks");
            EXPECT_FALSE(job.findChild<QTreeWidget*>("treeChunks")->isEnabled());
            editBatchValue(job.findChild<QTreeWidget*>("treeSettings"), "Key point limit", "50000");
            press(job, QDialogButtonBox::Ok);  // commits the open editor
        });
        click(dialog, "buttonAdd");
        ASSERT_EQ(list.entries.size(), 1u);
        // The cast proves the class of the command as well as its value: 50000 was typed as text
        // and must arrive as a number in matching.keypointLimit.
        auto* align = dynamic_cast<CommandAlignPhotos*>(list.entries[0].command.get());
        ASSERT_NE(align, nullptr);
        EXPECT_EQ(align->matching.keypointLimit, 50000);
        EXPECT_EQ(list.entries[0].target, TargetAll);
        QTreeWidget* rows = jobsOf(dialog);
        ASSERT_EQ(rows->topLevelItemCount(), 1);
        EXPECT_EQ(rows->topLevelItem(0)->text(0), "1");
        EXPECT_EQ(rows->topLevelItem(0)->text(1), "Align Photos");
        EXPECT_EQ(rows->topLevelItem(0)->text(2), "All Chunks");

        QTest::mouseClick(dialog.findChild<QCheckBox*>("checkSaveProject"), Qt::LeftButton);
        // The scripted chooser answers with this path when Save asks for a file, so it has to be
        // set before the click.
        choosers->files = {batchPath("jobs.xml")};
        click(dialog, "buttonSave");
        EXPECT_TRUE(list.save_project);  // the box's state goes into the list and the file
        press(dialog, QDialogButtonBox::Cancel);
    }
    // A new, empty list and a second dialog: the job, its limit of 50000 and the ticked box can
    // then have come only from the file.
    BatchList loaded;
    BatchProcessDialog dialog(nullptr);
    showDialog(dialog, loaded);
    choosers->files = {batchPath("jobs.xml")};
    click(dialog, "buttonLoad");
    ASSERT_EQ(loaded.entries.size(), 1u);
    auto* align = dynamic_cast<CommandAlignPhotos*>(loaded.entries[0].command.get());
    ASSERT_NE(align, nullptr);
    EXPECT_EQ(align->matching.keypointLimit, 50000);
    EXPECT_TRUE(dialog.findChild<QCheckBox*>("checkSaveProject")->isChecked());
    EXPECT_EQ(jobsOf(dialog)->topLevelItemCount(), 1);
}

// Build Mesh's interpolation in a batch job: each choice of the property list stores its own
// code in the job's task, and a batch file saved and loaded again keeps it.
TEST_F(BatchEditor, BuildMeshInterpolationChoicesStoreTheirOwnCodes) {
    struct Case {
        const char* label;
        Interpolation stored;
    };
    // Each pass writes the same mesh.xml again, and its first dialog is gone before the second one
    // is shown. The stored code is checked twice: in the job just added, which tests the property
    // list, and in the loaded job, which tests the file. SCOPED_TRACE puts the label of the
    // failing choice in the message.
    for (const Case c : {Case{"Disabled", Interpolation::Disabled},
                         Case{"Enabled (default)", Interpolation::Enabled},
                         Case{"Extrapolated", Interpolation::Extrapolated}}) {
        SCOPED_TRACE(c.label);
        const std::string file = batchPath("mesh.xml");
        {
            BatchList list;
            BatchProcessDialog dialog(nullptr);
            showDialog(dialog, list);
            testing::onNextModal("BatchJobDialog", [&](QDialog& job) {
                // The type is chosen before the value, since the Interpolation row belongs to
                // Build Mesh's settings and the editor opens on another type.
                testing::choose(job, "comboType", "Build Mesh");
                chooseBatchValue(job.findChild<QTreeWidget*>("treeSettings"), "Interpolation",
                                 c.label);
                press(job, QDialogButtonBox::Ok);
            });
            click(dialog, "buttonAdd");
            ASSERT_EQ(list.entries.size(), 1u);
            auto* mesh = dynamic_cast<CommandBuildModel*>(list.entries[0].command.get());
            ASSERT_NE(mesh, nullptr);
            EXPECT_EQ(interpolationCode(mesh->embeddedTask.interpolation),
                      interpolationCode(c.stored));
            choosers->files = {file};
            click(dialog, "buttonSave");
            press(dialog, QDialogButtonBox::Cancel);
        }
        BatchList loaded;
        BatchProcessDialog dialog(nullptr);
        showDialog(dialog, loaded);
        choosers->files = {file};
        click(dialog, "buttonLoad");
        ASSERT_EQ(loaded.entries.size(), 1u);
        auto* mesh = dynamic_cast<CommandBuildModel*>(loaded.entries[0].command.get());
        ASSERT_NE(mesh, nullptr);
        EXPECT_EQ(interpolationCode(mesh->embeddedTask.interpolation), interpolationCode(c.stored));
        press(dialog, QDialogButtonBox::Cancel);
    }
}

// Add Job of a job that reads or writes a file, its Path left empty: OK says why and adds
// nothing, the dialog staying open on the entries; the path typed in, OK adds the job, and the
// list is saved and loaded back.
TEST_F(BatchEditor, AJobWhosePathIsLeftEmptyIsRefusedOnOk) {
    struct Case {
        const char* title;
        const char* path;
    };
    registerMoreProcessingCommands();  // Run Script
    for (const Case& c : {Case{"Run Script", "script.py"}, Case{"Save Project", "copy.orx"}}) {
        SCOPED_TRACE(c.title);
        const std::string path = batchPath(c.path);
        BatchList list;
        BatchProcessDialog dialog(nullptr);
        showDialog(dialog, list);
        // Filled by the handler while the click on Add is still running and compared after it
        // returns. The starting values would fail those comparisons, 99 against the expected 0
        // jobs for one, so a handler that did not run cannot pass unnoticed.
        std::vector<std::string> refused;
        bool openAfterRefusal = false;
        std::size_t jobsAfterRefusal = 99;
        testing::onNextModal("BatchJobDialog", [&](QDialog& job) {
            testing::choose(job, "comboType", c.title);
            testing::WarningCatcher warnings;
            press(job, QDialogButtonBox::Ok);
            // take() is called after each press of OK. The first call must give the one refusal,
            // for example `Run Script: Invalid parameter "path": missing`; the second must give
            // nothing, which shows that the same editor accepts the job once the path is typed.
            refused = warnings.take();
            openAfterRefusal = job.isVisible();
            jobsAfterRefusal = list.entries.size();
            editBatchValue(job.findChild<QTreeWidget*>("treeSettings"), "Path",
                           QString::fromStdString(path));
            press(job, QDialogButtonBox::Ok);
            EXPECT_EQ(warnings.take(), std::vector<std::string>{});
        });
        click(dialog, "buttonAdd");
        EXPECT_EQ(refused, std::vector<std::string>{std::string(c.title) +
                                                    ": Invalid parameter \"path\": missing"});
        EXPECT_TRUE(openAfterRefusal) << "the dialog stays open";
        EXPECT_EQ(jobsAfterRefusal, 0u) << "nothing added";
        ASSERT_EQ(list.entries.size(), 1u);
        // Reads the path through the command's general parameter map, so the same check serves
        // both command types without a cast.
        ParamMap params;
        list.entries[0].command->parameters(params);
        ASSERT_EQ(params.count("path"), 1u);
        EXPECT_EQ(params.at("path").toString(), path);

        const std::string file = batchPath("jobs.xml");
        // Saves and loads through BatchList directly, with no chooser involved. It shows that a
        // job accepted by the editor also passes the checks made on loading.
        ASSERT_TRUE(list.save(file));
        BatchList loaded;
        std::string error;
        EXPECT_TRUE(loaded.load(file, &error)) << error;
        press(dialog, QDialogButtonBox::Cancel);
    }
}

TEST_F(BatchEditor, AFileThatFailsToLoadLeavesTheJobsAndSaysWhy) {
    BatchList list;
    list.entries.push_back({createCommandByType(CommandTypeBuildDenseCloud), TargetAll, {}});
    BatchProcessDialog dialog(nullptr);
    showDialog(dialog, list);
    const std::string path = batchPath("bad.xml");
    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // on disk before the dialog reads it.
    std::ofstream(path) << "<batchjobs version=\"1.1.0\"/>";
    choosers->files = {path};
    // Has to exist before the click, so that the warning is caught as text. Only its beginning is
    // compared, which leaves the wording of the reason free to change.
    testing::WarningCatcher warnings;
    click(dialog, "buttonLoad");
    QTest::qWait(30);
    ASSERT_EQ(warnings.texts.size(), 1);
    EXPECT_TRUE(warnings.texts.front().startsWith("Can't load batch jobs"));
    // The job put in before the load must still be there, with its type: a failed load may neither
    // empty the list nor replace part of it.
    ASSERT_EQ(list.entries.size(), 1u);
    EXPECT_EQ(list.entries[0].command->type(), CommandTypeBuildDenseCloud);
}

// A loaded file says whether the project is saved after each step: a file without the
// attribute (as other programs write them) does not save, whatever the box showed before; the
// box and, on OK, the list follow the file.
TEST_F(BatchEditor, ALoadedFileDecidesWhetherEachStepSavesTheProject) {
    struct Case {
        const char* attribute;  // nullptr: none
        bool saves;
    };
    // The values "true", "1" and "yes" switch saving on. "True" counts as off, so the comparison
    // is case-sensitive.
    const Case cases[] = {{nullptr, false}, {"true", true}, {"1", true},  {"yes", true},
                          {"false", false}, {"no", false},  {"0", false}, {"True", false}};
    int n = 0;
    for (const Case& c : cases) {
        // Each case gets a file of its own, saved0.xml to saved7.xml. For "yes" the root element
        // carries save_project="yes"; for nullptr the attribute is left out altogether.
        const std::string path = batchPath(("saved" + std::to_string(n++) + ".xml").c_str());
        std::ofstream(path) << "<?xml version=\"1.0\"?>\n<batchjobs version=\"1.2.0\""
                            << (c.attribute ? std::string(" save_project=\"") + c.attribute + "\""
                                            : std::string())
                            << "><job name=\"BuildDenseCloud\"/></batchjobs>";
        BatchList list;
        // Starting from the opposite value keeps a case from passing by chance. For "yes" the list
        // starts at false, the box must read true after the load, and the list must be true after
        // OK.
        list.save_project = !c.saves;  // the box starts the other way
        BatchProcessDialog dialog(nullptr);
        showDialog(dialog, list);
        choosers->files = {path};
        click(dialog, "buttonLoad");
        ASSERT_EQ(list.entries.size(), 1u) << (c.attribute ? c.attribute : "none");
        EXPECT_EQ(dialog.findChild<QCheckBox*>("checkSaveProject")->isChecked(), c.saves)
            << (c.attribute ? c.attribute : "none");
        press(dialog, QDialogButtonBox::Ok);
        EXPECT_EQ(list.save_project, c.saves) << (c.attribute ? c.attribute : "none");
    }
}

TEST_F(BatchEditor, MovesEachSelectedJobOnePlaceOrNone) {
    // The five types differ, so the sequence of type numbers identifies the order of the jobs
    // without doubt.
    const int types[] = {2, 9, 10, 13, 8};
    BatchList list;
    for (const int type : types) {
        list.entries.push_back({createCommandByType(type), TargetAll, {}});
    }
    BatchProcessDialog dialog(nullptr);
    showDialog(dialog, list);
    // Reads the caller's list, not the rows of the tree, so it shows that a click changed the list
    // itself at once.
    auto order = [&] {
        std::vector<int> now;
        for (const BatchJob& job : list.entries) {
            now.push_back(job.command->type());
        }
        return now;
    };
    // Rows 1 and 3 hold types 9 and 13. Moving each up one place swaps 9 with 2 and 13 with 10,
    // which gives 9, 2, 13, 10, 8. Edit needs a single selected row and is disabled for two, while
    // Remove takes several.
    selectRows(dialog, {1, 3});
    EXPECT_FALSE(dialog.findChild<QPushButton*>("buttonEdit")->isEnabled());
    EXPECT_TRUE(dialog.findChild<QPushButton*>("buttonRemove")->isEnabled());
    click(dialog, "buttonMoveUp");
    EXPECT_EQ(order(), (std::vector<int>{9, 2, 13, 10, 8}));
    // The selection must follow the moved jobs to rows 0 and 2. The next click depends on it, as
    // it is made without selecting again.
    EXPECT_TRUE(jobsOf(dialog)->topLevelItem(0)->isSelected());
    EXPECT_TRUE(jobsOf(dialog)->topLevelItem(2)->isSelected());
    click(dialog, "buttonMoveUp");  // the first row is among the selected: nothing moves
    EXPECT_EQ(order(), (std::vector<int>{9, 2, 13, 10, 8}));
    // Row 4 is the last one, so neither selected job may move down, not even row 3. The selection
    // survives the refused move, and Remove then takes those same two jobs, 10 and 8.
    selectRows(dialog, {3, 4});
    click(dialog, "buttonMoveDown");
    EXPECT_EQ(order(), (std::vector<int>{9, 2, 13, 10, 8}));
    click(dialog, "buttonRemove");
    EXPECT_EQ(order(), (std::vector<int>{9, 2, 13}));
}

TEST_F(BatchEditor, CancelAfterATypeChangeKeepsTheJobAsItWas) {
    BatchList list;
    // The test keeps its own pointer to the command, so that after Cancel it can check that the
    // list still holds this very object and not a copy with equal values.
    auto align = std::make_shared<CommandAlignPhotos>();
    align->matching.keypointLimit = 1234;
    list.entries.push_back({align, TargetList, {second->key()}});
    BatchProcessDialog dialog(nullptr);
    showDialog(dialog, list);
    EXPECT_EQ(jobsOf(dialog)->topLevelItem(0)->text(2), QString::fromStdString(second->label()));
    selectRows(dialog, {0});
    testing::onNextModal("BatchJobDialog", [](QDialog& job) {
        EXPECT_EQ(job.windowTitle(), "Edit Job");
        auto* type = job.findChild<QComboBox*>("comboType");
        // One step down changes the type, and the settings tree is rebuilt for it: the "Key point
        // limit" row of Align Photos can no longer be found. This proves that the editor had
        // really switched before Cancel.
        QTest::keyClick(type, Qt::Key_Down);
        EXPECT_EQ(type->currentText(), "Optimize Alignment");
        EXPECT_EQ(findBatchRow(job.findChild<QTreeWidget*>("treeSettings"), "Key point limit"),
                  nullptr);
        press(job, QDialogButtonBox::Cancel);
    });
    click(dialog, "buttonEdit");
    ASSERT_EQ(list.entries.size(), 1u);
    EXPECT_EQ(list.entries[0].command, align);
    EXPECT_EQ(align->matching.keypointLimit, 1234);
    EXPECT_EQ(list.entries[0].target, TargetList);
    EXPECT_EQ(list.entries[0].chunkKeys, (std::set<std::int32_t>{second->key()}));
}

TEST_F(BatchEditor, ASelectionJobTakesTheCheckedChunks) {
    BatchList list;
    list.entries.push_back({std::make_shared<CommandAlignPhotos>(), TargetAll, {}});
    BatchProcessDialog dialog(nullptr);
    showDialog(dialog, list);
    selectRows(dialog, {0});
    testing::onNextModal("BatchJobDialog", [this](QDialog& job) {
        auto* target = job.findChild<QComboBox*>("comboTarget");
        // Two steps lead from "All Chunks" to "Selection". The chunk tree can be used only there,
        // and its rows start unchecked, so checking the second row leaves exactly one chunk
        // chosen.
        QTest::keyClick(target, Qt::Key_Down);  // Unprocessed Chunks: every row unchecked
        QTest::keyClick(target, Qt::Key_Down);  // Selection
        auto* chunks = job.findChild<QTreeWidget*>("treeChunks");
        EXPECT_TRUE(chunks->isEnabled());
        ASSERT_EQ(chunks->topLevelItemCount(), 2);
        EXPECT_EQ(chunks->topLevelItem(1)->text(0),
                  QString::fromStdString(second->label()) + " (0 cameras)");
        QTreeWidgetItem* row = chunks->topLevelItem(1);
        EXPECT_EQ(row->checkState(0), Qt::Unchecked);
        row->setCheckState(0, Qt::Checked);  // the row's check box, as a click sets it
        press(job, QDialogButtonBox::Ok);
    });
    click(dialog, "buttonEdit");
    // The stored job holds the key of the chunk, while the dialog's row shows its label; both are
    // checked.
    EXPECT_EQ(list.entries[0].target, TargetList);
    EXPECT_EQ(list.entries[0].chunkKeys, (std::set<std::int32_t>{second->key()}));
    EXPECT_EQ(jobsOf(dialog)->topLevelItem(0)->text(2), QString::fromStdString(second->label()));
}

TEST_F(BatchEditor, TheBatchCommandRunsOnlyAfterOkWithJobs) {
    // Puts scripted dialogs behind the processing dialogs, so that the error about an empty list
    // is recorded in fallback->errors and no message box opens. The previous dialogs are kept, to
    // be installed again at the end.
    const std::shared_ptr<CommandDialogs> previous = installProcessingDialogs(nullptr);
    auto fallback = std::make_shared<testing::ScriptedDialogs>();
    installCommandDialogs(std::make_shared<ProcessingDialogs>(nullptr, fallback));
    CommandBatchProcess command;
    {
        const auto held = command.shared()->lock();
        command.shared()->list.entries.clear();
    }
    testing::onNextModal("BatchProcessDialog", [](QDialog& d) {
        QTest::mouseClick(d.findChild<QCheckBox*>("checkSaveProject"), Qt::LeftButton);
        press(d, QDialogButtonBox::Ok);
    });
    EXPECT_FALSE(command.configureDocument(workspace));  // no jobs
    ASSERT_EQ(fallback->errors.size(), 1u);
    EXPECT_EQ(fallback->errors.front(), "No jobs created");
    // The command refused to run for lack of jobs, yet the state of the box was stored: OK saves
    // the setting even when no batch follows.
    EXPECT_FALSE(QSettings().value("main/batch_save_project").toBool());  // default on, clicked off
    {
        const auto held = command.shared()->lock();
        command.shared()->list.entries.push_back(
            {createCommandByType(CommandTypeBuildDenseCloud), TargetAll, {}});
    }
    // With one job in the list the two closings can be told apart: Cancel gives false and OK gives
    // true, from the same list.
    testing::onNextModal("BatchProcessDialog",
                         [](QDialog& d) { press(d, QDialogButtonBox::Cancel); });
    EXPECT_FALSE(command.configureDocument(workspace));
    testing::onNextModal("BatchProcessDialog", [](QDialog& d) { press(d, QDialogButtonBox::Ok); });
    EXPECT_TRUE(command.configureDocument(workspace));
    {
        const auto held = command.shared()->lock();
        command.shared()->list.entries.clear();
    }
    installCommandDialogs(previous);
}

}  // namespace batch_process_dialog_test
}  // namespace orb
