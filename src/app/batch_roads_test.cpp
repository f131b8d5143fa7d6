// Workflow > Batch Process on a project that was never saved, with "Save project after each
// step" on, as a person meets it in the real main window with only the operating system's file
// dialog replaced: the job is added in the batch dialog, then Save As asks where the project
// goes before any step runs. Cancelled, nothing runs and the project stays as it was; saved, the
// window holds the project of that file, the job runs on it and the file on disk holds the
// job's result. The list's jobs forget the chunks removed from the document.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QSettings>
#include <QTest>
#include <QTreeWidget>

#include <filesystem>
#include <functional>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "app/job_runners.h"
#include "app/main_window.h"
#include "app/testing/batch_job_steps.h"
#include "app/testing/file_dialog_answers.h"
#include "app/testing/window_fixture.h"
#include "commands/export/model_export_command.h"
#include "commands/framework/command_types.h"
#include "commands/processing/batch_process_command.h"
#include "commands/processing/build_texture_command.h"
#include "commands/processing/chunk_commands.h"
#include "commands/processing/classify_ground_points_command.h"
#include "dialogs/processing/batch_property_editors.h"
#include "dialogs/progress/testing/dialog_steps.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/frame_base.h"
#include "document/model/photo.h"
#include "foundation/progress.h"
#include "foundation/testing/log_capture.h"
#include "foundation/testing/scoped_env.h"
#include "foundation/testing/test_scratch_directory.h"
#include "project/loading/workspace.h"
#include "tasks/editing_tasks.h"

namespace orb {
namespace batch_roads_test {

using testing::addJobOnChunk;
using testing::click;
using testing::endLineCodes;
using testing::fillAlignedChunk;
using testing::finishedRow;
using testing::OfClass;
using testing::openPathEditor;
using testing::press;
using testing::WhenShown;

// The region of the first chunk of the project file, as a fresh document reads it.
Region regionOnDisk(const std::string& path) {
    auto read = std::make_shared<Workspace>();
    TaskLoadProject load;
    load.path = path;
    load.applyToDocument(read, ProgressCallback());
    return read->chunkAt(0)->frameBase()->region();
}

// What a finished batch's progress dialog shows of its first `jobs` rows (finishedRow, and the
// name of each row's picture) and its status, after which it is closed as a person does.
struct FinishedRun {
    std::vector<std::string> rows;
    std::vector<std::string> pictures;
    std::string status;
};
FinishedRun finishedRun(QDialog& d, int jobs) {
    FinishedRun run;
    for (int job = 0; job < jobs; ++job) {
        run.rows.push_back(finishedRow(d, job, false));
        run.pictures.push_back(d.findChild<QTreeWidget*>("treeJobs")
                                   ->topLevelItem(job)
                                   ->data(0, Qt::UserRole)
                                   .toString()
                                   .toStdString());
    }
    run.status = d.findChild<QLabel*>("labelStatus")->text().toStdString();
    press(d, QDialogButtonBox::Cancel);  // "Close"
    return run;
}

class BatchRoadsTest : public testing::FileDialogFixture {
  protected:
    BatchRoadsTest() : FileDialogFixture({"save"}) {}
    void SetUp() override {
        FileDialogFixture::SetUp();
        testing::clearBatchJobs();
    }
    void TearDown() override {
        testing::clearBatchJobs();
        FileDialogFixture::TearDown();
    }

