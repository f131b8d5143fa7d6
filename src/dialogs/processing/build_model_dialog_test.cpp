/*
 * Drives the dialog as a user would, by object name, item text and key press, and checks what
 * reaches the task, the chosen frames and the settings. The first three tests show a
 * BuildModelDialog directly through the fixture's show(). The last three go through
 * CommandBuildModel::configureChunk, which estimates the presets and opens the dialog itself, so
 * their checks sit in onNextModal handlers registered before the call. Those tests replace
 * process-wide hooks (the command dialogs, in one case the runner too) and put the previous ones
 * back at the end.
 */
#include "dialogs/processing/build_model_dialog.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QSettings>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <array>

#include "commands/framework/testing/command_doubles.h"
#include "commands/processing/build_model_command.h"
#include "dense/storage/dense_cloud.h"
#include "dialogs/processing/processing_dialogs.h"
#include "dialogs/processing/testing/dialog_fixture.h"
#include "dialogs/progress/testing/default_locale.h"
#include "dialogs/progress/testing/dialog_steps.h"
#include "document/components/point_cloud.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "foundation/exceptions.h"
#include "foundation/testing/log_capture.h"
#include "mesh/generation/testing/dense_fixtures.h"
#include "project/loading/workspace.h"
#include "tasks/reconstruction_tasks.h"
#include "tasks/testing/preset_points.h"

