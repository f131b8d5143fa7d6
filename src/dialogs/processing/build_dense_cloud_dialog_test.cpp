/*
 * Tests the dense cloud dialog on its own and through the command that opens it. The dialog tests
 * set up frames, with or without depth maps, show the dialog on the fixture's task and compare the
 * boxes, the reuse tick, the task and the frame set. One of them runs a real build first, so the
 * metadata the dialog reads is what the build itself stored. The last test lets the command run
 * the dialog modally and checks which choices reach the stored settings.
 */
#include "dialogs/processing/build_dense_cloud_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QSettings>
#include <QTest>

#include <gtest/gtest.h>

#include "commands/framework/testing/command_doubles.h"
#include "commands/processing/build_dense_cloud_command.h"
#include "dense/depth/testing/synthetic_stereo_scene.h"
#include "dialogs/processing/processing_dialogs.h"
#include "dialogs/processing/testing/dialog_fixture.h"
#include "dialogs/progress/testing/dialog_steps.h"
#include "document/components/depth_maps.h"
#include "document/components/point_cloud.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/photos/meta_data.h"
#include "foundation/testing/log_capture.h"
#include "foundation/testing/test_scratch_directory.h"
#include "project/loading/workspace.h"
#include "tasks/reconstruction_tasks.h"