    ScratchDirectory scratch;
};

TEST_F(BatchRoadsTest, ASavingBatchOfANeverSavedProjectAsksWhereToSaveItFirst) {
    fillAlignedChunk(document()->addChunk(), false, false);
    const std::shared_ptr<Chunk> chunk = settled();
    Region odd;
    odd.center = {40, 50, 60};
    odd.size = {1, 2, 3};
    chunk->setRegion(odd);
    unmodified();
    const std::shared_ptr<Workspace> unsaved = document();
    ASSERT_TRUE(unsaved->path().empty());

    // The first time the job is added; the list keeps it for the second.
    int jobDialogs = 0;
    bool saveChecked = false;
    WhenShown job("BatchJobDialog", [&](QDialog& d) {
        ++jobDialogs;
        QComboBox* type = d.findChild<QComboBox*>("comboType");
        ASSERT_NE(type, nullptr);
        type->setCurrentIndex(type->findText("Reset Region"));
        ASSERT_EQ(type->currentText(), "Reset Region");
        press(d, QDialogButtonBox::Ok);
    });
    WhenShown batch(OfClass{"orb::BatchProcessDialog"}, [&](QDialog& d) {
        if (jobDialogs == 0) {
            click(d, "buttonAdd");
        }
        saveChecked = d.findChild<QCheckBox*>("checkSaveProject")->isChecked();
        press(d, QDialogButtonBox::Ok);
    });
    // The run's own dialog: its row once the run has finished, then Close as a person does.
    std::string row;
    WhenShown progress("BatchProgressDialog", [&](QDialog& d) { row = finishedRow(d, 0); });
    const auto run = [&] { clickMenu("menuWorkflow", "&Batch Process..."); };

    // Cancelled: nothing ran, nothing was written, the project is the one it was.
    files->answer("");
    run();
    EXPECT_EQ(batch.seen, 1);
    EXPECT_EQ(jobDialogs, 1);
    EXPECT_EQ(progress.seen, 0);
    EXPECT_TRUE(saveChecked);  // "main/batch_save_project" absent: on
    ASSERT_EQ(files->asked.size(), 1u);
    EXPECT_EQ(files->asked[0].kind, "save");
    EXPECT_EQ(files->asked[0].caption, "Save File");
    expectNoMessage();
    EXPECT_EQ(document(), unsaved);
    EXPECT_EQ(chunk->frameBase()->region(), odd);
    EXPECT_TRUE(unsaved->path().empty());
    EXPECT_TRUE(std::filesystem::is_empty(scratch.path()));
    EXPECT_FALSE(window->documentModified());

    // Saved: the window holds the project of the chosen file, the job ran on it before the
    // batch saved it there again.
    const std::string path = scratch / "survey.orx";
    files->answer(path);
    run();
    EXPECT_EQ(batch.seen, 2);
    EXPECT_EQ(jobDialogs, 1);
    EXPECT_EQ(progress.seen, 1);
    EXPECT_EQ(row, "Reset Region 1/1 0");  // one chunk done, none failed
    ASSERT_EQ(files->asked.size(), 2u);
    EXPECT_EQ(files->asked[1].kind, "save");
    expectNoMessage();
    EXPECT_EQ(window->currentFile(), QString::fromStdString(path));
    const std::shared_ptr<Workspace> saved = document();
    ASSERT_EQ(saved->chunkCount(), 1u);
    EXPECT_EQ(QFileInfo(QString::fromStdString(saved->path())).canonicalFilePath(),
              QFileInfo(QString::fromStdString(path)).canonicalFilePath());
    const Region reset = saved->chunkAt(0)->frameBase()->region();
    EXPECT_NE(reset, odd);
    EXPECT_EQ(regionOnDisk(path), reset);
    EXPECT_FALSE(window->documentModified());  // what the window shows is what the file holds
}

// The jobs of the list follow the document the window shows: a chunk removed from it leaves the
// "list" jobs that named it, and the job runs on the chunks that are left.
TEST_F(BatchRoadsTest, ListJobsForgetTheChunksRemovedFromTheDocument) {
    const std::shared_ptr<Chunk> first = document()->addChunk();
    const std::shared_ptr<Chunk> second = document()->addChunk();
    const std::shared_ptr<Chunk> third = document()->addChunk();
    settled();
    const std::shared_ptr<SharedBatchList> shared = SharedBatchList::instance();
    {
        const auto held = shared->lock();
        BatchJob job;
        job.command = std::make_shared<CommandResetRegion>();
        job.target = TargetList;
        job.chunkKeys = {first->key(), third->key()};
        shared->list.entries = {job};
    }
    const auto keys = [&] {
        const auto held = shared->lock();
        return shared->list.entries.at(0).chunkKeys;
    };
    document()->removeChunk(third->key());
    testing::drainEvents();
    EXPECT_EQ(keys(), std::set<std::int32_t>{first->key()});
    document()->removeChunk(first->key());
    testing::drainEvents();
    EXPECT_TRUE(keys().empty());
    EXPECT_EQ(document()->chunkCount(), 1u);  // the second, which the job never named
}

// The file name Qt's own save dialog shows when it opens on `start`, as a person sees it.
QString fileNameShownAt(const QString& caption, const QString& start) {
    QFileDialog dialog(nullptr, caption, start);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    const QLineEdit* name = dialog.findChild<QLineEdit*>("fileNameEdit");
    return name != nullptr ? name->text() : QStringLiteral("(no file name field)");
}

// With fresh settings in a home without a documents folder, the first save dialog (Batch
// Process's Save As of a never saved project) opens on a folder that is there, its file name
// empty: never the missing folder's name "Documents".
TEST_F(BatchRoadsTest, TheFirstSaveDialogOfFreshSettingsOpensOnAFolderWithNoName) {
    std::filesystem::create_directories(scratch / "home");
    const testing::ScopedEnv home("HOME", scratch / "home");
    const testing::ScopedEnv userDirs("XDG_CONFIG_HOME", scratch / "home/.config");
    ASSERT_FALSE(std::filesystem::exists(scratch / "home/Documents"));
    document()->addChunk();
    settled();
    {
        const std::shared_ptr<SharedBatchList> shared = SharedBatchList::instance();
        const auto held = shared->lock();
        BatchJob job;
        job.command = std::make_shared<CommandResetRegion>();
        shared->list.entries = {job};
    }
    WhenShown batch(OfClass{"orb::BatchProcessDialog"},
                    [](QDialog& d) { press(d, QDialogButtonBox::Ok); });
    files->answer("");
    clickMenu("menuWorkflow", "&Batch Process...");
    ASSERT_EQ(files->asked.size(), 1u);
    const testing::AskedFile& asked = files->asked[0];
    EXPECT_EQ(asked.kind, "save");
    EXPECT_TRUE(QFileInfo(asked.folder).isDir()) << asked.folder.toStdString();
    EXPECT_EQ(
        QFileInfo(asked.folder).canonicalFilePath().toStdString(),
        QFileInfo(QString::fromStdString(scratch / "home")).canonicalFilePath().toStdString());
    EXPECT_EQ(fileNameShownAt(asked.caption, asked.folder), QString());
    expectNoMessage();
}

// A step that fails in a batch logs which job, which step and which chunk failed, and why: what
// the chunk lacks for the step. The run's end line then gives the exit code of a failure.
TEST_F(BatchRoadsTest, AFailedStepNamesItsJobStepChunkAndWhatTheChunkLacks) {
    const std::shared_ptr<Chunk> chunk = document()->addChunk();
    fillAlignedChunk(chunk, true, false);  // referenced, with no model and no dense cloud
    chunk->setLabel("north field");
    settled();
    {
        const std::shared_ptr<SharedBatchList> shared = SharedBatchList::instance();
        const auto held = shared->lock();
        BatchJob reset;
        reset.command = std::make_shared<CommandResetRegion>();
        BatchJob texture;  // a chunk without a model: not applicable
        texture.command = std::make_shared<CommandBuildTexture>();
        BatchJob classify;  // nor without a dense cloud
        classify.command = std::make_shared<CommandClassifyGroundPoints>();
        shared->list.entries = {reset, texture, classify};
    }
    WhenShown batch(OfClass{"orb::BatchProcessDialog"}, [](QDialog& d) {
        d.findChild<QCheckBox*>("checkSaveProject")->setChecked(false);
        press(d, QDialogButtonBox::Ok);
    });
    std::vector<std::string> rows;
    WhenShown progress("BatchProgressDialog", [&](QDialog& d) {
        for (int job = 0; job < 3; ++job) {
            rows.push_back(finishedRow(d, job, job == 2));
        }
    });
    const testing::LogCapture log;
    clickMenu("menuWorkflow", "&Batch Process...");
    EXPECT_EQ(progress.seen, 1);
    EXPECT_EQ(rows, (std::vector<std::string>{"Reset Region 1/1 0", "Build Texture 1/1 1",
                                              "Classify Ground Points 1/1 1"}));
    const std::string err = log.err();
    for (const char* line :
         {"Error: Job 2 (Build Texture) on chunk \"north field\": Operation not applicable: the "
          "chunk has no mesh\n",
          "Error: Job 3 (Classify Ground Points) on chunk \"north field\": Operation not "
          "applicable: the chunk has no dense cloud\n"}) {
        EXPECT_NE(err.find(line), std::string::npos) << line << "\nin:\n" << err;
    }
    EXPECT_EQ(err.find("Job 1"), std::string::npos) << err;
    EXPECT_THAT(log.out(),
                ::testing::ContainsRegex("Finished processing in .* sec \\(exit code 1\\)"));
    EXPECT_THAT(log.out(), ::testing::Not(::testing::HasSubstr("(exit code 0)")));
    takeBoxes();
}

// How many pixels of `image` within `area` are of the error picture's red and of the tick's green.
struct Marks {
    int red = 0;
    int green = 0;
};
Marks marksIn(const QImage& image, const QRect& area) {
    Marks marks;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            marks.red += c.red() > 150 && c.green() < 90 && c.blue() < 90;
            marks.green += c.green() > 110 && c.red() < 100 && c.blue() < 100;
        }
    }
    return marks;
}