namespace orb {
namespace build_model_dialog_test {

using testing::press;

// Reads the items in list order, so a comparison covers both the wording and the order of the
// choices. The box is looked up by object name and must exist, as the pointer is used unchecked.
QStringList itemTexts(QDialog& dialog, const char* box) {
    auto* combo = dialog.findChild<QComboBox*>(box);
    QStringList texts;
    for (int i = 0; i < combo->count(); ++i) {
        texts << combo->itemText(i);
    }
    return texts;
}

// The face counts are shown and typed with English digit grouping.
class BuildModelDialogTest : public ::testing::Test {
  protected:
    // The point cloud has no point array yet. That is enough for the dialog alone; tests that
    // estimate presets replace the cloud or rely on this gap.
    void SetUp() override {
        chunk = workspace->addChunk();
        chunk->currentFrame()->setPointCloud(std::make_shared<PointCloud>());
    }
    // The task and chunk have to be set before show(), because the dialog fills its controls from
    // them when it is shown. The fixture owns both and outlives the dialog, which is a local of
    // the test body.
    void show(BuildModelDialog& dialog) {
        dialog.task = &task;
        dialog.chunk = chunk;
        dialog.show();
    }
    testing::DialogSettings settings;
    // The expected texts hold commas, as in "90,000", so the default locale is fixed here rather
    // than taken from the machine running the tests.
    const testing::DefaultLocale locale{QLocale(QLocale::English, QLocale::UnitedStates)};
    std::shared_ptr<Workspace> workspace = std::make_shared<Workspace>();
    std::shared_ptr<Chunk> chunk;
    TaskBuildModel task;
};

// The task asks for a source, an interpolation and a class filter that need a dense cloud the
// frame lacks. The dialog has to fall back to choices it can offer, and OK must store those
// instead of the stale ones.
TEST_F(BuildModelDialogTest, WithoutADenseCloudOffersTiePointsAndInterpolationOnly) {
    task.sourceData = DataSource::DenseCloud;
    task.interpolation = Interpolation::Disabled;
    task.classes = {2};
    BuildModelDialog dialog(nullptr);
    show(dialog);
    auto* source = dialog.findChild<QComboBox*>("comboSourceData");
    EXPECT_EQ(source->currentText(), "Sparse cloud");
    EXPECT_FALSE(source->isEnabled());
    EXPECT_EQ(itemTexts(dialog, "comboInterpolation"),
              (QStringList{"Enabled (default)", "Extrapolated"}));
    EXPECT_EQ(dialog.findChild<QLabel*>("labelClasses")->text(), "All");
    EXPECT_FALSE(dialog.findChild<QPushButton*>("buttonSelectClasses")->isEnabled());
    EXPECT_EQ(itemTexts(dialog, "comboFaceCount"),
              (QStringList{"High", "Medium", "Low", "Custom"}));  // no counts given
    testing::choose(dialog, "comboSurfaceType", "Height field");
    press(dialog, QDialogButtonBox::Ok);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(task.sourceData, DataSource::TiePoints);
    EXPECT_EQ(task.interpolation, Interpolation::Enabled);  // a stored "Disabled" comes back so
    EXPECT_EQ(task.surfaceType, SurfaceType::HeightField);
    // 2 is the medium preset, which the task holds by default and the test leaves alone.
    EXPECT_EQ(task.faceCount, 2);
    // The chunk has a single frame, so the chosen set is its 0-based index.
    EXPECT_EQ(dialog.frames, (std::set<std::uint64_t>{0}));
}

TEST_F(BuildModelDialogTest, TheDenseSourceShowsItsPresetsClassesAndDisabledInterpolation) {
    // A cloud of unclassified, ground and building points: the classes the class dialog offers.
    auto cloud = std::make_shared<DenseCloud>();
    // The counters are indexed by class number: 10 points each in classes 1, 2 and 6 add up to the
    // 30 passed to setStatistics.
    std::array<std::uint64_t, kDenseClassCounters> counts{};
    counts[1] = counts[2] = counts[6] = 10;
    cloud->setStatistics(30, 30, counts);
    chunk->currentFrame()->setDenseCloud(cloud);
    task.sourceData = DataSource::TiePoints;
    BuildModelDialog dialog(nullptr);
    // The arrays run low, medium, high, while the list shows high first: {10000, 30000, 90000} has
    // to appear as 90,000, then 30,000, then 10,000.
    dialog.sparseFaceCounts = {10000, 30000, 90000};
    dialog.denseFaceCounts = {20000, 60000, 180000};
    show(dialog);
    auto* source = dialog.findChild<QComboBox*>("comboSourceData");
    EXPECT_TRUE(source->isEnabled());
    EXPECT_EQ(itemTexts(dialog, "comboFaceCount"),
              (QStringList{"High (90,000)", "Medium (30,000)", "Low (10,000)", "Custom"}));
    // Changing the source must relabel the presets at once, from the sparse counts to the dense
    // ones, while the dialog stays open.
    testing::choose(dialog, "comboSourceData", "Dense cloud");
    EXPECT_EQ(itemTexts(dialog, "comboFaceCount"),
              (QStringList{"High (180,000)", "Medium (60,000)", "Low (20,000)", "Custom"}));
    EXPECT_EQ(itemTexts(dialog, "comboInterpolation").front(), "Disabled");
    auto* select = dialog.findChild<QPushButton*>("buttonSelectClasses");
    dialog.findChild<QGroupBox*>("groupAdvanced")->setChecked(true);  // the user expands it
    EXPECT_TRUE(select->isEnabled());
    // Classes chosen in the class dialog reach the task at once, and survive a Cancel.
    testing::onNextModal("SelectClassesDialog", [](QDialog& d) {
        // Leaves class 2 as the one checked row. The class number is read from the item's user
        // data, so the row order does not matter.
        auto* tree = d.findChild<QTreeWidget*>("treeClasses");
        for (int row = 0; row < tree->topLevelItemCount(); ++row) {
            QTreeWidgetItem* item = tree->topLevelItem(row);
            item->setCheckState(
                0, item->data(0, Qt::UserRole).toInt() == 2 ? Qt::Checked : Qt::Unchecked);
        }
        press(d, QDialogButtonBox::Ok);
    });
    // The click opens a modal dialog and returns after it closes, so the handler above has to be
    // registered first.
    QTest::mouseClick(select, Qt::LeftButton);
    EXPECT_EQ(task.classes, (std::set<std::int32_t>{2}));
    EXPECT_EQ(dialog.findChild<QLabel*>("labelClasses")->text(), "Ground");
    testing::choose(dialog, "comboInterpolation", "Disabled");
    press(dialog, QDialogButtonBox::Cancel);
    EXPECT_EQ(task.classes, (std::set<std::int32_t>{2}));
    // The source and interpolation chosen in the dialog are dropped by Cancel, unlike the classes:
    // the task keeps the tie points it was given.
    EXPECT_EQ(task.sourceData, DataSource::TiePoints);
    EXPECT_EQ(task.interpolation, Interpolation::Enabled);
}

TEST_F(BuildModelDialogTest, ACustomFaceCountIsTypedWithSeparatorsAndRefusedWhenNoneOrTooLarge) {
    struct Case {
        const char* typed;
        std::uint64_t stored;  // 0 with `refused`: not stored
        bool refused;
    };
    // The limits are tried from both sides: 2000000000 equals kMaxFaceCount and is stored, one
    // more is refused. The twenty nines exceed even a 64-bit integer (about 1.8e19), so a parser
    // that wrapped around would show up here. For "-5" the minus sign is not accepted and 5
    // remains.
    const Case cases[] = {
        {"150000", 150000, false},
        {"150,000", 150000, false},
        {"0", 0, false},
        {"2000000000", 2000000000, false},
        {"2000000001", 0, true},
        {"99999999999999999999", 0, true},
        {"", 0, true},
        {"-5", 5, false},  // no sign can be typed
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        // Each case starts from a fresh task, so a count stored by one case cannot hide a failure
        // in the next. The 1234567 serves twice: it must appear grouped in the field, and it must
        // still be in the task after a refusal.
        task = TaskBuildModel();
        task.faceCountCustom = 1234567;
        BuildModelDialog dialog(nullptr);
        show(dialog);
        testing::choose(dialog, "comboFaceCount", "Custom");
        auto* faces = dialog.findChild<QComboBox*>("comboFaceCount");
        ASSERT_TRUE(faces->isEditable());
        EXPECT_EQ(faces->currentText(), "1,234,567");
        // The old number is deleted by key before typing, so the empty case really leaves an empty
        // field.
        faces->lineEdit()->selectAll();
        QTest::keyClick(faces->lineEdit(), Qt::Key_Delete);
        QTest::keyClicks(faces->lineEdit(), c.typed);
        // The catcher has to exist before OK is pressed, since the refusal is raised during that
        // press.
        testing::WarningCatcher warnings;
        press(dialog, QDialogButtonBox::Ok);
        QTest::qWait(30);
        if (c.refused) {
            ASSERT_EQ(warnings.texts.size(), 1);
            EXPECT_EQ(warnings.texts.front(), "Invalid face count");
            EXPECT_TRUE(dialog.isVisible());
            // A refusal writes nothing: both the custom count and the preset mode (2, the default)
            // stay as they were.
            EXPECT_EQ(task.faceCountCustom, 1234567u);
            EXPECT_EQ(task.faceCount, 2);
        } else {
            EXPECT_TRUE(warnings.texts.isEmpty());
            EXPECT_EQ(dialog.result(), QDialog::Accepted);
            // 0 is the mode "Custom"; the typed number goes into faceCountCustom.
            EXPECT_EQ(task.faceCount, 0);
            EXPECT_EQ(task.faceCountCustom, c.stored);
        }
    }
}

TEST_F(BuildModelDialogTest, TheCommandCountsThePresetsAndStoresOkInTheSettings) {
    // The array exists but is empty, so the estimate succeeds with no points, unlike a cloud
    // without an array.
    auto cloud = std::make_shared<PointCloud>();
    cloud->setPoints(std::make_shared<PointCloud::Points>());
    chunk->currentFrame()->setPointCloud(cloud);
    auto scripted = std::make_shared<testing::ScriptedDialogs>();
    const std::shared_ptr<CommandDialogs> previous = installCommandDialogs(scripted);
    (void)installProcessingDialogs(nullptr);
    CommandBuildModel command;
    testing::onNextModal("BuildModelDialog", [](QDialog& d) {
        // An empty cloud has fewer points than any threshold: the fixed tie point presets.
        EXPECT_EQ(itemTexts(d, "comboFaceCount").front(), "High (90,000)");
        testing::choose(d, "comboFaceCount", "Low (10,000)");
        press(d, QDialogButtonBox::Cancel);
    });
    EXPECT_FALSE(command.configureChunk(chunk));
    // Cancel must not leave the choice in the settings; the same choice followed by OK stores it
    // below as 1, the low preset.
    EXPECT_FALSE(QSettings().contains("main/mesh_face_count_mode"));
    testing::onNextModal("BuildModelDialog", [](QDialog& d) {
        testing::choose(d, "comboFaceCount", "Low (10,000)");
        press(d, QDialogButtonBox::Ok);
    });
    EXPECT_TRUE(command.configureChunk(chunk));
    EXPECT_EQ(command.embeddedTask.faceCount, 1);
    EXPECT_EQ(QSettings().value("main/mesh_face_count_mode").toInt(), 1);
    installCommandDialogs(previous);
}

// The command estimates the presets on the current frame before its dialog opens, from the points
// inside the chunk's region only (fillPresetPoints), the dense estimate as a job through the
// runner that shows progress; cancelling that job cancels the command without a dialog.
TEST_F(BuildModelDialogTest, TheCommandShowsThePresetsOfThePointsInsideTheRegion) {
    testing::fillPresetPoints(*chunk, *chunk->currentFrame());

    auto scripted = std::make_shared<testing::ScriptedDialogs>();
    const std::shared_ptr<CommandDialogs> previous = installCommandDialogs(scripted);
    (void)installProcessingDialogs(nullptr);
    std::vector<std::string> statuses;
    bool cancel = false;
    struct Display : ProgressCallback {
        std::vector<std::string>* statuses;
        bool cancel;
        void setStatus(const char* text) const override { statuses->emplace_back(text); }
        // Throwing from a progress report is how a cancelled job unwinds here, so the command sees
        // the same exception as after a user's cancel.
        void setProgress(double) const override {
            if (cancel) {
                throw aborted();
            }
        }
    };
    // Runs the job at once on the calling thread. The lambda holds references to this test's
    // locals: setting `cancel` later affects the next job, and the previous runner must be
    // restored before they go out of scope.
    const CommandRunner previousRunner = installCommandRunner([&](const CommandResultJob& job) {
        Display display;
        display.statuses = &statuses;
        display.cancel = cancel;
        return job(display);
    });
    CommandBuildModel command;
    int shown = 0;
    testing::onNextModal("BuildModelDialog", [&](QDialog& d) {
        ++shown;
        testing::choose(d, "comboSourceData", "Sparse cloud");
        // The presets stand 1 : 3 : 9, here 30,000, 90,000 and 270,000.
        EXPECT_EQ(itemTexts(d, "comboFaceCount"),
                  (QStringList{"High (270,000)", "Medium (90,000)", "Low (30,000)", "Custom"}));
        testing::choose(d, "comboSourceData", "Dense cloud");
        EXPECT_EQ(itemTexts(d, "comboFaceCount"),
                  (QStringList{"High (180,000)", "Medium (60,000)", "Low (20,000)", "Custom"}));
        press(d, QDialogButtonBox::Cancel);
    });
    EXPECT_FALSE(command.configureChunk(chunk));
    EXPECT_EQ(shown, 1);
    // A single status shows that the dense estimate alone went through the runner; the tie points
    // were counted without a job.
    EXPECT_EQ(statuses, (std::vector<std::string>{"Analyzing dense cloud..."}));
    EXPECT_EQ(command.tiePointFaceCounts.high, 270000u);
    EXPECT_EQ(command.denseFaceCounts.high, 180000u);

    // Cancelled: no dialog is asked for, and no error shown.
    struct CountingDialogs : testing::ScriptedDialogs {
        int configured = 0;
        // Counts the requests instead of opening a dialog, and answers as if OK had been pressed.
        bool configureChunk(AbstractCommand&, const std::shared_ptr<Chunk>&) override {
            ++configured;
            return true;
        }
    };
    auto counting = std::make_shared<CountingDialogs>();
    installCommandDialogs(counting);
    cancel = true;
    EXPECT_FALSE(command.configureChunk(chunk));
    EXPECT_EQ(counting->configured, 0);
    EXPECT_TRUE(counting->errors.empty());
    // The same command must work again after a cancelled estimate, and now reaches the dialog
    // once.
    cancel = false;
    EXPECT_TRUE(command.configureChunk(chunk));
    EXPECT_EQ(counting->configured, 1);
    installCommandRunner(previousRunner);
    installCommandDialogs(previous);
}

// Tie points without their point array cannot be counted: the dialog still opens, their presets
// without numbers, the dense cloud's counted, and the log says why.
TEST_F(BuildModelDialogTest, AnEstimateThatFailsLeavesItsPresetsWithoutNumbers) {
    // The dense cloud has no points but can be counted, so it gets its fixed presets while the
    // fixture's tie points, lacking an array, fail.
    chunk->currentFrame()->setDenseCloud(dense_fixtures::cloudOf({}, 0.01, 0));
    auto scripted = std::make_shared<testing::ScriptedDialogs>();
    const std::shared_ptr<CommandDialogs> previous = installCommandDialogs(scripted);
    (void)installProcessingDialogs(nullptr);
    ::orb::testing::LogCapture log;
    CommandBuildModel command;
    int shown = 0;
    testing::onNextModal("BuildModelDialog", [&](QDialog& d) {
        ++shown;
        testing::choose(d, "comboSourceData", "Sparse cloud");
        EXPECT_EQ(itemTexts(d, "comboFaceCount"), (QStringList{"High", "Medium", "Low", "Custom"}));
        testing::choose(d, "comboSourceData", "Dense cloud");
        EXPECT_EQ(itemTexts(d, "comboFaceCount").front(), "High (180,000)");
        press(d, QDialogButtonBox::Cancel);
    });
    EXPECT_FALSE(command.configureChunk(chunk));
    EXPECT_EQ(shown, 1);
    EXPECT_NE(
        log.err().find("Can't estimate the face counts of the tie points: Null points buffer"),
        std::string::npos)
        << log.err();
    // The failed estimate goes to the log and must not raise an error dialog as well.
    EXPECT_TRUE(scripted->errors.empty());
    installCommandDialogs(previous);
}

}  // namespace build_model_dialog_test
}  // namespace orb