namespace orb {
namespace build_dense_cloud_dialog_test {

using testing::press;

// Depth maps built with `downscale` and `filter` (an empty text: the key is absent).
void giveDepthMaps(const std::shared_ptr<Frame>& frame, const char* downscale, const char* filter) {
    // Has to be called before the dialog is shown, since the dialog reads the frames' metadata
    // once, on its first show.
    auto depth = std::make_shared<DepthMaps>();
    if (*downscale) {
        depth->meta()->setValue("depth/depth_downscale", downscale);
    }
    if (*filter) {
        depth->meta()->setValue("depth/depth_filter_mode", filter);
    }
    frame->setDepthMaps(depth);
}

class BuildDenseCloudDialogTest : public ::testing::Test {
  protected:
    void SetUp() override { chunk = workspace->addChunk(); }
    // The dialog fills its boxes inside its first show event and skips that without a task, so
    // both pointers are set before show().
    void show(BuildDenseCloudDialog& dialog) {
        dialog.task = &task;
        dialog.chunk = chunk;
        dialog.show();
    }
    QCheckBox* reuse(QDialog& dialog) { return dialog.findChild<QCheckBox*>("checkReuseDepth"); }
    testing::DialogSettings settings;
    std::shared_ptr<Workspace> workspace = std::make_shared<Workspace>();
    std::shared_ptr<Chunk> chunk;
    TaskBuildDenseCloud task;
};

TEST_F(BuildDenseCloudDialogTest, WithoutDepthMapsShowsTheTaskAndNeverReuses) {
    task.downscale = 2;
    task.filterMode = 3;
    // Starts as true, so the cleared tick below is the dialog's doing and not just the task's
    // value.
    task.reuseDepth = true;
    BuildDenseCloudDialog dialog(nullptr);
    show(dialog);
    // The boxes find their entries by code: downscale 2 is "High" and filter mode 3 is "Disabled".
    EXPECT_EQ(dialog.findChild<QComboBox*>("comboQuality")->currentText(), "High");
    EXPECT_EQ(dialog.findChild<QComboBox*>("comboFilterMode")->currentText(), "Disabled");
    EXPECT_FALSE(reuse(dialog)->isEnabled());
    EXPECT_FALSE(reuse(dialog)->isChecked());
    EXPECT_FALSE(dialog.findChild<QGroupBox*>("groupFrames")->isVisible());  // one frame
    EXPECT_FALSE(dialog.findChild<QGroupBox*>("groupAdvanced")->isChecked());
    testing::choose(dialog, "comboQuality", "Lowest");
    testing::choose(dialog, "comboFilterMode", "Mild");
    press(dialog, QDialogButtonBox::Ok);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(task.downscale, 16);
    EXPECT_EQ(task.filterMode, 0);
    EXPECT_FALSE(task.reuseDepth);
    EXPECT_EQ(dialog.frames, (std::set<std::uint64_t>{0}));
}

TEST_F(BuildDenseCloudDialogTest, OpensOnTheFirstDepthMapsAndReusesOnlyAMatchingPair) {
    // Four frames, of which only 1 and 3 get depth maps, so the dialog has to pass over frame 0 to
    // find its starting values.
    while (chunk->frameCount() < 4) {
        chunk->addFrame();
    }
    chunk->setCurrentFrame(3);
    // Recorded as the pair (2, 1); frame 3 below gives (8, 0), its absent key read as 0.
    giveDepthMaps(chunk->frameAt(1), "2", "1");
    giveDepthMaps(chunk->frameAt(3), "8", "");  // no filter key: matches "Mild" only
    task.reuseDepth = true;
    BuildDenseCloudDialog dialog(nullptr);
    show(dialog);
    // The first frame with depth maps decides, not the current one.
    EXPECT_EQ(dialog.findChild<QComboBox*>("comboQuality")->currentText(), "High");
    EXPECT_EQ(dialog.findChild<QComboBox*>("comboFilterMode")->currentText(), "Moderate");
    EXPECT_TRUE(reuse(dialog)->isEnabled());
    EXPECT_TRUE(reuse(dialog)->isChecked());  // the task's choice
    // The pair is now (8, 1). Each half occurs in some frame, but no single frame has both, so
    // reuse must go.
    testing::choose(dialog, "comboQuality", "Low");
    EXPECT_FALSE(reuse(dialog)->isEnabled());
    EXPECT_FALSE(reuse(dialog)->isChecked());
    testing::choose(dialog, "comboFilterMode", "Mild");  // frame 3's pair
    EXPECT_TRUE(reuse(dialog)->isEnabled());
    EXPECT_FALSE(reuse(dialog)->isChecked());  // re-enabled, not re-ticked
    // The reuse box sits in the Advanced group, which starts collapsed, and a simulated click
    // needs it visible.
    QTest::mouseClick(dialog.findChild<QGroupBox*>("groupAdvanced"), Qt::LeftButton, Qt::NoModifier,
                      QPoint(8, 8));  // expand by the title's arrow
    ASSERT_TRUE(reuse(dialog)->isVisible());
    QTest::qWait(20);  // the expanded group lays out its children
    // Aims near the left edge, where the tick square is drawn, because the middle of a wide check
    // box can lie beside its text.
    QTest::mouseClick(reuse(dialog), Qt::LeftButton, Qt::NoModifier, QPoint(6, 10));
    ASSERT_TRUE(reuse(dialog)->isChecked());
    QTest::mouseClick(dialog.findChild<QRadioButton*>("radioFrameCurrent"), Qt::LeftButton);
    press(dialog, QDialogButtonBox::Ok);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(task.downscale, 8);
    EXPECT_EQ(task.filterMode, 0);
    EXPECT_TRUE(task.reuseDepth);
    // "Current frame" yields frame 3, set as current above, although the starting values came from
    // frame 1.
    EXPECT_EQ(dialog.frames, (std::set<std::uint64_t>{3}));
}

// Depth maps Build Dense Cloud kept, from the photos of a tilted plane seen by six cameras at
// their true poses: the dialog opens on the quality and the filtering they were built at and
// offers to reuse them there, whichever filtering that was.
TEST_F(BuildDenseCloudDialogTest, OpensOnTheSettingsABuildKeptItsDepthMapsAt) {
    struct Case {
        int mode;
        const char* word;
    };
    const Case kCases[] = {{0, "Mild"}, {1, "Moderate"}, {2, "Aggressive"}, {3, "Disabled"}};
    testing::LogCapture quiet;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.word);
        ScratchDirectory dir;
        const auto scene = testing::denseCloudReadyScene(dir.path(), 10, 0.05, -0.03);
        ASSERT_TRUE(scene);
        TaskBuildDenseCloud build;
        // Only the filtering varies between the cases. Storing the depth maps is switched on
        // because the dialog has nothing to read without them.
        build.loadParams({{"downscale", Variant(2)},
                          {"filter_mode", Variant(c.mode)},
                          {"store_depth", Variant(1)}});
        build.applyToFrame(scene->frame, ProgressCallback());
        ASSERT_TRUE(workspace->insertChunk(scene->chunk));
        chunk = scene->chunk;
        // A fresh task keeps the build's settings out of the dialog by that way. Its one default
        // filter can match at most one of the four cases, so the others pass only if the depth
        // maps' metadata is used.
        task = TaskBuildDenseCloud();
        BuildDenseCloudDialog dialog(nullptr);
        show(dialog);
        EXPECT_EQ(dialog.findChild<QComboBox*>("comboQuality")->currentText().toStdString(),
                  "High");
        EXPECT_EQ(dialog.findChild<QComboBox*>("comboFilterMode")->currentText().toStdString(),
                  c.word);
        EXPECT_TRUE(reuse(dialog)->isEnabled());
        press(dialog, QDialogButtonBox::Cancel);
    }
}