// The rows of a finished batch as a person sees them: the job whose every step was done carries
// the tick, the one whose step failed the error picture, and every state's picture is there
// (not started, running, done, failed).
TEST_F(BatchRoadsTest, AFinishedBatchMarksTheJobThatFailed) {
    for (const char* picture : {":/images/icon16_empty.png", ":/images/icon16_hourglass.png",
                                ":/images/icon16_tick.png", ":/images/icon16_error.png"}) {
        EXPECT_EQ(QImage(picture).size(), QSize(16, 16)) << picture;
    }
    const std::shared_ptr<Chunk> chunk = document()->addChunk();
    fillAlignedChunk(chunk, true, false);  // no model: Build Texture fails
    settled();
    {
        const std::shared_ptr<SharedBatchList> shared = SharedBatchList::instance();
        const auto held = shared->lock();
        BatchJob reset;
        reset.command = std::make_shared<CommandResetRegion>();
        BatchJob texture;
        texture.command = std::make_shared<CommandBuildTexture>();
        shared->list.entries = {reset, texture};
    }
    WhenShown batch(OfClass{"orb::BatchProcessDialog"}, [](QDialog& d) {
        d.findChild<QCheckBox*>("checkSaveProject")->setChecked(false);
        press(d, QDialogButtonBox::Ok);
    });
    std::vector<Marks> rows;
    WhenShown progress("BatchProgressDialog", [&](QDialog& d) {
        (void)finishedRow(d, 1, false);
        QTreeWidget* tree = d.findChild<QTreeWidget*>("treeJobs");
        testing::drainEvents();
        const QImage shown = tree->viewport()->grab().toImage();
        for (int job = 0; job < 2; ++job) {
            const QRect row = tree->visualItemRect(tree->topLevelItem(job));
            // The picture stands at the start of the "Job" cell, before its text.
            rows.push_back(
                marksIn(shown, QRect(row.left(), row.top(), row.height() + 4, row.height())
                                   .intersected(shown.rect())));
        }
        press(d, QDialogButtonBox::Cancel);  // "Close"
    });
    clickMenu("menuWorkflow", "&Batch Process...");
    ASSERT_EQ(progress.seen, 1);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_GT(rows[0].green, 10);  // Reset Region: done
    EXPECT_EQ(rows[0].red, 0);
    EXPECT_GT(rows[1].red, 10);  // Build Texture: failed
    EXPECT_EQ(rows[1].green, 0);
    takeBoxes();
}

// The files below `folder`, by their names.
std::set<std::string> namesIn(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

// Add Job of Export Model on "All Chunks" of a project of two chunks, its path chosen through the
// "..." of the Path row: a file that names no chunk is refused on OK, naming the job's type, the
// parameter, the chunks and the file; the dialog stays open and nothing is added. Typed with
// "{chunklabel}" the job is added. Edited back to the shared file it is refused again, and Cancel
// leaves the job as it was; the batch then writes each chunk's model to a file of its own.
TEST_F(BatchRoadsTest, AnExportJobOnTwoChunksIsRefusedInItsDialogUntilItsPathNamesTheChunk) {
    for (const char* label : {"north", "south"}) {
        const std::shared_ptr<Chunk> chunk = document()->addChunk();
        fillAlignedChunk(chunk, false, true);
        chunk->setLabel(label);
    }
    settled();
    const std::string shared = scratch / "model.obj";
    const std::string apart = scratch / "{chunklabel}.obj";
    const std::string refusal =
        "Export Model: Invalid parameter \"path\": the chunks \"north\" "
        "and \"south\" both write \"" +
        shared + "\"";
    testing::WarningCatcher warnings;
    std::vector<std::size_t> listed;  // the batch dialog's rows after each job dialog
    const auto rows = [](QDialog& d) {
        return std::size_t(d.findChild<QTreeWidget*>("treeJobs")->topLevelItemCount());
    };
    QDialog* batchDialog = nullptr;
    int jobDialogs = 0;
    WhenShown job("BatchJobDialog", [&](QDialog& d) {
        ++jobDialogs;
        if (jobDialogs == 1) {
            QComboBox* type = d.findChild<QComboBox*>("comboType");
            type->setCurrentIndex(type->findText("Export Model"));
            ASSERT_EQ(type->currentText(), "Export Model");
            ASSERT_EQ(d.findChild<QComboBox*>("comboTarget")->currentText(), "All Chunks");
        }
        BatchProcessPathEditor* path = openPathEditor(d, "Path");
        ASSERT_NE(path, nullptr);
        files->answer(shared);
        click(*path, "button");
        EXPECT_EQ(path->text().toStdString(), shared);
        press(d, QDialogButtonBox::Ok);
        EXPECT_EQ(warnings.take(), std::vector<std::string>{refusal});
        EXPECT_TRUE(d.isVisible()) << "the dialog stays open";
        EXPECT_EQ(rows(*batchDialog), jobDialogs == 1 ? 0u : 1u) << "nothing added";
        if (jobDialogs == 2) {
            press(d, QDialogButtonBox::Cancel);
            return;
        }
        path = openPathEditor(d, "Path");
        ASSERT_NE(path, nullptr);
        testing::typeInto(*path, "edit", QString::fromStdString(apart));
        press(d, QDialogButtonBox::Ok);
        EXPECT_TRUE(warnings.take().empty());
    });
    WhenShown batch(OfClass{"orb::BatchProcessDialog"}, [&](QDialog& d) {
        batchDialog = &d;
        click(d, "buttonAdd");
        listed.push_back(rows(d));
        d.findChild<QTreeWidget*>("treeJobs")->topLevelItem(0)->setSelected(true);
        click(d, "buttonEdit");
        listed.push_back(rows(d));
        d.findChild<QCheckBox*>("checkSaveProject")->setChecked(false);
        press(d, QDialogButtonBox::Ok);
    });
    std::string row;
    WhenShown progress("BatchProgressDialog", [&](QDialog& d) { row = finishedRow(d, 0); });
    clickMenu("menuWorkflow", "&Batch Process...");
    EXPECT_EQ(jobDialogs, 2);
    EXPECT_EQ(listed, (std::vector<std::size_t>{1, 1}));
    {
        const std::shared_ptr<SharedBatchList> list = SharedBatchList::instance();
        const auto held = list->lock();
        ASSERT_EQ(list->list.entries.size(), 1u);
        ParamMap params;
        list->list.entries[0].command->parameters(params);
        EXPECT_EQ(params.at("path").toString(), apart) << "the refused edit changed nothing";
    }
    EXPECT_EQ(progress.seen, 1);
    EXPECT_EQ(row, "Export Model 2/2 0");
    const std::set<std::string> written = namesIn(scratch.path());
    EXPECT_TRUE(written.count("north.obj") == 1 && written.count("south.obj") == 1)
        << ::testing::PrintToString(written);
    EXPECT_EQ(written.count("model.obj"), 0u);
    expectNoMessage();
}

// Add Job of Export Model on "All Chunks" of the chunks "b" and "_b": a path the two labels fill
// to one name ("{chunklabel:_>2}" pads both to "_b") is refused on OK though it holds the field,
// naming the two chunks and the file; one that gives two names is added.
TEST_F(BatchRoadsTest, AnExportJobWhoseLabelsGiveOneNameIsRefusedInItsDialog) {
    for (const char* label : {"b", "_b"}) {
        const std::shared_ptr<Chunk> chunk = document()->addChunk();
        fillAlignedChunk(chunk, false, true);
        chunk->setLabel(label);
    }
    settled();
    const std::string padded = scratch / "m{chunklabel:_>2}.obj";
    const std::string apart = scratch / "m{chunklabel}.obj";
    testing::WarningCatcher warnings;
    WhenShown job("BatchJobDialog", [&](QDialog& d) {
        QComboBox* type = d.findChild<QComboBox*>("comboType");
        type->setCurrentIndex(type->findText("Export Model"));
        for (const std::string& path : {padded, apart}) {
            BatchProcessPathEditor* editor = openPathEditor(d, "Path");
            ASSERT_NE(editor, nullptr);
            testing::typeInto(*editor, "edit", QString::fromStdString(path));
            press(d, QDialogButtonBox::Ok);
            if (path == padded) {
                EXPECT_EQ(warnings.take(),
                          std::vector<std::string>{"Export Model: Invalid parameter \"path\": the "
                                                   "chunks \"b\" and \"_b\" both write \"" +
                                                   (scratch / "m_b.obj") + "\""});
                EXPECT_TRUE(d.isVisible()) << "the dialog stays open";
            }
        }
        EXPECT_TRUE(warnings.take().empty());
    });
    WhenShown batch(OfClass{"orb::BatchProcessDialog"}, [&](QDialog& d) {
        click(d, "buttonAdd");
        press(d, QDialogButtonBox::Cancel);
    });
    clickMenu("menuWorkflow", "&Batch Process...");
    EXPECT_EQ(job.seen, 1);
    const std::shared_ptr<SharedBatchList> list = SharedBatchList::instance();
    const auto held = list->lock();
    ASSERT_EQ(list->list.entries.size(), 1u);
    ParamMap params;
    list->list.entries[0].command->parameters(params);
    EXPECT_EQ(params.at("path").toString(), apart);
    expectNoMessage();
}

// Add Job of Export Model on the chunk "b", as the run would judge it: a field wider than a file
// name, and a field whose name comes to 256 bytes, are refused on OK naming the field, the dialog
// staying open; a name of 255 bytes is added, and the batch writes it. The dialog took both and
// the run failed ("Failed 1", "File name too long").
TEST_F(BatchRoadsTest, AnExportJobWhoseNameNoFileCanHaveIsRefusedInItsDialog) {
    const std::shared_ptr<Chunk> chunk = document()->addChunk();
    fillAlignedChunk(chunk, false, true);
    chunk->setLabel("b");
    settled();
    const std::string fits = std::string(250, '_') + "b.obj";  // 255 bytes
    struct Typed {
        std::string path;
        std::string refusal;  // empty: added
    };
    const Typed typed[] = {
        {scratch / "m{chunklabel:_>300}.obj",
         "Export Model: Invalid parameter \"path\": the field \"{chunklabel:_>300}\" is wider "
         "than a file name can be (255 bytes)"},
        {scratch / "{chunklabel:_>252}.obj",
         "Export Model: Invalid parameter \"path\": the name \"_" + fits +
             "\" that the field \"{chunklabel:_>252}\" makes is 256 bytes, longer than a file "
             "name can be (255 bytes)"},
        {scratch / "{chunklabel:_>251}.obj", ""},
    };
    testing::WarningCatcher warnings;
    WhenShown job("BatchJobDialog", [&](QDialog& d) {
        QComboBox* type = d.findChild<QComboBox*>("comboType");
        type->setCurrentIndex(type->findText("Export Model"));
        for (const Typed& t : typed) {
            SCOPED_TRACE(t.path);
            BatchProcessPathEditor* editor = openPathEditor(d, "Path");
            ASSERT_NE(editor, nullptr);
            testing::typeInto(*editor, "edit", QString::fromStdString(t.path));
            press(d, QDialogButtonBox::Ok);
            if (!t.refusal.empty()) {
                EXPECT_EQ(warnings.take(), std::vector<std::string>{t.refusal});
                EXPECT_TRUE(d.isVisible()) << "the dialog stays open";
            }
        }
        EXPECT_TRUE(warnings.take().empty());
    });
    WhenShown batch(OfClass{"orb::BatchProcessDialog"}, [&](QDialog& d) {
        click(d, "buttonAdd");
        d.findChild<QCheckBox*>("checkSaveProject")->setChecked(false);
        press(d, QDialogButtonBox::Ok);
    });
    std::string row;
    WhenShown progress("BatchProgressDialog", [&](QDialog& d) { row = finishedRow(d, 0); });
    clickMenu("menuWorkflow", "&Batch Process...");
    EXPECT_EQ(job.seen, 1);
    EXPECT_EQ(progress.seen, 1);
    EXPECT_EQ(row, "Export Model 1/1 0");
    EXPECT_TRUE(std::filesystem::exists(scratch / fits));
    expectNoMessage();
}

// The seams as a program without a window holds them (the script and node modes): the command
// runner's jobs on the terminal runner, no batch progress dialog, no dialogs. The window's come
// back after.
struct Headless {
    BatchRunner batch = installBatchRunner(nullptr);
    ProgressRunner progress = installProgressRunner(nullptr);
    std::shared_ptr<CommandDialogs> dialogs = installCommandDialogs(nullptr);
    ~Headless() {
        (void)installCommandDialogs(dialogs);
        (void)installProgressRunner(progress);
        (void)installBatchRunner(batch);
    }
};

class BatchEndLineTest : public testing::FileDialogFixture {
  protected:
    BatchEndLineTest() : FileDialogFixture({"open"}) {}
    void SetUp() override {
        FileDialogFixture::SetUp();
        testing::clearBatchJobs();
    }
    void TearDown() override {
        testing::clearBatchJobs();
        FileDialogFixture::TearDown();
    }

    // Two aligned chunks with models, "north" and "south", both with one region that no job of
    // the tests gives (so a job that ran shows): gives that region.
    Region addNorthAndSouth() {
        Region odd;
        odd.center = {40, 50, 60};
        odd.size = {1, 2, 3};
        for (const char* label : {"north", "south"}) {
            const std::shared_ptr<Chunk> chunk = document()->addChunk();
            fillAlignedChunk(chunk, false, true);
            chunk->setLabel(label);
            chunk->setRegion(odd);
        }
        settled();
        return odd;
    }

    ScratchDirectory scratch;
};

// However a batch runs, with the window's dialog or without a window, it ends with one end line
// whose exit code is 1 once a step failed or a save it was asked for failed, and 0 only when
// everything it was asked to do was done: a batch file's jobs run on a chunk that lacks a mesh.
TEST_F(BatchEndLineTest, EveryRoadOfABatchEndsWithItsRealExitCode) {
    const std::shared_ptr<Chunk> chunk = document()->addChunk();
    fillAlignedChunk(chunk, true, false);  // no model: Build Texture is not applicable
    chunk->setLabel("north field");
    settled();
    struct Case {
        const char* named;
        bool failingStep;  // a Build Texture job after the Reset Region one
        bool saving;       // "save project after each step", into a folder that is not there
        bool selection;    // a Reset Region job on a "Selection", which the file does not hold
        bool oneFile;      // an Export Model job of one file for all of two chunks
        const char* code;
        const char* error;  // a line the run logs on the error stream (empty: none)
    };
    const Case cases[] = {
        {"every step done", false, false, false, false, "0", ""},
        {"one step of two failed", true, false, false, false, "1",
         "Error: Job 2 (Build Texture) on chunk \"north field\": Operation not applicable: the "
         "chunk has no mesh\n"},
        {"the project could not be saved", false, true, false, false, "1", "gone/project.orz"},
        {"a job on a selection of no chunk", false, false, true, false, "1",
         "Error: Job 2 (Reset Region): No chunk to work on: its selection names no chunk"},
        {"two chunks exported onto one file", false, false, false, true, "1",
         "Error: Job 2 (Export Model): Invalid parameter \"path\": "},
    };
    struct Road {
        const char* named;
        std::function<void(const std::string& file, bool saving)> run;
    };
    const Road roads[] = {
        {"Workflow > Batch Process in the window, the file loaded in its dialog",
         [&](const std::string& file, bool) {
             // A selection the file does not hold is not chosen again.
             WhenShown<QMessageBox> selection("selectionBox", [](QMessageBox& box) {
                 QTest::mouseClick(box.button(QMessageBox::No), Qt::LeftButton);
             });
             WhenShown batch(OfClass{"orb::BatchProcessDialog"}, [&](QDialog& d) {
                 files->answer(file);
                 click(d, "buttonLoad");
                 press(d, QDialogButtonBox::Ok);
             });
             WhenShown progress("BatchProgressDialog", [](QDialog& d) { (void)finishedRow(d, 0); });
             clickMenu("menuWorkflow", "&Batch Process...");
             EXPECT_EQ(progress.seen, 1);
         }},
        {"Batch Process with no window, its list loaded from the file",
         [&](const std::string& file, bool saving) {
             const Headless headless;
             QSettings().setValue("main/batch_save_project", saving ? 1 : 0);
             std::string error;
             ASSERT_TRUE(SharedBatchList::instance()->list.load(file, &error)) << error;
             CommandBatchProcess command;
             EXPECT_TRUE(command.executeDocument(document()));
         }},
        {"the batch file run without its dialog", [&](const std::string& file, bool) {
             const Headless headless;
             BatchList list;
             std::string error;
             ASSERT_TRUE(list.load(file, &error)) << error;
             (void)list.runLocal(document());  // its outcome is the end line's
         }}};
    for (const Road& road : roads) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(road.named) + ": " + c.named);
            BatchList written;
            BatchJob reset;
            reset.command = std::make_shared<CommandResetRegion>();
            written.entries = {reset};
            if (c.failingStep) {
                BatchJob texture;
                texture.command = std::make_shared<CommandBuildTexture>();
                written.entries.push_back(texture);
            }
            if (c.selection) {
                BatchJob chosen;
                chosen.command = std::make_shared<CommandResetRegion>();
                chosen.target = TargetList;
                chosen.chunkKeys = {chunk->key()};
                written.entries.push_back(chosen);
            }
            std::shared_ptr<Chunk> second;
            if (c.oneFile) {
                second = document()->addChunk();
                BatchJob model;
                model.command = createCommandByType(CommandExportModel::kType);
                model.command->setParameters({{"path", Variant(scratch / "model.obj")}});
                written.entries.push_back(model);
            }
            written.save_project = c.saving;
            const std::string file = scratch / "jobs.xml";
            ASSERT_TRUE(written.save(file));
            document()->setPath(c.saving ? scratch / "gone/project.orz" : std::string());
            const testing::LogCapture log;
            road.run(file, c.saving);
            EXPECT_EQ(endLineCodes(log.out()), std::vector<std::string>{c.code}) << log.out();
            if (*c.error != '\0') {
                EXPECT_THAT(log.err(), ::testing::HasSubstr(c.error));
            }
            if (second) {
                document()->removeChunk(second->key());
            }
            testing::clearBatchJobs();
        }
    }
    document()->setPath("");
    expectNoMessage();
}