TEST_F(BuildDenseCloudDialogTest, RefusesACustomRangeThatSelectsNoFrame) {
    while (chunk->frameCount() < 3) {
        chunk->addFrame();
    }
    struct Case {
        const char* range;
        std::set<std::uint64_t> frames;  // empty: refused
    };
    // With three frames and ranges counted from 1, "5-" starts past the end and "x" is no number.
    // "-2" has an open start and gives 0 and 1, while "2-9" is cut at the last frame and gives 1
    // and 2.
    const Case cases[] = {{"0", {}},  {"5-", {}},     {"4", {}},      {"x", {}},
                          {"3", {2}}, {"-2", {0, 1}}, {"2-9", {1, 2}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.range);
        const TaskBuildDenseCloud before = task;
        BuildDenseCloudDialog dialog(nullptr);
        show(dialog);
        // Has code 1, which an accepted round must write to the task and a refused round must not.
        testing::choose(dialog, "comboQuality", "Ultra high");
        QTest::mouseClick(dialog.findChild<QRadioButton*>("radioFrameRange"), Qt::LeftButton);
        auto* edit = dialog.findChild<QLineEdit*>("editFrameRange");
        ASSERT_TRUE(edit->isEnabled());
        // Selects the text already in the field, so the typed range replaces it instead of being
        // added to it.
        edit->selectAll();
        QTest::keyClicks(edit, c.range);
        testing::WarningCatcher warnings;
        press(dialog, QDialogButtonBox::Ok);
        // Gives pending events 30 ms to run before the warnings and the dialog's state are read.
        QTest::qWait(30);
        if (c.frames.empty()) {
            ASSERT_EQ(warnings.texts.size(), 1);
            EXPECT_EQ(warnings.texts.front(), "No frames in the custom range");
            EXPECT_TRUE(dialog.isVisible());
            EXPECT_EQ(task.downscale, before.downscale);
        } else {
            EXPECT_TRUE(warnings.texts.isEmpty());
            EXPECT_EQ(dialog.result(), QDialog::Accepted);
            EXPECT_EQ(dialog.frames, c.frames);
            EXPECT_EQ(task.downscale, 1);
        }
        // Undoes what an accepted round wrote, so each case starts from the same task.
        task = before;
    }
}

TEST_F(BuildDenseCloudDialogTest, TheCommandStoresOkInTheSettingsAndNothingOnCancel) {
    auto scripted = std::make_shared<testing::ScriptedDialogs>();
    // Keeps the dialogs installed before, which the last line puts back so that later tests in the
    // same process do not meet these.
    const std::shared_ptr<CommandDialogs> previous = installCommandDialogs(scripted);
    (void)installProcessingDialogs(nullptr);
    chunk->currentFrame()->setPointCloud(std::make_shared<PointCloud>());
    chunk->addCamera()->setTransform(Matrix4x4::identity());
    {
        // Closing this scope destroys the QSettings object, which writes out its changes before
        // the command reads them. The stored 2 is the code of "High", the entry the dialog has to
        // open on.
        QSettings stored;
        stored.setValue("main/depth_downscale", 2);
    }
    CommandBuildDenseCloud command;
    // Registered ahead of configureChunk, because the modal dialog runs inside that call and the
    // test gets control back only when it has closed.
    testing::onNextModal("BuildDenseCloudDialog", [](QDialog& d) {
        EXPECT_EQ(d.findChild<QComboBox*>("comboQuality")->currentText(), "High");
        testing::choose(d, "comboQuality", "Lowest");
        press(d, QDialogButtonBox::Cancel);
    });
    EXPECT_FALSE(command.configureChunk(chunk));
    // "Lowest" would have stored 16, so the 2 still there shows that Cancel kept the choice out of
    // the settings.
    EXPECT_EQ(QSettings().value("main/depth_downscale").toInt(), 2);
    testing::onNextModal("BuildDenseCloudDialog", [](QDialog& d) {
        testing::choose(d, "comboQuality", "Low");
        press(d, QDialogButtonBox::Ok);
    });
    EXPECT_TRUE(command.configureChunk(chunk));
    // "Low" is code 8, and OK has to carry it both to the command's own task and to the stored
    // settings.
    EXPECT_EQ(command.embeddedTask.downscale, 8);
    EXPECT_EQ(QSettings().value("main/depth_downscale").toInt(), 8);
    EXPECT_EQ(command.framePositions(), (std::set<std::uint64_t>{0}));
    installCommandDialogs(previous);
}

}  // namespace build_dense_cloud_dialog_test
}  // namespace orb