// A batch file whose Export Model job on "All Chunks" names one file for the two chunks of the
// project, loaded in the batch dialog and run: the batch is refused before its first step, as the
// window shows it (no job started; the export's row carries the error picture and "refused", the
// status says which job and why), the log has the job's line, the end line exit code 1, and
// nothing was written or changed: not even the Reset Region job before the export ran.
TEST_F(BatchEndLineTest, ALoadedBatchWhoseExportWouldWriteTwoChunksOntoOneFileRunsNoJob) {
    const Region odd = addNorthAndSouth();
    const std::string shared = scratch / "model.obj";
    BatchList written;
    written.entries.resize(2);
    written.entries[0].command = std::make_shared<CommandResetRegion>();
    written.entries[1].command = createCommandByType(CommandExportModel::kType);
    ASSERT_NE(written.entries[1].command, nullptr);
    written.entries[1].command->setParameters({{"path", Variant(shared)}});
    const std::string file = scratch / "jobs.xml";
    ASSERT_TRUE(written.save(file));
    WhenShown batch(OfClass{"orb::BatchProcessDialog"}, [&](QDialog& d) {
        files->answer(file);
        click(d, "buttonLoad");
        d.findChild<QCheckBox*>("checkSaveProject")->setChecked(false);
        press(d, QDialogButtonBox::Ok);
    });
    FinishedRun shown;
    WhenShown progress("BatchProgressDialog", [&](QDialog& d) { shown = finishedRun(d, 2); });
    const testing::LogCapture log;
    clickMenu("menuWorkflow", "&Batch Process...");
    ASSERT_EQ(progress.seen, 1);
    const std::string why =
        "Invalid parameter \"path\": the chunks \"north\" and \"south\" "
        "both write \"" +
        shared + "\"";
    EXPECT_EQ(shown.rows, (std::vector<std::string>{"Reset Region  ", "Export Model  refused"}));
    EXPECT_EQ(shown.pictures, (std::vector<std::string>{"", ":/images/icon16_error.png"}));
    EXPECT_EQ(shown.status, "Job 2 (Export Model): " + why);
    EXPECT_THAT(log.err(), ::testing::HasSubstr("Error: Job 2 (Export Model): " + why + "\n"));
    EXPECT_EQ(log.err().find("Job 1"), std::string::npos) << log.err();
    EXPECT_EQ(endLineCodes(log.out()), std::vector<std::string>{"1"}) << log.out();
    EXPECT_EQ(namesIn(scratch.path()), std::set<std::string>{"jobs.xml"});
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(document()->chunkAt(i)->frameBase()->region(), odd) << i;
    }
    expectNoMessage();
}

// Gives each camera of the chunk a label "<prefix><n>.png" and that photo in `folder`, a PNG of
// the sensor's 100 x 100 pixels (written unless there already).
void photographCameras(const std::shared_ptr<Chunk>& chunk, const std::string& folder,
                       const std::string& prefix) {
    std::filesystem::create_directories(folder);
    const std::shared_ptr<Frame> frame = chunk->frameAt(0);
    int n = 0;
    for (const std::shared_ptr<Camera>& camera : frame->cameras()) {
        const std::string name = prefix + std::to_string(++n) + ".png";
        const std::string path = folder + "/" + name;
        if (!std::filesystem::exists(path)) {
            QImage image(100, 100, QImage::Format_RGB888);
            image.fill(QColor(40 * n, 90, 160));
            ASSERT_TRUE(image.save(QString::fromStdString(path)));
        }
        camera->base()->setLabel(name);
        const std::shared_ptr<Photo> photo = Photo::create();
        photo->setPath(path);
        camera->setPhoto(photo, 0);
    }
}

// A loaded batch whose Undistort Photos job on "All Chunks" comes after a Duplicate Chunk job, so
// that the chunk it copies holds the same photos: when the batch starts the project has one chunk
// and the batch runs, but when the job starts its two chunks would write each photo's copy to one
// file, and it is refused then, doing nothing: no step of it runs (the copy's files would replace
// the first chunk's), its row shows "refused", the status and the log say which files, the run
// ends with exit code 1, while the copy made before it stays.
TEST_F(BatchEndLineTest, AJobRefusedWhenItStartsRunsNoneOfItsSteps) {
    const std::shared_ptr<Chunk> chunk = document()->addChunk();
    fillAlignedChunk(chunk, false, false);
    chunk->setLabel("lens A");
    photographCameras(chunk, scratch / "photos", "IMG_");
    settled();
    const std::string out = scratch / "undistorted";
    std::filesystem::create_directories(out);
    BatchList written;
    auto copy = std::make_shared<CommandDuplicateChunk>();
    copy->duplicate().chunk = static_cast<std::uint32_t>(chunk->key());
    BatchJob undistort;
    undistort.command = createCommandByType(73);  // Undistort Photos
    ASSERT_NE(undistort.command, nullptr);
    undistort.command->setParameters({{"path", Variant(out + "/{filename}.{fileext}")}});
    written.entries = {{copy, TargetAll, {}}, undistort};
    const std::string file = scratch / "jobs.xml";
    ASSERT_TRUE(written.save(file));
    WhenShown batch(OfClass{"orb::BatchProcessDialog"}, [&](QDialog& d) {
        files->answer(file);
        click(d, "buttonLoad");
        d.findChild<QCheckBox*>("checkSaveProject")->setChecked(false);
        press(d, QDialogButtonBox::Ok);
    });
    FinishedRun shown;
    WhenShown progress("BatchProgressDialog", [&](QDialog& d) { shown = finishedRun(d, 2); });
    const testing::LogCapture log;
    clickMenu("menuWorkflow", "&Batch Process...");
    ASSERT_EQ(progress.seen, 1);
    const std::string why =
        "Invalid parameter \"path\": camera \"IMG_1.png\" of chunk \"lens A\" "
        "and camera \"IMG_1.png\" of chunk \"Copy of lens A\" both write \"" +
        out + "/IMG_1.png\"";
    EXPECT_EQ(shown.rows,
              (std::vector<std::string>{"Duplicate Chunk 1/1 0", "Undistort Photos 0/2 refused"}));
    EXPECT_EQ(shown.pictures[1], ":/images/icon16_error.png");
    EXPECT_EQ(shown.status, "Job 2 (Undistort Photos): " + why);
    EXPECT_THAT(log.err(), ::testing::HasSubstr("Error: Job 2 (Undistort Photos): " + why + "\n"));
    EXPECT_EQ(endLineCodes(log.out()), std::vector<std::string>{"1"}) << log.out();
    EXPECT_TRUE(namesIn(out).empty()) << ::testing::PrintToString(namesIn(out));
    EXPECT_EQ(document()->chunkCount(), 2u);
    expectNoMessage();
}

// The "Applies To" texts of the batch dialog's rows.
std::vector<std::string> appliesTo(QDialog& batch) {
    std::vector<std::string> texts;
    const QTreeWidget* jobs = batch.findChild<QTreeWidget*>("treeJobs");
    for (int i = 0; i < jobs->topLevelItemCount(); ++i) {
        texts.push_back(jobs->topLevelItem(i)->text(2).toStdString());
    }
    return texts;
}

// Workflow > Batch Process with three jobs added in its dialog as a person adds them: Export Model
// of "north", Reset Region of "south", Export Model of "south" to north's file. Each job alone
// writes files of its own, but the third would replace the first's file: the batch is refused
// before its first step, as the window shows it (the third row "refused", the status naming both
// jobs, the parameter, the chunks and the file), the log has the job's line, the end line exit
// code 1, and nothing was written or changed, not even the region of the job between.
TEST_F(BatchEndLineTest, ABatchWhoseJobsWouldWriteOneFileForTwoChunksRunsNoJob) {
    const Region odd = addNorthAndSouth();
    const std::string out = scratch / "out";
    std::filesystem::create_directories(out);
    const std::string shared = out + "/model.obj";
    WhenShown batch(OfClass{"orb::BatchProcessDialog"}, [&](QDialog& d) {
        addJobOnChunk(d, "Export Model", 0, shared);
        addJobOnChunk(d, "Reset Region", 1, "");
        addJobOnChunk(d, "Export Model", 1, shared);
        EXPECT_EQ(appliesTo(d), (std::vector<std::string>{"north", "south", "south"}));
        d.findChild<QCheckBox*>("checkSaveProject")->setChecked(false);
        press(d, QDialogButtonBox::Ok);
    });
    FinishedRun shown;
    WhenShown progress("BatchProgressDialog", [&](QDialog& d) { shown = finishedRun(d, 3); });
    const testing::LogCapture log;
    clickMenu("menuWorkflow", "&Batch Process...");
    ASSERT_EQ(progress.seen, 1);
    const std::string why =
        "Invalid parameter \"path\": chunk \"north\" in Job 1 (Export Model) "
        "and chunk \"south\" in Job 3 (Export Model) both write \"" +
        shared + "\"";
    EXPECT_EQ(shown.rows, (std::vector<std::string>{"Export Model  ", "Reset Region  ",
                                                    "Export Model  refused"}));
    EXPECT_EQ(shown.pictures, (std::vector<std::string>{"", "", ":/images/icon16_error.png"}));
    EXPECT_EQ(shown.status, "Job 3 (Export Model): " + why);
    EXPECT_THAT(log.err(), ::testing::HasSubstr("Error: Job 3 (Export Model): " + why + "\n"));
    EXPECT_EQ(endLineCodes(log.out()), std::vector<std::string>{"1"}) << log.out();
    EXPECT_TRUE(namesIn(out).empty()) << ::testing::PrintToString(namesIn(out));
    EXPECT_EQ(document()->chunkAt(1)->frameBase()->region(), odd);
    expectNoMessage();
}

class BatchSelectionTest : public testing::FileDialogFixture {
  protected:
    BatchSelectionTest() : FileDialogFixture({"save", "open"}) {}
    void SetUp() override {
        FileDialogFixture::SetUp();
        testing::clearBatchJobs();
        const std::shared_ptr<Chunk> chunk = document()->addChunk();
        fillAlignedChunk(chunk, true, false);
        chunk->setLabel("site");
        const std::shared_ptr<Chunk> copy = document()->addChunk();
        fillAlignedChunk(copy, true, false);
        copy->setLabel("site copy");
        settled();
    }
    void TearDown() override {
        testing::clearBatchJobs();
        FileDialogFixture::TearDown();
    }

    // In the batch dialog: Build DEM, Build Orthomosaic and Export DEM (to a file of the scratch
    // folder) added on a "Selection" of the chunk copy, the list saved to a file, loaded from it
    // again; `selection` answers the question the load asks. Gives the question's text.
    std::string saveAndLoadSelectionJobs(QDialog& d,
                                         const std::function<void(QMessageBox&)>& selection) {
        for (const char* title : {"Build DEM", "Build Orthomosaic", "Export DEM"}) {
            addJobOnChunk(d, title, 1,
                          std::string(title) == "Export DEM" ? scratch / "dem.tif" : "");
        }
        EXPECT_EQ(appliesTo(d), (std::vector<std::string>(3, "site copy")));
        d.findChild<QCheckBox*>("checkSaveProject")->setChecked(false);
        files->answer(path);
        click(d, "buttonSave");
        std::string asked;
        WhenShown<QMessageBox> question("selectionBox", [&](QMessageBox& box) {
            asked = box.text().toStdString();
            selection(box);
        });
        files->answer(path);
        click(d, "buttonLoad");
        EXPECT_EQ(question.seen, 1);
        return asked;
    }

    ScratchDirectory scratch;
    const std::string path = scratch / "selection.xml";
};

const char* const kSelectionQuestion =
    "The batch file does not hold the chunks of these jobs, applied to a selection:\n\n"
    "Job 1 (Build DEM)\nJob 2 (Build Orthomosaic)\nJob 3 (Export DEM)\n\n"
    "A job without chunks is left out when the batch runs, and the run fails naming it. Choose "
    "their chunks now?";

// A batch saved with jobs on a "Selection" holds no chunks: loaded, the dialog names the jobs
// whose chunks are to be chosen again. Not chosen, the run leaves each out and fails naming it:
// no row carries a tick, nothing of it is counted done, the end line's exit code is 1.
TEST_F(BatchSelectionTest, ALoadedSelectionNotChosenAgainFailsTheRunNamingEachJob) {
    std::string asked;
    std::vector<std::string> loadedRows;
    WhenShown batch(OfClass{"orb::BatchProcessDialog"}, [&](QDialog& d) {
        asked = saveAndLoadSelectionJobs(d, [](QMessageBox& box) {
            QTest::mouseClick(box.button(QMessageBox::No), Qt::LeftButton);
        });
        loadedRows = appliesTo(d);
        press(d, QDialogButtonBox::Ok);
    });
    FinishedRun shown;
    WhenShown progress("BatchProgressDialog", [&](QDialog& d) { shown = finishedRun(d, 3); });
    const testing::LogCapture log;
    clickMenu("menuWorkflow", "&Batch Process...");
    EXPECT_EQ(asked, kSelectionQuestion);
    EXPECT_EQ(loadedRows, (std::vector<std::string>(3, "No Chunk Chosen")));
    ASSERT_EQ(progress.seen, 1);
    EXPECT_EQ(shown.rows,
              (std::vector<std::string>{"Build DEM 0/0 no chunk", "Build Orthomosaic 0/0 no chunk",
                                        "Export DEM 0/0 no chunk"}));
    EXPECT_EQ(shown.pictures, std::vector<std::string>(3, ":/images/icon16_error.png"));
    EXPECT_EQ(shown.status,
              "No chunk to work on: Job 1 (Build DEM), Job 2 (Build Orthomosaic), Job 3 "
              "(Export DEM)");
    for (const char* job :
         {"Job 1 (Build DEM)", "Job 2 (Build Orthomosaic)", "Job 3 (Export DEM)"}) {
        EXPECT_THAT(log.err(), ::testing::HasSubstr(std::string("Error: ") + job +
                                                    ": No chunk to work on: its selection names "
                                                    "no chunk; choose its chunks in Batch "
                                                    "Process\n"));
    }
    EXPECT_EQ(endLineCodes(log.out()), std::vector<std::string>{"1"}) << log.out();
    EXPECT_EQ(document()->chunkAt(1)->currentFrame()->elevation(), nullptr);
    EXPECT_EQ(document()->chunkAt(1)->currentFrame()->orthomosaic(), nullptr);
    takeBoxes();
}

// Answered Yes, the question opens each job's editor in turn; the chunks checked there are the
// job's again, and a job whose editor was cancelled stays without chunks.
TEST_F(BatchSelectionTest, ALoadedSelectionIsChosenAgainJobByJob) {
    std::vector<std::string> titles;
    WhenShown editor("BatchJobDialog", [&](QDialog& d) {
        titles.push_back(d.windowTitle().toStdString());
        QTreeWidget* chunks = d.findChild<QTreeWidget*>("treeChunks");
        EXPECT_TRUE(chunks->isEnabled());
        if (titles.size() == 2) {  // the second: cancelled
            press(d, QDialogButtonBox::Cancel);
            return;
        }
        chunks->topLevelItem(titles.size() == 1 ? 1 : 0)->setCheckState(0, Qt::Checked);
        press(d, QDialogButtonBox::Ok);
    });
    std::vector<std::string> rows;
    WhenShown batch(OfClass{"orb::BatchProcessDialog"}, [&](QDialog& d) {
        (void)saveAndLoadSelectionJobs(d, [](QMessageBox& box) {
            QTest::mouseClick(box.button(QMessageBox::Yes), Qt::LeftButton);
        });
        rows = appliesTo(d);
        press(d, QDialogButtonBox::Cancel);
    });
    clickMenu("menuWorkflow", "&Batch Process...");
    EXPECT_EQ(batch.seen, 1);
    EXPECT_EQ(titles, (std::vector<std::string>{"Choose Chunks: Job 1 (Build DEM)",
                                                "Choose Chunks: Job 2 (Build Orthomosaic)",
                                                "Choose Chunks: Job 3 (Export DEM)"}));
    EXPECT_EQ(rows, (std::vector<std::string>{"site copy", "No Chunk Chosen", "site"}));
    expectNoMessage();
}

}  // namespace batch_roads_test
}  // namespace orb
